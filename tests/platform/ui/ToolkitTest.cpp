// The toolkit inside one process: skins, layouts, notifications, modal
// results, menus, timers, lists, links, fonts and styles.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "UiTestSupport.h"
#include "base/Convert.h"
#include "base/LogCapture.h"

#include <stdexcept>

#include <commctrl.h>

using namespace uitest;

namespace {

// Every test gets a fresh window built from the test skin with the style language reset; teardown
// destroys it and pumps so that messages left over from one test are handled before the next one
// starts.
class ToolkitTest : public ::testing::Test {
protected:
    // Module handle and resource path are process-wide settings of CPaintManagerUI, so they are
    // set once for the suite.
    static void SetUpTestSuite() {
        CPaintManagerUI::SetInstance(::GetModuleHandleW(nullptr));
        CPaintManagerUI::SetResourcePath((CPaintManagerUI::GetInstancePath() + L"TestSkin\\ui").c_str());
    }
    void SetUp() override {
        // The empty name selects the default language again; StylesFollowTheCurrentLanguage
        // switches to "en", and the setting outlives a single window.
        CPaintManagerUI::SetCurStyles(L"", false);
        m_wnd.reset(MakeWindow());
        ASSERT_TRUE(::IsWindow(m_wnd->GetHWND()));
    }
    void TearDown() override {
        // Only a window that still exists is destroyed.
        if (m_wnd && ::IsWindow(m_wnd->GetHWND())) ::DestroyWindow(m_wnd->GetHWND());
        m_wnd.reset();
        Pump(10);
    }
    // BM_CLICK is sent, not posted, so any notification it raises has been handled when Click
    // returns.
    static void Click(HWND hwnd) { ::SendMessageW(hwnd, BM_CLICK, 0, 0); }
    // Left click at a point of the paint window's client area, sent to the
    // native control under it.
    static void ClickAt(HWND control, HWND paint, POINT pt) {
        ::MapWindowPoints(paint, control, &pt, 1);
        ::SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
        ::SendMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
    }
    std::unique_ptr<TestWnd> m_wnd;
};

// The control name is kept as a global atom stored in a window property; with no property the atom
// is 0 and the name comes back empty.
std::wstring NativeName(HWND hwnd) {
    // The property value is the atom number itself, not a pointer, so it is narrowed to ATOM.
    auto atom = static_cast<ATOM>(reinterpret_cast<UINT_PTR>(::GetPropW(hwnd, kControlNameProp)));
    wchar_t name[256] = {};
    if (atom) ::GlobalGetAtomNameW(atom, name, 256);
    return name;
}

TEST_F(ToolkitTest, BuildsSkinIntoNamedNativeControlsPlacedByLayouts) {
    RECT client{};
    ::GetClientRect(m_wnd->GetHWND(), &client);
    // The skin sets a 420 by 420 client area.
    EXPECT_EQ(client.right, 420);
    EXPECT_EQ(client.bottom, 420);
    CPaintManagerUI::SetTitle(L"");
    wchar_t caption[64] = {};
    ::GetWindowTextW(m_wnd->GetHWND(), caption, 64);
    EXPECT_STREQ(caption, L"示例窗口");  // the skin's title replaces the creation name
    MINMAXINFO limits{};
    ::SendMessageW(m_wnd->GetHWND(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    // The skin's minimum size is a 300 by 200 client size, so it is grown by the frame of the
    // window's own styles before it is compared with ptMinTrackSize.
    RECT frame{0, 0, 300, 200};
    ::AdjustWindowRectEx(&frame, ::GetWindowLongW(m_wnd->GetHWND(), GWL_STYLE), FALSE,
                         ::GetWindowLongW(m_wnd->GetHWND(), GWL_EXSTYLE));
    EXPECT_EQ(limits.ptMinTrackSize.x, frame.right - frame.left);
    EXPECT_EQ(limits.ptMinTrackSize.y, frame.bottom - frame.top);

    // Each named skin control must be a native child of the paint window that carries its name.
    for (LPCTSTR name :
         {L"lbl_title", L"btn_a", L"btn_b", L"ed_text", L"comb_kind", L"opt_0", L"progress", L"lst", L"rich"}) {
        HWND hwnd = m_wnd->Native(name);
        ASSERT_NE(hwnd, nullptr) << name;
        // Names travel as global atoms, shared by every process of the session
        // and spelled as their first adder spelled them: compare without case.
        EXPECT_EQ(_wcsicmp(NativeName(hwnd).c_str(), name), 0) << name;
        EXPECT_EQ(::GetParent(hwnd), m_wnd->GetHWND());
    }
    // In the 420-wide window the title spans 10 to 410, which leaves a margin of 10 on each side,
    // and it is 30 high.
    const RECT title = m_wnd->Find(L"lbl_title")->GetPos();
    EXPECT_EQ(title.left, 10);
    EXPECT_EQ(title.top, 10);
    EXPECT_EQ(title.bottom - title.top, 30);
    EXPECT_EQ(title.right, 410);
    // Fixed-width buttons at both ends of a row with a stretching spacer.
    const RECT a = m_wnd->Find(L"btn_a")->GetPos();
    const RECT b = m_wnd->Find(L"btn_b")->GetPos();
    EXPECT_EQ(a.left, 10);
    EXPECT_EQ(a.right - a.left, 80);
    EXPECT_EQ(b.right, 410);
    // The title ends at 10 + 30 = 40, so the button row starts at 40 + 4 + 24 + 4 = 72.
    EXPECT_EQ(a.top, title.bottom + 4 + 24 + 4);
    // The list takes what is left.
    const RECT list = m_wnd->Find(L"lst")->GetPos();
    EXPECT_GT(list.bottom - list.top, 40);
    RECT native{};
    ::GetWindowRect(m_wnd->Native(L"btn_b"), &native);
    ::MapWindowPoints(nullptr, m_wnd->GetHWND(), reinterpret_cast<POINT*>(&native), 2);
    // The native button's screen rectangle, mapped into client coordinates, must start where the
    // layout placed the control.
    EXPECT_EQ(native.left, b.left);
    EXPECT_EQ(native.top, b.top);
}

TEST_F(ToolkitTest, ChineseTextIsShownWithAFontThatHasItsGlyphs) {
    HWND title = m_wnd->Native(L"lbl_title");
    wchar_t text[64] = {};
    ::GetWindowTextW(title, text, 64);
    EXPECT_STREQ(text, L"中文标题");
    HDC hdc = ::GetDC(title);
    // The label's own font is selected into the DC, so the glyph check tests the font the label
    // really draws with.
    HGDIOBJ old = ::SelectObject(hdc, reinterpret_cast<HFONT>(::SendMessageW(title, WM_GETFONT, 0, 0)));
    WORD glyphs[4] = {};
    // With GGI_MARK_NONEXISTING_GLYPHS, any character missing from the font comes back as index
    // 0xFFFF, which the loop below rejects.
    ASSERT_EQ(::GetGlyphIndicesW(hdc, L"中文标题", 4, glyphs, GGI_MARK_NONEXISTING_GLYPHS), 4u);
    ::SelectObject(hdc, old);
    ::ReleaseDC(title, hdc);
    for (WORD g : glyphs) EXPECT_NE(g, 0xFFFF);
    // Link marks are not part of the label's window text.
    ::GetWindowTextW(m_wnd->Native(L"lbl_links"), text, 64);
    EXPECT_STREQ(text, L"复制 或 打开文件夹");
}

// Lookup order of the notify map: an entry for the named control wins over the empty-name entry,
// and a second entry for the same type and name does not run.
TEST_F(ToolkitTest, NotifyMapPrefersTheNamedEntryAndEmptyNameMatchesAnyControl) {
    std::vector<std::wstring> calls;
    m_wnd->AddNotify(L"click", L"btn_a", [&](TNotifyUI&) { calls.push_back(L"a"); });
    m_wnd->AddNotify(L"click", L"", [&](TNotifyUI& m) { calls.push_back(L"any:" + m.pSender->GetName()); });
    m_wnd->AddNotify(L"click", L"btn_a", [&](TNotifyUI&) { calls.push_back(L"second a"); });
    m_wnd->AddNotify(L"return", L"ed_text", [&](TNotifyUI&) { calls.push_back(L"return"); });

    Click(m_wnd->Native(L"btn_a"));
    Click(m_wnd->Native(L"btn_b"));
    auto& pm = m_wnd->GetPaintManager();
    // A type with no entries gives no call, and a type that has an entry only for another control
    // gives none either.
    pm.SendNotify(pm.FindControl(L"btn_b"), L"unmapped");
    pm.SendNotify(pm.FindControl(L"btn_b"), L"return");  // type known, control not: no handler
    // btn_a ran only its first named handler, neither the catch-all nor "second a"; btn_b has no
    // named entry, so the empty-name entry ran.
    EXPECT_EQ(calls, (std::vector<std::wstring>{L"a", L"any:btn_b"}));
}

TEST_F(ToolkitTest, ExceptionInAHandlerStopsAtTheWindowProcedure) {
    std::vector<std::wstring> lines;
    {
        // Logging is captured only inside this block, and the lines are copied out before the
        // capture ends.
        tovel::LogCapture log;
        m_wnd->AddNotify(L"click", L"btn_a", [](TNotifyUI&) { throw std::runtime_error("handler failed"); });
        Click(m_wnd->Native(L"btn_a"));
        lines = log.Lines();
    }
    EXPECT_TRUE(::IsWindow(m_wnd->GetHWND()));
    ASSERT_EQ(lines.size(), 1u);
    // 0x0111 is WM_COMMAND, the message that brings the button click to the window.
    EXPECT_NE(lines[0].find(L"Exception while handling message 0x0111"), std::wstring::npos);
}

TEST_F(ToolkitTest, ModalResultIsTheCloseCodeAndSystemCloseGivesTheSkinDefault) {
    struct Case {
        const char* what;
        std::function<void(TestWnd&)> act;
        UINT expected;
    };
    // Close passes its code straight through; a system close and Escape both end with 8, the
    // default the skin gives.
    const Case cases[] = {
        {"Close(1)", [](TestWnd& w) { w.Close(1); }, 1},
        {"Close(6)", [](TestWnd& w) { w.Close(6); }, 6},
        {"system close", [](TestWnd& w) { ::PostMessageW(w.GetHWND(), WM_CLOSE, 0, 0); }, 8},
        {"Escape", [](TestWnd& w) { ::PostMessageW(w.Native(L"btn_a"), WM_KEYDOWN, VK_ESCAPE, 0); }, 8},
    };
    for (const auto& c : cases) {
        // Each case makes a new modal child over the main window; its action is applied or posted
        // before ShowModal, whose loop then runs until the window closes.
        std::unique_ptr<TestWnd> modal(MakeWindow(L"ui_sample.xml", m_wnd->GetHWND()));
        c.act(*modal);
        EXPECT_EQ(modal->ShowModal(), c.expected) << c.what;
        EXPECT_FALSE(::IsWindow(modal->GetHWND())) << c.what;
        // After the modal loop ends the owner must be enabled again.
        EXPECT_TRUE(::IsWindowEnabled(m_wnd->GetHWND())) << c.what;
    }
    // Escape leaves a window that is not modal open.
    ::PostMessageW(m_wnd->Native(L"btn_a"), WM_KEYDOWN, VK_ESCAPE, 0);
    // The posted Escape is handled here; the main window, not being modal, stays open.
    Pump(50);
    EXPECT_TRUE(::IsWindow(m_wnd->GetHWND()));
}

TEST_F(ToolkitTest, MenuChoiceReachesOwnerAsMenuMsgWithItemNameInUserData) {
    CControlUI* owner = m_wnd->Find(L"btn_a");
    auto open = [&] {
        auto* menu = new CMenuWnd(m_wnd->GetHWND());
        // Init builds the menu from ui_menu.xml at the given point, with btn_a as the control that
        // gets the result.
        EXPECT_TRUE(menu->Init(nullptr, L"ui_menu.xml", L"xml", POINT{50, 50}, owner));
        return menu;
    };
    CMenuWnd* menu = open();
    ASSERT_EQ(CMenuWnd::GetActiveMenu(), menu);
    HWND menuWnd = menu->GetHWND();
    wchar_t cls[64] = {};
    ::GetClassNameW(menuWnd, cls, 64);
    EXPECT_STREQ(cls, L"Tovel_Menu");
    // EnableMenuItem returns true for an item the menu has and false for a name it lacks.
    EXPECT_TRUE(menu->EnableMenuItem(L"menu_one", false));
    EXPECT_FALSE(menu->EnableMenuItem(L"menu_none", false));

    // A disabled item does nothing; an enabled one is chosen.
    HWND one = menu->GetPaintManager().FindControl(L"menu_one")->GetNativeWindow();
    ::SendMessageW(one, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    // menu_one was disabled above, so releasing the button on it leaves the menu showing.
    EXPECT_TRUE(::IsWindowVisible(menuWnd));
    HWND two = menu->GetPaintManager().FindControl(L"menu_two")->GetNativeWindow();
    ::SendMessageW(two, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    // After menu_two is chosen the menu window goes away asynchronously, so the test pumps until
    // it is destroyed.
    ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(menuWnd); }));
    ASSERT_EQ(m_wnd->Seen(L"menu_msg", true), (std::vector<std::wstring>{L"btn_a:2"}));
    // The owner's user data is set to the name of the chosen item.
    EXPECT_EQ(owner->GetUserData(), L"menu_two");

    // Escape closes a menu without a choice.
    menu = open();
    menuWnd = menu->GetHWND();
    ::PostMessageW(menu->GetPaintManager().FindControl(L"menu_two")->GetNativeWindow(), WM_KEYDOWN, VK_ESCAPE, 0);
    ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(menuWnd); }));
    // Escape closes the menu without adding a menu_msg note beyond the earlier choice.
    EXPECT_EQ(m_wnd->Seen(L"menu_msg").size(), 1u);
}

// A menu owns itself, also when its window does not come up: Init then ends
// the object exactly once.
TEST_F(ToolkitTest, MenuThatCannotOpenEndsItselfOnce) {
    // ProbeMenu counts destructor runs through ends; with destroyEarly it destroys its own window
    // inside InitWindow, before creation has returned.
    struct ProbeMenu : CMenuWnd {
        ProbeMenu(HWND owner, int* ends, bool destroyEarly)
            : CMenuWnd(owner), m_ends(ends), m_destroyEarly(destroyEarly) {}
        ~ProbeMenu() override { ++*m_ends; }
        void InitWindow() override {
            CMenuWnd::InitWindow();
            if (m_destroyEarly) ::DestroyWindow(GetHWND());  // gone before creation returns
        }
        int* m_ends;
        bool m_destroyEarly;
    };
    struct Case {
        const char* what;
        bool badOwner;
        bool destroyEarly;
    } cases[] = {{"owner is no window", true, false}, {"destroyed while being created", false, true}};
    for (const Case& c : cases) {
        int ends = 0;
        HWND owner = c.badOwner ? reinterpret_cast<HWND>(static_cast<INT_PTR>(0x7ff0)) : m_wnd->GetHWND();
        auto* menu = new ProbeMenu(owner, &ends, c.destroyEarly);
        // In both cases Init returns false, the object is destroyed exactly once, and no menu is
        // left active.
        EXPECT_FALSE(menu->Init(nullptr, L"ui_menu.xml", L"xml", POINT{50, 50}, m_wnd->Find(L"btn_a"))) << c.what;
        EXPECT_EQ(ends, 1) << c.what;
        EXPECT_EQ(CMenuWnd::GetActiveMenu(), nullptr) << c.what;
    }
}

TEST_F(ToolkitTest, TimersNotifyTheirControlWithTheirIdUntilKilled) {
    auto& pm = m_wnd->GetPaintManager();
    CControlUI* progress = pm.FindControl(L"progress");
    ASSERT_TRUE(pm.SetTimer(progress, 124, 20));
    // The id 0xF009 shows in the notes in decimal, as 61449.
    ASSERT_TRUE(pm.SetTimer(pm.FindControl(L"btn_b"), 0xF009, 30));
    // Waits until at least four timer notes have come, so that ticks from both timers may have
    // arrived.
    ASSERT_TRUE(PumpUntil([&] { return m_wnd->Seen(L"timer", true).size() >= 4; }));
    for (const auto& seen : m_wnd->Seen(L"timer", true))
        EXPECT_TRUE(seen == L"progress:124" || seen == L"btn_b:61449") << seen;
    EXPECT_TRUE(pm.KillTimer(progress, 124));
    // Killing the same id again returns false because that timer no longer exists.
    EXPECT_FALSE(pm.KillTimer(progress, 124));
    pm.KillTimer(pm.FindControl(L"btn_b"));
    // Ticks already queued may still arrive, so notes are cleared only after this pump; any timer
    // note during the following 100 would come from a timer still running.
    Pump(60);
    m_wnd->notes.clear();
    Pump(100);
    EXPECT_TRUE(m_wnd->Seen(L"timer").empty());
}

// Reads one cell through LVM_GETITEMTEXTW into a 128-character buffer, which stays empty if the
// cell has no text.
std::wstring CellText(HWND list, int row, int col) {
    wchar_t buf[128] = {};
    LVITEMW item{};
    item.iSubItem = col;
    item.pszText = buf;
    item.cchTextMax = 128;
    ::SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
    return buf;
}

// Answers every cell with "r<row>c<col>", counts the calls and records the grandparent of the
// control asked about; the returned pointer points into m_text, so it is valid only until the next
// call.
class CountingCallback : public IListCallbackUI {
public:
    LPCTSTR GetItemText(CControlUI* pControl, int iItem, int iSubItem) override {
        ++calls;
        // The grandparent is recorded as nullptr if the control or its parent is missing.
        lastGrandparent = pControl && pControl->GetParent() ? pControl->GetParent()->GetParent() : nullptr;
        m_text = L"r" + std::to_wstring(iItem) + L"c" + std::to_wstring(iSubItem);
        return m_text.c_str();
    }
    int calls = 0;
    CControlUI* lastGrandparent = nullptr;

private:
    std::wstring m_text;
};

TEST_F(ToolkitTest, ListRowsComeFromElementsOrTheTextCallback) {
    auto* list = m_wnd->Find<CListUI>(L"lst");
    HWND hwnd = list->GetNativeWindow();
    EXPECT_EQ(list->GetColumnCount(), 3);
    for (int i = 0; i < 3; ++i) {
        auto* row = new CListTextElementUI;
        list->Add(row);
        // Texts are set after Add, and column 1 is never set, so it reads as empty.
        row->SetText(0, (L"本地" + std::to_wstring(i)).c_str());
        row->SetText(2, L"有效");
    }
    EXPECT_EQ(CellText(hwnd, 1, 0), L"本地1");
    EXPECT_EQ(CellText(hwnd, 1, 1), L"");
    EXPECT_EQ(CellText(hwnd, 2, 2), L"有效");

    CountingCallback callback;
    // Once a text callback is set it answers instead of the stored texts, so row 1 column 2 gives
    // r1c2.
    list->SetTextCallback(&callback);
    EXPECT_EQ(CellText(hwnd, 1, 2), L"r1c2");
    // The control passed to the callback sits two levels below the list.
    EXPECT_EQ(callback.lastGrandparent, list);

    // Selecting a row tells the window once.
    EXPECT_TRUE(list->SelectItem(2));
    // Selecting the row that is already selected returns true but sends no second itemselect.
    EXPECT_TRUE(list->SelectItem(2));
    EXPECT_EQ(m_wnd->Seen(L"itemselect", true), (std::vector<std::wstring>{L"lst:2"}));
    EXPECT_EQ(list->GetCurSel(), 2);
    EXPECT_EQ(list->GetSelectedCount(), 1);
    // RemoveAll clears the selection to -1 and empties the native list as well.
    list->RemoveAll();
    EXPECT_EQ(list->GetCurSel(), -1);
    EXPECT_EQ(::SendMessageW(hwnd, LVM_GETITEMCOUNT, 0, 0), 0);
    // New rows in the same places are selected afresh (a refreshed page).
    for (int i = 0; i < 3; ++i) list->Add(new CListTextElementUI);
    EXPECT_EQ(list->GetSelectedCount(), 0);
    EXPECT_TRUE(list->SelectItem(2));
    EXPECT_EQ(m_wnd->Seen(L"itemselect", true), (std::vector<std::wstring>{L"lst:2", L"lst:2"}));
}

TEST_F(ToolkitTest, VirtualListAsksOnlyForTheRowsItShows) {
    auto* list = m_wnd->Find<CListUI>(L"lst");
    CountingCallback callback;
    list->SetTextCallback(&callback);
    // With 100000 virtual rows, painting asks the callback only for rows on screen, so fewer than
    // 1000 calls are made.
    list->SetVirtualItemCount(100000);
    ::UpdateWindow(list->GetNativeWindow());
    Pump(50);
    EXPECT_LT(callback.calls, 1000);
    // A row far outside the view is still answered on demand by the callback.
    EXPECT_EQ(CellText(list->GetNativeWindow(), 99999, 1), L"r99999c1");
    EXPECT_EQ(callback.lastGrandparent, list);
    list->EnsureVisible(50000);
    EXPECT_GT(list->GetScrollPos(), 0);
}

TEST_F(ToolkitTest, LinkClicksCarryTheLinkIndexAndOtherClicksAreClicks) {
    auto* label = m_wnd->Find<CLabelUI>(L"lbl_links");
    ASSERT_EQ(label->GetLinkCount(), 2);
    RECT link0{}, link1{};
    ASSERT_TRUE(label->GetLinkRect(0, link0));
    ASSERT_TRUE(label->GetLinkRect(1, link1));
    EXPECT_LT(link0.right, link1.left);
    HWND paint = m_wnd->GetHWND();
    // Clicks go to link 1, then link 0, then to a point near the label's top-right corner that no
    // link covers, which counts as a plain click.
    ClickAt(label->GetNativeWindow(), paint, {(link1.left + link1.right) / 2, (link1.top + link1.bottom) / 2});
    ClickAt(label->GetNativeWindow(), paint, {(link0.left + link0.right) / 2, (link0.top + link0.bottom) / 2});
    ClickAt(label->GetNativeWindow(), paint, {label->GetPos().right - 3, label->GetPos().top + 3});
    ::SendMessageW(label->GetNativeWindow(), GetInvokeLinkMessage(), 1, 0);
    ::SendMessageW(label->GetNativeWindow(), GetInvokeLinkMessage(), 2, 0);  // no such link
    // Invoking link 1 by message adds a third link note, while index 2 names no link and adds
    // nothing.
    EXPECT_EQ(m_wnd->Seen(L"link", true), (std::vector<std::wstring>{L"lbl_links:1", L"lbl_links:0", L"lbl_links:1"}));
    EXPECT_EQ(m_wnd->Seen(L"click"), (std::vector<std::wstring>{L"lbl_links"}));
}

// A window that refuses its WM_CREATE ends inside CreateWindowEx, and one that
// deletes itself on its final message is gone before the call returns: the
// toolkit must not write to it afterwards (that corrupted the heap whenever a
// window could not be made, e.g. with no desktop to show it on).
class RefusingWnd : public CWindowWnd {
public:
    // Allocation uses one static buffer so the test can inspect the object's bytes after it has
    // been deleted.
    static void* operator new(size_t size);
    static void operator delete(void* p);
    // Returning -1 from WM_CREATE makes CreateWindowEx fail and destroy the window, which brings
    // the final message and the delete.
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
        return uMsg == WM_CREATE ? -1 : CWindowWnd::HandleMessage(uMsg, wParam, lParam);
    }

protected:
    LPCTSTR GetWindowClassName() const override { return L"Tovel_TestRefusing"; }
    void OnFinalMessage(HWND) override { delete this; }
};

// The object's memory stays put after its delete, marked, so a write to it shows.
alignas(RefusingWnd) unsigned char s_refusingStorage[sizeof(RefusingWnd)];
constexpr unsigned char kDeletedMark = 0xDD;
// Every new returns the same storage, so at most one RefusingWnd can live at a time; the two
// objects below are made one after the other.
void* RefusingWnd::operator new(size_t) { return s_refusingStorage; }
// Delete frees nothing, it only fills the object with the mark, so any later write leaves bytes
// that differ from it.
void RefusingWnd::operator delete(void* p) { memset(p, kDeletedMark, sizeof(RefusingWnd)); }

TEST(WindowCreationTest, WindowThatEndsWhileBeingCreatedIsNotWrittenToAfterwards) {
    CPaintManagerUI::SetInstance(::GetModuleHandleW(nullptr));
    RefusingWnd* wnd = new RefusingWnd();
    // Create reports failure with nullptr after the window has already ended inside
    // CreateWindowEx.
    EXPECT_EQ(wnd->Create(nullptr, L"refusing", WS_OVERLAPPEDWINDOW, 0), nullptr);
    size_t written = 0;
    // Counts the bytes that no longer hold the mark, that is, bytes written after the delete.
    for (unsigned char byte : s_refusingStorage) written += byte != kDeletedMark;
    EXPECT_EQ(written, 0u) << "bytes of the deleted window written after its end";
    EXPECT_TRUE(CWindowWnd::EndedWhileCreated()) << "the caller would delete it again";

    // A window that never began (no such parent) is still the caller's.
    RefusingWnd* orphan = new RefusingWnd();
    // The parent handle is no window, so creation fails before WM_CREATE and the object never
    // deletes itself; EndedWhileCreated is false and the caller deletes it.
    EXPECT_EQ(orphan->Create(reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x7FFF0)), L"orphan", WS_CHILD, 0), nullptr);
    EXPECT_FALSE(CWindowWnd::EndedWhileCreated());
    delete orphan;
}

TEST(LabelTextTest, LinkMarksSplitTheTextIntoNumberedLinks) {
    struct Case {
        const wchar_t* text;
        std::vector<std::pair<std::wstring, int>> segments;
    };
    // Both {a} and <a> open links, numbered in order of appearance; attributes inside <a> are
    // allowed, other brace marks and a trailing "{a" with no closing brace stay plain text, and an
    // opened link with no end mark runs to the end of the text.
    const Case cases[] = {
        {L"plain", {{L"plain", -1}}},
        {L"{a}copy{/a} or <a>open</a>.", {{L"copy", 0}, {L" or ", -1}, {L"open", 1}, {L".", -1}}},
        {L"<a href=\"x\">x</a>", {{L"x", 0}}},
        {L"{b}not a link{/b} {a", {{L"{b}not a link{/b} {a", -1}}},
        {L"%s {a}path", {{L"%s ", -1}, {L"path", 0}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::wstring, int>> got;
        for (const auto& s : ParseLabelText(c.text)) got.emplace_back(s.text, s.link);
        EXPECT_EQ(got, c.segments) << std::string(c.text, c.text + wcslen(c.text));
    }
}

// At 144 dpi every skin length and font is scaled by 1.5; 96 dpi changes nothing, reports 0 fonts
// and keeps the same handle.
TEST_F(ToolkitTest, FontsAreReAddedScaledAt144Dpi) {
    auto& pm = m_wnd->GetPaintManager();
    HFONT before = pm.GetFont(1);
    EXPECT_EQ(pm.ScaleFontsForDpi(96), 0);
    EXPECT_EQ(pm.GetFont(1), before);
    // The three fonts of the skin are re-added, so the count is 3 and the handles change.
    EXPECT_EQ(pm.ScaleFontsForDpi(144), 3);
    struct Expect {
        int id;
        int size;
        bool bold, underline, italic;
        const wchar_t* name;
    };
    const Expect expected[] = {{0, 18, false, false, false, L"Microsoft YaHei"},
                               {1, 19, true, false, false, L"Microsoft YaHei"},
                               {2, 21, false, true, true, L"Tahoma"}};
    for (const auto& e : expected) {
        const TFontInfo* info = pm.GetFontInfo(e.id);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->iSize, e.size) << e.id;
        EXPECT_EQ(info->bBold, e.bold) << e.id;
        EXPECT_EQ(info->bUnderline, e.underline) << e.id;
        EXPECT_EQ(info->bItalic, e.italic) << e.id;
        EXPECT_EQ(info->sFontName, e.name) << e.id;
    }
    // Controls now use the new fonts (font 0 is the default of the skin).
    EXPECT_NE(pm.GetFont(1), before);
    // After re-adding, the title label uses font 1 and a button without its own font uses font 0.
    EXPECT_EQ(reinterpret_cast<HFONT>(::SendMessageW(m_wnd->Native(L"lbl_title"), WM_GETFONT, 0, 0)), pm.GetFont(1));
    EXPECT_EQ(reinterpret_cast<HFONT>(::SendMessageW(m_wnd->Native(L"btn_a"), WM_GETFONT, 0, 0)), pm.GetFont(0));
    // The skin's lengths grow alike, so the larger text keeps its room.
    RECT client{};
    ::GetClientRect(m_wnd->GetHWND(), &client);
    // Lengths scaled by 1.5: client width 420 becomes 630, margin 10 becomes 15, title height 30
    // becomes 45, button width 80 becomes 120.
    EXPECT_EQ(client.right, 630);
    const RECT title = m_wnd->Find(L"lbl_title")->GetPos();
    EXPECT_EQ(title.left, 15);
    EXPECT_EQ(title.bottom - title.top, 45);
    const RECT a = m_wnd->Find(L"btn_a")->GetPos();
    EXPECT_EQ(a.right - a.left, 120);
    // The row gaps scale alike: 4 + 24 + 4 becomes 6 + 36 + 6.
    EXPECT_EQ(a.top, title.bottom + 6 + 36 + 6);
}

TEST_F(ToolkitTest, StylesFollowTheCurrentLanguage) {
    auto* label = m_wnd->Find(L"lbl_style");
    EXPECT_EQ(label->GetText(), L"你好");
    // Switching to "en" changes the text of the existing label at once, and the style lookup
    // returns the English value.
    CPaintManagerUI::SetCurStyles(L"en", true);
    EXPECT_EQ(label->GetText(), L"Hello");
    EXPECT_EQ(m_wnd->GetPaintManager().GetStyleAttribute(L"greeting", L"text"), L"Hello");
    CPaintManagerUI::SetCurStyles(L"", true);
    EXPECT_EQ(label->GetText(), L"你好");
    // An unknown style gives an empty attribute value.
    EXPECT_EQ(m_wnd->GetPaintManager().GetStyleAttribute(L"missing", L"text"), L"");
}

TEST_F(ToolkitTest, OptionsComboAndEditReportUserChangesOnly) {
    // Selecting opt_1 unselects opt_0, both in the control and in the native button.
    Click(m_wnd->Native(L"opt_1"));
    EXPECT_TRUE(m_wnd->Find<COptionUI>(L"opt_1")->IsSelected());
    EXPECT_FALSE(m_wnd->Find<COptionUI>(L"opt_0")->IsSelected());
    EXPECT_EQ(::SendMessageW(m_wnd->Native(L"opt_0"), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(m_wnd->Seen(L"selectchanged"), (std::vector<std::wstring>{L"opt_1"}));
    // Two clicks on the checkbox give two more selectchanged notes, 3 in all, and leave it
    // unchecked.
    Click(m_wnd->Native(L"chk"));
    Click(m_wnd->Native(L"chk"));
    EXPECT_FALSE(m_wnd->Find<CCheckBoxUI>(L"chk")->GetCheck());
    EXPECT_EQ(m_wnd->Seen(L"selectchanged").size(), 3u);

    auto* combo = m_wnd->Find<CComboUI>(L"comb_kind");
    // Selecting the item already selected returns true without a second note; index 5 is past the
    // items and fails.
    EXPECT_TRUE(combo->SelectItem(1));
    EXPECT_TRUE(combo->SelectItem(1));
    EXPECT_FALSE(combo->SelectItem(5));
    EXPECT_EQ(m_wnd->Seen(L"itemselect", true), (std::vector<std::wstring>{L"comb_kind:1"}));
    EXPECT_EQ(combo->GetText(), L"一");

    auto* edit = m_wnd->Find<CEditUI>(L"ed_text");
    // Text set by the program raises no textchanged; only the typed character below does.
    edit->SetText(L"set by program");
    EXPECT_TRUE(m_wnd->Seen(L"textchanged").empty());
    ::SendMessageW(edit->GetNativeWindow(), EM_SETSEL, 0, -1);
    ::SendMessageW(edit->GetNativeWindow(), WM_CHAR, L'x', 0);
    EXPECT_EQ(m_wnd->Seen(L"textchanged"), (std::vector<std::wstring>{L"ed_text"}));
    EXPECT_EQ(edit->GetText(), L"x");
    ::PostMessageW(edit->GetNativeWindow(), WM_KEYDOWN, VK_RETURN, 0);
    // Return is posted, so the test pumps until the edit's return note arrives; the window stays
    // open afterwards.
    ASSERT_TRUE(PumpUntil([&] { return !m_wnd->Seen(L"return").empty(); }));
    EXPECT_TRUE(::IsWindow(m_wnd->GetHWND()));
}

TEST_F(ToolkitTest, TabLayoutShowsOnePageAndHiddenLayoutsHideTheirControls) {
    auto* tab = m_wnd->Find<CTabLayoutUI>(L"tab");
    EXPECT_TRUE(::IsWindowVisible(m_wnd->Native(L"page0")));
    EXPECT_FALSE(::IsWindowVisible(m_wnd->Native(L"page1")));
    EXPECT_TRUE(tab->SelectItem(1));
    EXPECT_FALSE(::IsWindowVisible(m_wnd->Native(L"page0")));
    EXPECT_TRUE(::IsWindowVisible(m_wnd->Native(L"page1")));
    // Hiding the tab layout hides the native window of its shown page, and showing it brings that
    // page back.
    tab->SetVisible(false);
    EXPECT_FALSE(::IsWindowVisible(m_wnd->Native(L"page1")));
    tab->SetVisible(true);
    EXPECT_TRUE(::IsWindowVisible(m_wnd->Native(L"page1")));
    // The tab has no page at index 2, so selecting it fails.
    EXPECT_FALSE(tab->SelectItem(2));
}

TEST_F(ToolkitTest, WindowMaySwallowButtonMessagesOfAControlUnderTheMouse) {
    int handedOver = 0;
    // The hook sees the paint window's mouse messages first; returning true swallows the message
    // with result r.
    m_wnd->onMessage = [&](UINT msg, WPARAM, LPARAM lParam, LRESULT& r) {
        if (msg != WM_LBUTTONDOWN && msg != WM_LBUTTONUP) return false;
        // Coordinates are cast through short so that negative values keep their sign.
        POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        CControlUI* c = m_wnd->GetPaintManager().FindControl(pt);
        if (!c || c->GetName() != L"btn_b") return false;
        if (msg == WM_LBUTTONUP) ++handedOver;
        r = 0;
        return true;
    };
    Click(m_wnd->Native(L"btn_b"));
    Click(m_wnd->Native(L"btn_a"));
    EXPECT_EQ(handedOver, 1);
    // btn_b's button messages were swallowed, so only btn_a produced a click.
    EXPECT_EQ(m_wnd->Seen(L"click"), (std::vector<std::wstring>{L"btn_a"}));
}

TEST_F(ToolkitTest, DatePickerReportsAChosenDayAsText) {
    auto* picker = m_wnd->Find<CDateTimeUI>(L"dt_start");
    ASSERT_NE(picker, nullptr);
    SYSTEMTIME st{};
    st.wYear = 2015;
    st.wMonth = 3;
    st.wDay = 1;
    // Setting the time from code stores the day in user data in yyyy-mm-dd form and sends no
    // OnSelcetDay.
    picker->SetTime(st);
    EXPECT_EQ(picker->GetUserData(), L"2015-03-01");
    EXPECT_TRUE(m_wnd->Seen(L"OnSelcetDay").empty());
    // The user picks days: the native control reports each change.
    auto pick = [&](WORD day) {
        NMDATETIMECHANGE change{};
        change.nmhdr.hwndFrom = picker->GetNativeWindow();
        change.nmhdr.idFrom = static_cast<UINT_PTR>(::GetDlgCtrlID(picker->GetNativeWindow()));
        change.nmhdr.code = DTN_DATETIMECHANGE;
        change.dwFlags = GDT_VALID;
        change.st = st;
        change.st.wDay = day;
        ::SendMessageW(m_wnd->GetHWND(), WM_NOTIFY, change.nmhdr.idFrom, reinterpret_cast<LPARAM>(&change));
    };
    pick(2);
    pick(2);
    // Picking the same day twice gives only one OnSelcetDay note, and user data follows the new
    // day.
    EXPECT_EQ(m_wnd->Seen(L"OnSelcetDay"), (std::vector<std::wstring>{L"dt_start"}));
    EXPECT_EQ(picker->GetUserData(), L"2015-03-02");
    picker->SelectToday();
    EXPECT_EQ(m_wnd->Seen(L"OnToday"), (std::vector<std::wstring>{L"dt_start"}));
}

// A skin built from text includes the shared skin file and adds a label that uses one of its
// styles.
TEST_F(ToolkitTest, SharedSkinGivesFontsZeroToSevenAndTheCollectRowStyles) {
    const std::wstring common = CPaintManagerUI::GetInstancePath() + L"Skin\\Tovel_Common.xml";
    const std::string skin = "<Window><Include source=\"" + tovel::ToUtf8(common) +
                             "\"/><Label name=\"t\" style=\"lblcollect_item_time\"/></Window>";
    CPaintManagerUI pm;
    CDialogBuilder builder;
    std::unique_ptr<CControlUI> root(builder.CreateFromText(skin, nullptr, &pm));
    ASSERT_NE(root, nullptr);
    // Each id from 0 to 7 must have font info of its own instead of the default.
    for (int id = 0; id <= 7; ++id) EXPECT_NE(pm.GetFontInfo(id), pm.GetDefaultFontInfo()) << id;
    EXPECT_EQ(pm.GetFontInfo(7)->iSize, 18);
    // The label's fixed width of 130 comes from the style lblcollect_item_time.
    EXPECT_EQ(root->GetFixedWidth(), 130);
    for (LPCTSTR style :
         {L"lstcollect_item", L"kleftlayoutstyle", L"krightlayoutstyle", L"kselectlayoutstyle", L"kimagelayoutstyle",
          L"krighttoplayoutstyle", L"klinestyle", L"kmaintoplayoutstyle", L"ckcollect_item_select",
          L"lblcollect_item_headimg", L"lblcollect_item_text", L"lblcollect_item_time", L"lblcollect_item_contents"})
        EXPECT_NE(pm.GetStyle(style), nullptr) << std::string(style, style + wcslen(style));
}

}  // namespace
