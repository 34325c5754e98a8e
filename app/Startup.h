#pragma once
// Process start-up and shut-down of Tovel.exe.
#include <windows.h>

// True when a process of the old client runs: any process whose executable
// file name (without folder) is "Yvo.exe" in any letter case. A snapshot that
// cannot be taken counts as "not running".
bool IsOldClientRunning();

// The whole life of the process on its one UI thread: refusals, toolkit, OLE,
// web engine, COM, modal login, main window loop, then shut-down in a fixed
// order. Returns the exit code: -1 when refused or COM fails, 0 otherwise.
int RunTovel(HINSTANCE instance);
