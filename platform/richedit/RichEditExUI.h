#pragma once
// CRichEditExUI: the rich message view. A toolkit control on a native RichEdit
// window that shows chat messages given as "<MsgRich>" + MsgUI fragments +
// "</MsgRich>": a blue sender line per message, then its texts (with their
// fonts and colours), pictures and files (files as links).
//
// Collecting: with SetCanCollect(1), right-clicking a message offers "收藏";
// choosing it (or the registered message "Tovel.CollectMessage" with wParam =
// message index, used by the outside driver) stores the message as the
// collect text and sends the toolkit notification "collectmsg" (wParam = the
// message index). GetCollectText() then returns the message XML, its sender
// id and whether its attachments are all present.
#include <map>

#include "platform/richedit/MsgRichDocument.h"
#include "platform/ui/UiLib.h"

namespace UiLib {

struct tagCollectInfo {
    CDuiString strText;  // the collected message (MsgUI XML)
    UINT uSenderId = 0;
    UINT uReady = 0;  // non-zero when every attachment is present
};

class CRichEditExUI;

// Receiver of the view's own notifications.
class CRichEditExUINotify {
public:
    virtual ~CRichEditExUINotify() = default;
    virtual void OnRichEditNotify(CRichEditExUI* pRich, UINT uCode, WPARAM wParam, LPARAM lParam) = 0;
    // A link (an attachment) was clicked; pData points to its file path
    // (const wchar_t*), null when it has none.
    virtual void OnLinkClick(CRichEditExUI* pRich, int nLinkType, void* pData) = 0;
};

UINT GetCollectMessageMessage();

class CRichEditExUI : public CControlUI {
public:
    CRichEditExUI();
    ~CRichEditExUI() override;
    LPCTSTR GetClass() const override { return L"RichEditExUI"; }
    LPVOID GetInterface(LPCTSTR pstrName) override;

    int DoIInit();
    void DoIRelease();
    void SetNotify(CRichEditExUINotify* pNotify) { m_pNotify = pNotify; }
    void SetReadOnly(bool bReadOnly = true);
    void SetViewMode(int mode) { m_nViewMode = mode; }
    int GetViewMode() const { return m_nViewMode; }
    void SetCanCollect(int bCan) { m_bCanCollect = bCan != 0; }
    bool GetCanCollect() const { return m_bCanCollect; }

    // Replaces the content with the messages of xml; false when it does not parse.
    bool SetXmlText(LPCTSTR xml);
    // Appends the messages of xml.
    bool AddXmlText(LPCTSTR xml, int flags);
    // Empties the view.
    void Reset(int flags = 0);
    int GetMessageCount() const { return static_cast<int>(m_messages.size()); }
    const richview::MsgItem* GetMessageAt(int index) const;
    // Everything shown, as plain text.
    CDuiString GetPlainText() const;

    // Collects message `index` and sends "collectmsg"; false when there is none.
    bool CollectMessage(int index);
    tagCollectInfo GetCollectText() const { return m_collect; }

    // Skin attributes; other names ("QSID", "Attrbute_Is_History",
    // "Attrbute_Has_EmpLink", ...) are kept and read back with GetAttribute.
    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
    CDuiString GetAttribute(LPCTSTR pstrName) const;
    void DoInit() override;
    bool OnNativeNotify(NMHDR* hdr, LRESULT& result) override;

protected:
    LRESULT NativeProc(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;

private:
    void Render(size_t first);
    void Append(const std::wstring& text, const richview::MsgPiece* format, bool header, bool link);
    int MessageAtChar(LONG cp) const;

    struct Span {
        LONG start;
        LONG end;
    };
    struct LinkSpan {
        LONG start;
        LONG end;
        std::wstring path;
    };
    std::vector<richview::MsgItem> m_messages;
    std::vector<Span> m_spans;
    std::vector<LinkSpan> m_links;
    std::map<CDuiString, CDuiString> m_attributes;
    CRichEditExUINotify* m_pNotify = nullptr;
    tagCollectInfo m_collect;
    bool m_bReadOnly = true;
    bool m_bCanCollect = false;
    int m_nViewMode = 0;
};

}  // namespace UiLib
