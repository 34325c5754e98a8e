#pragma once
// The web page export window: shows the folder and the attachment option,
// runs the export on its worker thread with progress read every 200 ms and a
// Cancel button, and at the end says what was written and lists what could
// not be. The job runs behind the window like the export's (a close while
// it runs stops it, shows that the window ends with it, and closes once it
// has ended), so it never outlives the viewer's engine.
#include <memory>

#include "exchange/ExchangeWnd.h"
#include "exchange/HtmlArchive.h"
#include "exchange/HtmlExportRequest.h"

class C_HtmlExportWnd : public C_ExchangeWnd {
public:
    explicit C_HtmlExportWnd(const HtmlExportRequest& request);
    ~C_HtmlExportWnd() override;

protected:
    LPCTSTR GetWindowClassName() const override { return L"Tovel_HtmlExport"; }
    UiLib::CDuiString GetSkinFile() override { return L"Tovel_MsgMgrHtmlExportWnd.xml"; }
    void InitWindow() override;
    void OnFinalMessage(HWND hWnd) override;
    void LoadTexts() override {}
    void ShowOutcome(ExchangeOutcome outcome, int count) override;
    // Stops the job and shows that the window closes when it has ended.
    void ShowEnding() override;

private:
    // Shared by the window and its worker.
    struct Job {
        C_HtmlArchiveProgress progress;
        HtmlArchiveResult result;  // written by the worker before it reports
    };

    void OnStart(UiLib::TNotifyUI&);
    void OnCancel(UiLib::TNotifyUI&);
    void OnClose(UiLib::TNotifyUI&) { Close(8); }
    void OnTimer(UiLib::TNotifyUI&);
    void Stop();

    HtmlExportRequest m_request;
    std::shared_ptr<Job> m_job;
    UiLib::CControlUI* m_pPrompt = nullptr;
    UiLib::CControlUI* m_pProgress = nullptr;
    UiLib::CControlUI* m_pFailures = nullptr;
    UiLib::CControlUI* m_pLinkFiles = nullptr;
    UiLib::CControlUI* m_pStart = nullptr;
    UiLib::CControlUI* m_pCancel = nullptr;
    UiLib::CControlUI* m_pClose = nullptr;
};

// Opens the window modally over the viewer.
void ShowHtmlExportWindow(HWND owner, const HtmlExportRequest& request);
