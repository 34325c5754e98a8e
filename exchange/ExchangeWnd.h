#pragma once
// What the export and import windows share: the skin's texts for the current
// language, the job on its worker thread with the link it reports through, and
// the end of the window's life.
#include <functional>
#include <memory>

#include "exchange/JobLink.h"
#include "platform/ui/UiLib.h"
#include "platform/ui/WindowImplBase.h"

class C_ExchangeWnd : public UiLib::WindowImplBase, public UiLib::SkinChangedReceiver {
public:
    ~C_ExchangeWnd() override;

    // A language named: selects its style set, reloads the texts and the title.
    BOOL Receive(UiLib::SkinChangedParam param) override;

protected:
    UiLib::CDuiString GetSkinFolder() override { return L"Skin\\"; }
    // Unregisters from skin changes, then deletes the window object.
    void OnFinalMessage(HWND hWnd) override;
    // A finished job's message goes to ShowOutcome.
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

    // Registers for skin changes and loads the texts: the skin's
    // default-language texts, then those of the host's language if it names one.
    void LoadLanguage();
    // Runs `job` on a worker thread nobody waits for. The job reports through a
    // link this window detaches when it goes; whatever the job needs must be
    // captured by value (services as Hold references).
    void StartJob(std::function<void(I_ExchangeJobCallback*)> job, const char* label);

    virtual void LoadTexts() = 0;
    virtual void ShowOutcome(ExchangeOutcome outcome, int count) = 0;

private:
    std::shared_ptr<C_JobLink> m_link;
};

// A reference of its own on a service for a job: AddRef now, Release when the
// last copy goes (null stays null).
template <class I>
std::shared_ptr<I> Hold(I* p) {
    if (!p)
        return nullptr;
    p->AddRef();
    return std::shared_ptr<I>(p, [](I* q) { q->Release(); });
}
