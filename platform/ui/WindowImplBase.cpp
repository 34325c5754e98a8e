/*
 * Builds a window's content from a skin file on WM_CREATE, after resolving the file's path, and
 * routes control notifications through a table of (type, name, handler) entries. Messages go
 * through its own WM_CREATE and WM_SYSCOMMAND handling first, then HandleCustomMessage for
 * subclasses, then the paint manager, then CWindowWnd. Return and Escape reach it because it
 * registers as a message filter of its paint manager. OnFinalMessage unregisters it again.
 */
#include "platform/ui/WindowImplBase.h"

#include "base/FileSystem.h"
#include "base/Log.h"
#include "platform/ui/UIContainer.h"

namespace UiLib {

namespace {
CDuiString WithSlash(CDuiString path) {
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
    return path;
}

CDuiString LastComponent(CDuiString path) {
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    size_t slash = path.find_last_of(L"\\/");
    return slash == CDuiString::npos ? path : path.substr(slash + 1);
}

// <resource path>\<file> when the resource path is the skin folder itself,
// else <resource path>\<folder><file>, else <exe folder><folder><file>.
CDuiString ResolveSkinFile(const CDuiString& folder, const CDuiString& file) {
    // A path with a drive colon or a UNC prefix counts as absolute and is returned without
    // checking.
    if (file.find(L':') != CDuiString::npos || (file.size() > 1 && file[0] == L'\\' && file[1] == L'\\')) return file;
    const CDuiString res = CPaintManagerUI::GetResourcePath();
    std::vector<CDuiString> candidates;
    if (!res.empty()) {
        // A resource path ending in 'skin' with folder 'Skin\' matches case-insensitively, so
        // '<res>\Foo.xml' is tried first.
        if (!folder.empty() && _wcsicmp(LastComponent(res).c_str(), LastComponent(folder).c_str()) == 0)
            candidates.push_back(WithSlash(res) + file);
        candidates.push_back(WithSlash(res) + folder + file);
        candidates.push_back(WithSlash(res) + file);
    }
    // The exe-folder candidate is always added, so front() below always has an element.
    candidates.push_back(CPaintManagerUI::GetInstancePath() + folder + file);
    for (const auto& c : candidates)
        if (tovel::FileExists(c)) return c;
    // When no candidate exists, the most preferred one is returned, and OnCreate logs that path
    // when loading fails.
    return candidates.front();
}
}  // namespace

WindowImplBase::~WindowImplBase() {
    if (m_hWnd && ::IsWindow(m_hWnd)) {
        // Deleted while its window lives: detach, then let the window go.
        ::SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
        // USERDATA is cleared first, so __WndProc no longer finds this object. The messages
        // DestroyWindow sends then skip HandleMessage and OnFinalMessage on an object being
        // destroyed.
        HWND hwnd = m_hWnd;
        m_hWnd = nullptr;
        ::DestroyWindow(hwnd);
    }
}

void WindowImplBase::OnFinalMessage(HWND hWnd) {
    (void)hWnd;
    // Undoes the registrations made in OnCreate. Self-deleting subclasses call this before delete.
    m_PaintManager.RemoveNotifier(this);
    m_PaintManager.RemoveMessageFilter(this);
}

void WindowImplBase::AddNotify(LPCTSTR type, LPCTSTR controlName, NotifyHandler handler) {
    // A null type or name becomes empty. An empty name is the wildcard in Notify.
    m_notifyMap.push_back({type ? type : L"", controlName ? controlName : L"", std::move(handler)});
}

void WindowImplBase::Notify(TNotifyUI& msg) {
    const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
    // There are two passes. An entry naming the sender wins over a wildcard entry regardless of
    // the order they were added. Within a pass, the earliest match runs, and at most one handler
    // runs per notification.
    for (const auto& e : m_notifyMap) {
        if (!e.name.empty() && e.type == msg.sType && e.name == name) {
            e.handler(msg);
            return;
        }
    }
    for (const auto& e : m_notifyMap) {
        if (e.name.empty() && e.type == msg.sType) {
            e.handler(msg);
            return;
        }
    }
}

void WindowImplBase::SendMenuNotify(WPARAM wParam, LPARAM lParam) {
    auto* control = reinterpret_cast<CControlUI*>(lParam);
    // lParam is a control pointer taken from a message, so it is checked against the manager's
    // live controls before use.
    if (!control || !m_PaintManager.IsAlive(control)) return;
    m_PaintManager.SendNotify(control, L"menu_msg", wParam, lParam);
}

LRESULT WindowImplBase::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    (void)lParam;
    // Only Return and Escape key-downs are offered to ResponseDefaultKeyEvent. A nonzero result
    // marks the key handled.
    if (uMsg == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
        LRESULT lRes = ResponseDefaultKeyEvent(wParam);
        bHandled = lRes != FALSE;
        return lRes;
    }
    return 0;
}

LRESULT WindowImplBase::ResponseDefaultKeyEvent(WPARAM wParam) {
    // Escape ends a modal window only; a main window stays.
    if (wParam == VK_ESCAPE && m_pnModalResult) {
        // m_pnModalResult is non-null only while ShowModal runs, which is how a modal window is
        // recognised.
        Close(m_nDefaultCloseCode);
        return TRUE;
    }
    return FALSE;
}

LRESULT WindowImplBase::OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    (void)uMsg;
    (void)wParam;
    (void)lParam;
    // Leaves system commands to the later handlers. Subclasses override this to intercept them.
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    (void)uMsg;
    (void)wParam;
    (void)lParam;
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    (void)uMsg;
    (void)wParam;
    (void)lParam;
    bHandled = TRUE;
    // Bound to the window before the builder creates controls in this manager.
    m_PaintManager.Init(m_hWnd);
    m_PaintManager.AddMessageFilter(this);
    const CDuiString path = ResolveSkinFile(GetSkinFolder(), GetSkinFile());
    CDialogBuilder builder;
    CControlUI* root = builder.Create(path.c_str(), this, &m_PaintManager);
    if (!root) {
        YVO_LOG_AT("WindowImplBase::OnCreate", L"Loading skin %s failed", path.c_str());
        root = new CVerticalLayoutUI;  // an empty window still works and can be closed
    }
    // The <Window> attributes are read after the build. For example, closecode="1" makes Alt+F4
    // return 1 instead of IDCANCEL.
    const CDuiString closeCode = m_PaintManager.GetWindowAttribute(L"closecode");
    if (!closeCode.empty()) m_nDefaultCloseCode = static_cast<UINT>(_wtoi(closeCode.c_str()));
    SIZE size = m_PaintManager.GetInitSize();
    // Only a size with both dimensions positive resizes the client area.
    if (size.cx > 0 && size.cy > 0) ResizeClient(size.cx, size.cy);
    m_PaintManager.AttachDialog(root);
    m_PaintManager.AddNotifier(this);
    // InitWindow runs last, once the controls are attached and notifications are routed here.
    InitWindow();
    return 0;
}

LRESULT WindowImplBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    LRESULT lRes = 0;
    // Starts as TRUE so the handled cases need not set it. Every other case clears it.
    BOOL bHandled = TRUE;
    switch (uMsg) {
    case WM_CREATE: lRes = OnCreate(uMsg, wParam, lParam, bHandled); break;
    case WM_SYSCOMMAND: lRes = OnSysCommand(uMsg, wParam, lParam, bHandled); break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
        // A button message handed over by a control reached the default
        // handling: the control processes it as usual.
        m_PaintManager.m_bMouseReachedDefault = true;
        bHandled = FALSE;
        break;
    default: bHandled = FALSE; break;
    }
    if (bHandled) return lRes;
    // Anything unhandled goes to the subclass hook, then the paint manager, then CWindowWnd, which
    // turns WM_CLOSE into DestroyWindow.
    lRes = HandleCustomMessage(uMsg, wParam, lParam, bHandled);
    if (bHandled) return lRes;
    if (m_PaintManager.MessageHandler(uMsg, wParam, lParam, lRes)) return lRes;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

}  // namespace UiLib
