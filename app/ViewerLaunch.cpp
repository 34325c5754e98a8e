#include "app/ViewerLaunch.h"

#include <string>

#include "base/Log.h"
#include "host/EngineBootstrap.h"
#include "host/HostCalls.h"
#include "viewer/MsgMgrWnd.h"

namespace {
constexpr wchar_t kCaption[] = L"提示";
}  // namespace

bool OpenViewer(HWND hWndMain, bool useLive) {
    C_MsgMgrWnd* viewer = C_MsgMgrWnd::GetObjectW(useLive, true);
    if (!viewer) {
        // A library that cannot be loaded or started has had its own box; a
        // configuration that cannot be opened has not: say so, and where.
        const std::wstring config = tovel::EngineConfigNotOpened();
        if (!config.empty()) {
            const std::wstring text = L"无法打开聊天记录：找不到或无法读取聊天记录引擎的配置文件\r\n" + config +
                                      L"\r\n\r\n请把本工具放在客户端（Yvo.exe）所在的文件夹中运行。";
            ::MessageBoxW(hWndMain, text.c_str(), kCaption, MB_ICONERROR);
        }
        return false;
    }
    viewer->SetReturnWindow(hWndMain);
    ::ShowWindow(hWndMain, SW_HIDE);
    YvoHostCenterWindow(viewer->GetHWND());
    viewer->ShowModal();  // the viewer shows the main window again when it goes
    return true;
}
