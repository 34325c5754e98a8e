// A do-nothing process the start-up tests copy under other names (for
// example "Yvo.exe") so that it shows up in the process list. It ends by
// itself after two minutes in case a test could not end it.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    ::Sleep(120000);
    return 0;
}
