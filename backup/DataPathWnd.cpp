/*
 * Keeps at most one path window, held in s_pPathWnd. It lists the contacts, message and cache
 * database paths of the live and the copy contexts, each marked by whether IsValidDataFile accepts
 * it. Its close button ends it with result 1.
 */
#include "backup/DataPathWnd.h"

#include <string>

#include "base/Log.h"
#include "host/WindowSlot.h"
#include "base/PathTokens.h"
#include "host/UserDataContext.h"

using namespace UiLib;

C_PathWnd* C_PathWnd::s_pPathWnd = nullptr;

namespace {
constexpr DWORD kPathStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kPathExStyle = WS_EX_CONTROLPARENT | WS_EX_CLIENTEDGE | WS_EX_WINDOWEDGE;

void AddPathRow(CListUI* list, const wchar_t* where, const std::wstring& path) {
    auto* row = new CListTextElementUI;
    // A row the list refuses is deleted here, since the list did not take it over.
    if (!list->Add(row)) {
        delete row;
        return;
    }
    row->SetText(0, where);
    row->SetText(1, path.c_str());
    row->SetText(2, IsValidDataFile(path) ? L"有效" : L"无效");
}
}  // namespace

C_PathWnd::C_PathWnd() { AddNotify(L"click", L"btn_close", &C_PathWnd::OnClose); }

C_PathWnd::~C_PathWnd() {
    if (s_pPathWnd == this) s_pPathWnd = nullptr;
}

C_PathWnd* C_PathWnd::GetObjectW() {
    return WindowInSlot(
        s_pPathWnd, [] { return new C_PathWnd(); },
        [](C_PathWnd& w) {
            return w.Create(nullptr, L"C_PathWnd", kPathStyle, kPathExStyle, 0, 0, CW_USEDEFAULT, CW_USEDEFAULT) !=
                   nullptr;
        },
        "C_PathWnd::GetObjectW", L"Create C_PathWnd window failed");
}

void C_PathWnd::InitWindow() {
    ScaleFontsToScreen();
    UserDataContext live;
    UserDataContext copy;
    (void)LoadContextOf(tovel::DataSet::Live, live);
    (void)LoadContextOf(tovel::DataSet::Copy, copy);

    auto* list = static_cast<CListUI*>(m_PaintManager.FindControl(L"lst_path"));
    // A control named lst_path that is not a list counts as missing, so the cast above is never
    // used on it.
    if (list && !list->GetInterface(L"List")) list = nullptr;
    if (!list) {
        YVO_LOG_AT("C_PathWnd::InitWindow", L"Parameter plstPath is NULL");
        return;
    }
    AddPathRow(list, L"本地", live.contactsDbPath);
    AddPathRow(list, L"本地", live.messageDbPath);
    AddPathRow(list, L"本地", live.cacheDbPath);
    AddPathRow(list, L"备份", copy.contactsDbPath);
    AddPathRow(list, L"备份", copy.messageDbPath);
    AddPathRow(list, L"备份", copy.cacheDbPath);
}

void C_PathWnd::OnClose(TNotifyUI&) { Close(1); }

void C_PathWnd::OnFinalMessage(HWND hWnd) {
    WindowImplBase::OnFinalMessage(hWnd);
    // The slot is cleared only if it still names this window. The object then deletes itself, so
    // nothing may use it after this call.
    if (s_pPathWnd == this) s_pPathWnd = nullptr;
    delete this;
}
