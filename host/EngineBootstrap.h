#pragma once
// Start and stop of the client's engine for the record viewer.
//
// InitPlugin opens the application configuration "$(Exe)App.config", loads
// the logger, the plug-in manager with its event manager and the engine, in
// that order, starts each plug-in and hands the engine its configuration.
// UninitPlugin shuts the engine down and releases the four objects. The
// libraries stay loaded until the process ends; a later InitPlugin creates new
// objects from them. Both run on the UI thread while no viewer is open.
//
// At process exit the bootstrap stops an engine that is still running,
// releases what is left, closes (and thereby saves) the configuration and
// only then unloads the libraries.
#include <mutex>
#include <string>

#include "base/ClientInterfaces.h"
#include "base/EngineInterfaces.h"

class C_XmlConfiger;

// False when the configuration cannot be opened (nothing loaded, nothing
// shown) or a library, object or plug-in start failed ("Fatal error..." box).
[[nodiscard]] bool InitPlugin();
void UninitPlugin();

namespace tovel {

// The service objects of a running engine; null while stopped. Read by the
// exported host functions from any thread.
I_YVOLogger* ServiceLogger() noexcept;
I_YVOPluginMgr* ServicePluginMgr() noexcept;
I_YVOEventMgr* ServiceEventMgr() noexcept;
I_YVOEngine* ServiceEngine() noexcept;

// The application configuration store and the lock every user of it takes:
// the engine libraries reach it from their own threads.
C_XmlConfiger& AppConfig();
std::recursive_mutex& AppConfigLock();

// The configuration file the last InitPlugin could not open ("" when it
// opened, or when no InitPlugin ran). That failure shows no box of its own;
// the caller says why nothing opens.
std::wstring EngineConfigNotOpened();

// Shows the fatal start-up error; tests replace it to keep the box away.
using PFN_FatalErrorBox = void (*)(const wchar_t* pctszText, const wchar_t* pctszCaption);
void SetFatalErrorBox(PFN_FatalErrorBox pfnBox) noexcept;

}  // namespace tovel
