#include "app/ViewerLaunch.h"

#include "base/Log.h"
#include "host/HostCalls.h"
#include "viewer/MsgMgrWnd.h"

bool OpenViewer(HWND hWndMain, bool useLive) {
    C_MsgMgrWnd* viewer = C_MsgMgrWnd::GetObjectW(useLive, true);
    if (!viewer) return false;
    viewer->SetReturnWindow(hWndMain);
    ::ShowWindow(hWndMain, SW_HIDE);
    YvoHostCenterWindow(viewer->GetHWND());
    viewer->ShowModal();  // the viewer shows the main window again when it goes
    return true;
}
