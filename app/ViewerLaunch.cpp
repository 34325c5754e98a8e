#include "app/ViewerLaunch.h"

#include "base/Log.h"

#ifdef TOVEL_WITH_VIEWER
#include "host/HostCalls.h"
#include "viewer/MsgMgrWnd.h"

bool OpenViewer(HWND hWndMain, bool useLive) {
    C_MsgMgrWnd* viewer = C_MsgMgrWnd::GetObjectW(useLive, true);
    if (!viewer)
        return false;
    viewer->SetReturnWindow(hWndMain);
    ::ShowWindow(hWndMain, SW_HIDE);
    YvoHostCenterWindow(viewer->GetHWND());
    viewer->ShowModal();  // the viewer shows the main window again when it goes
    return true;
}
#else
// The viewer is not part of this build yet: the choice is logged so that the
// view command can still be followed in the debug output.
bool OpenViewer(HWND hWndMain, bool useLive) {
    (void)hWndMain;
    YVO_LOG_AT("OpenViewer", L"The viewer is not available; chosen data source: %s",
               useLive ? L"live data" : L"backup copy");
    return false;
}
#endif
