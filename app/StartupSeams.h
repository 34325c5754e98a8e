#pragma once
// The pieces start-up drives but does not own: the DirectUI toolkit, the web
// engine, the login window, the main window and the engine bootstrap.
//
// Start-up (Startup.cpp) calls only these functions, in its fixed order; the
// pieces' own calls stay here, so the order reads in one place.
#include <windows.h>

#include <string>

namespace tovel::startup {

// Gives the toolkit the module instance and sets its resource path to the
// executable's folder followed by "skin".
void InitToolkit(HINSTANCE instance);
// Terminates the toolkit (first step of shut-down).
void TermToolkit();

// Loads the web engine once; true when its library was loaded.
bool LoadWebEngine();
// Releases the web engine; called at exit only when LoadWebEngine succeeded.
void ShutdownWebEngine();

// The page the login window loads: the "login_url" tool setting or its default.
std::wstring ReadLoginUrl();
// Creates the login window, loads `loginUrl` and shows it modally. Returns the
// modal result: 1 when the user signed in; anything else (also a window that
// could not be created) means not signed in.
int RunLoginWindow(const std::wstring& loginUrl);

// Creates the main window, centres, shows and activates it, gives it icon
// resource 101 and runs the message loop until it posts the quit message;
// then destroys and frees it. False when the window could not be created.
bool RunMainWindow(HINSTANCE instance);

// Stops the engine libraries if the viewer left them running.
void StopEngine();

}  // namespace tovel::startup
