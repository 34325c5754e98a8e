// Every skin file of the tool builds with the toolkit: no XML errors, no
// unknown control classes, no missing include.
#include <gtest/gtest.h>

#include <memory>

#include "base/LogCapture.h"
#include "platform/ui/UiLib.h"

using namespace UiLib;

namespace {

// Controls that windows create through their own builder callback.
class WindowControls : public IDialogBuilderCallback {
public:
    CControlUI* CreateControl(LPCTSTR pstrClass) override {
        for (LPCTSTR name : {L"WkeWebkit2", L"IMChatView", L"ListCollectElement", L"CListCollectElementUI"})
            if (_wcsicmp(pstrClass, name) == 0) return new CVerticalLayoutUI;
        return nullptr;
    }
};

TEST(SkinFilesTest, EverySkinOfTheToolBuilds) {
    const CDuiString folder = CPaintManagerUI::GetInstancePath() + L"Skin\\";
    std::vector<CDuiString> files;
    WIN32_FIND_DATAW fd{};
    HANDLE find = ::FindFirstFileW((folder + L"*.xml").c_str(), &fd);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do files.push_back(fd.cFileName);
    while (::FindNextFileW(find, &fd));
    ::FindClose(find);

    tovel::LogCapture log;
    WindowControls callback;
    for (const auto& file : files) {
        if (file == L"Tovel_Common.xml") continue;  // fonts and styles only, included by the others
        log.Clear();
        CPaintManagerUI pm;
        CDialogBuilder builder;
        std::unique_ptr<CControlUI> root(builder.Create((folder + file).c_str(), &callback, &pm));
        const std::string name(file.begin(), file.end());
        EXPECT_NE(root, nullptr) << name;
        for (const auto& line : log.Lines()) ADD_FAILURE() << name << ": " << std::string(line.begin(), line.end());
    }
}

}  // namespace
