#pragma once
// Opening the record viewer from the main window. The viewer's accessor
// switches the data source and starts the engine; while the viewer runs the
// main window is hidden, and the viewer shows it again when it goes.
#include <windows.h>

// Opens the viewer modally over the main window on the live data (useLive)
// or on the tool's copy. False when no viewer could be opened.
bool OpenViewer(HWND hWndMain, bool useLive);
