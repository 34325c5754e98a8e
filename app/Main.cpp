// Entry of Tovel.exe. The command line is not read.
#include <windows.h>

#include "app/Startup.h"
#include "base/Log.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    try {
        return RunTovel(instance);
    } catch (...) {
        YVO_LOG_AT("wWinMain", L"Start-up stopped by an unexpected error");
        return -1;
    }
}
