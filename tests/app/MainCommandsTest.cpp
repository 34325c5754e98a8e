#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "app/MainCommands.h"
#include "backup/ChooserResult.h"
#include "backup/History.h"
#include "tests/support/PrivateToolFolder.h"

using tovel::BackupStep;
using tovel::MainPrompt;
using tovel::ViewStep;

namespace {

UserRecord MakeRecord(uint32_t id, uint32_t ts, const wchar_t* folder = L"") {
    UserRecord record;
    FillUserRecord(record, id, 1, L"zhang.san", nullptr, ts);
    wcsncpy(record.szRecvFolder, folder, kUserFolderUnits - 1);
    return record;
}

std::wstring FolderOf(const UserRecord& record) {
    return std::wstring(record.szRecvFolder, wcsnlen(record.szRecvFolder, kUserFolderUnits));
}

TEST(MainPrompts, TextsCaptionAndButtons) {
    const struct {
        MainPrompt prompt;
        const wchar_t* text;
        UINT style;
    } cases[] = {
        {MainPrompt::NoRecordsForBackup, L"未找到[zhang.san]的聊天记录！", MB_ICONINFORMATION},
        {MainPrompt::NoRecordsForView, L"未找到[zhang.san]的聊天记录！", MB_ICONWARNING},
        {MainPrompt::OverwriteCopy, L"本操作将会覆盖已备份的聊天记录，是否继续？", MB_ICONQUESTION | MB_OKCANCEL},
    };
    for (const auto& c : cases) {
        const tovel::PromptBox box = tovel::MainPromptBox(c.prompt, L"zhang.san");
        EXPECT_EQ(box.text, c.text);
        EXPECT_EQ(box.caption, L"提示");
        EXPECT_EQ(box.style, c.style);
    }
    // A name that fills its whole field is shown in full, an empty one as "[]".
    const std::wstring longName(kUserNameUnits, L'名');
    EXPECT_EQ(tovel::MainPromptBox(MainPrompt::NoRecordsForView, longName).text,
              L"未找到[" + longName + L"]的聊天记录！");
    EXPECT_EQ(tovel::MainPromptBox(MainPrompt::NoRecordsForBackup, L"").text, L"未找到[]的聊天记录！");
}

TEST(MainPrompts, OnlyOkToTheOverwriteQuestionGoesOn) {
    const struct {
        MainPrompt prompt;
        int answer;
        bool goesOn;
    } cases[] = {
        {MainPrompt::OverwriteCopy, IDOK, true},       {MainPrompt::OverwriteCopy, IDCANCEL, false},
        {MainPrompt::OverwriteCopy, 0, false},  // the box could not be shown
        {MainPrompt::NoRecordsForBackup, IDOK, false}, {MainPrompt::NoRecordsForView, IDOK, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tovel::PromptLetsGoOn(c.prompt, c.answer), c.goesOn)
            << static_cast<int>(c.prompt) << " answered " << c.answer;
}

TEST(BackupCommand, LiveDataDecidesWhetherToGoOn) {
    const struct {
        bool loaded, valid;
        BackupStep step;
    } cases[] = {
        {false, false, BackupStep::Stop},  // no login or paths: silently
        {false, true, BackupStep::Stop},
        {true, false, BackupStep::ReportNoRecords},
        {true, true, BackupStep::LookAtCopy},
    };
    for (const auto& c : cases) EXPECT_EQ(tovel::BackupStepForLive(c.loaded, c.valid), c.step) << c.loaded << c.valid;
}

TEST(BackupCommand, AnExistingCopyIsOverwrittenOnlyWhenConfirmed) {
    EXPECT_EQ(tovel::BackupStepForCopy(false), BackupStep::OpenBackupWindow);
    EXPECT_EQ(tovel::BackupStepForCopy(true), BackupStep::ConfirmOverwrite);
}

TEST(BackupCommand, OnlyAConfirmedFinishGoesIntoTheHistory) {
    const struct {
        UINT result;
        bool finished;
    } cases[] = {{1, true}, {2, false}, {0, false}, {8, false}};
    for (const auto& c : cases) EXPECT_EQ(tovel::BackupFinished(c.result), c.finished) << c.result;
}

TEST(BackupHistory, ReceivedFilesFolderGoesIntoTheRecord) {
    const std::wstring full(kUserFolderUnits - 1, L'f');
    const struct {
        const wchar_t* before;
        std::wstring folder;
        std::wstring after;
    } cases[] = {
        {L"D:\\old\\", L"", L"D:\\old\\"},                        // none configured: the old one stays
        {L"D:\\a\\much\\longer\\old\\", L"E:\\r\\", L"E:\\r\\"},  // no tail of the old one is left
        {L"", full, full},                                        // fills the field exactly
        {L"", full + L"xyz", full},                               // cut, the terminator kept
    };
    for (const auto& c : cases) {
        UserRecord record = MakeRecord(1001, 1700000000, c.before);
        const UserRecord untouched = record;
        tovel::TakeReceivedFilesFolder(record, c.folder);
        EXPECT_EQ(FolderOf(record), c.after) << c.folder.size();
        EXPECT_EQ(record.szRecvFolder[kUserFolderUnits - 1], L'\0');
        EXPECT_EQ(record.dwUserId, untouched.dwUserId);
        EXPECT_EQ(record.dwTime, untouched.dwTime);
        EXPECT_EQ(std::wstring(record.szLoginName), std::wstring(untouched.szLoginName));
    }
}

UserRecord s_saved;
bool SaveFails(const UserRecord& record) {
    s_saved = record;
    return false;
}
bool SaveWorks(const UserRecord& record) {
    s_saved = record;
    return true;
}

TEST(BackupHistory, SavesTheRecordWithItsFolderAndReportsFailure) {
    const struct {
        tovel::HistorySaver save;
        bool recorded;
    } cases[] = {{&SaveWorks, true}, {&SaveFails, false}, {nullptr, false}};
    for (const auto& c : cases) {
        s_saved = UserRecord{};
        UserRecord record = MakeRecord(1001, 1700000000);
        EXPECT_EQ(tovel::RecordFinishedBackup(record, L"E:\\recv\\", c.save), c.recorded);
        EXPECT_EQ(FolderOf(record), L"E:\\recv\\");  // the current record keeps it either way
        if (c.save) {
            EXPECT_EQ(FolderOf(s_saved), L"E:\\recv\\");  // saved with the folder, not before it
        }
    }
}

// Through the tool's own history in this process's tool folder: a recorded
// backup is what enables viewing and dates the chooser; a record that cannot
// be stored is reported and leaves no entry.
TEST(BackupHistory, RecordedBackupIsFoundForItsUserOnly) {
    DeleteFileW((testsupport::PrivateToolFolder() + L"Tovel.config").c_str());
    std::vector<UserRecord> history;

    UserRecord unstorable = MakeRecord(1001, 0);  // no time: would end every later read
    EXPECT_FALSE(tovel::RecordFinishedBackup(unstorable, L"E:\\recv\\", &SaveHistory));
    (void)LoadHistory(history);
    EXPECT_FALSE(tovel::HistoryTimeOf(history, 1001).has_value());

    UserRecord other = MakeRecord(2002, 1600000000);
    UserRecord mine = MakeRecord(1001, 1700000000);
    ASSERT_TRUE(tovel::RecordFinishedBackup(other, L"", &SaveHistory));
    ASSERT_TRUE(tovel::RecordFinishedBackup(mine, L"E:\\recv\\", &SaveHistory));
    mine.dwTime = 1700000500;  // a later backup replaces the entry
    ASSERT_TRUE(tovel::RecordFinishedBackup(mine, L"", &SaveHistory));

    ASSERT_TRUE(LoadHistory(history));
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(tovel::HistoryTimeOf(history, 1001), std::optional<uint32_t>(1700000500));
    EXPECT_EQ(tovel::HistoryTimeOf(history, 2002), std::optional<uint32_t>(1600000000));
    EXPECT_FALSE(tovel::HistoryTimeOf(history, 3003).has_value());
    EXPECT_FALSE(tovel::HistoryTimeOf(history, 0).has_value());  // before sign-in
    for (const UserRecord& entry : history)
        if (entry.dwUserId == 1001) {
            EXPECT_EQ(FolderOf(entry), L"E:\\recv\\");  // kept from the first backup
        }
}

TEST(BackupHistory, FirstEntryOfTheUserDatesTheChooser) {
    const std::vector<UserRecord> history = {MakeRecord(7, 10), MakeRecord(1001, 20), MakeRecord(1001, 30)};
    EXPECT_EQ(tovel::HistoryTimeOf(history, 1001), std::optional<uint32_t>(20));
    EXPECT_FALSE(tovel::HistoryTimeOf({}, 1001).has_value());
}

TEST(ViewCommand, CompleteDataSetsDecideTheSource) {
    const struct {
        bool live, copy;
        ViewStep step;
    } cases[] = {
        {false, false, ViewStep::ReportNoRecords},
        {true, false, ViewStep::OpenLive},
        {false, true, ViewStep::OpenCopy},  // the client's data is gone: the copy without asking
        {true, true, ViewStep::AskChooser},
    };
    for (const auto& c : cases) EXPECT_EQ(tovel::ViewStepFor(c.live, c.copy), c.step) << c.live << c.copy;
}

TEST(ViewCommand, ChooserResultsDecideTheSource) {
    const struct {
        std::optional<UINT> result;
        ViewStep step;
    } cases[] = {
        {ChooserResultForItem(0), ViewStep::OpenLive},  // the data on this computer
        {ChooserResultForItem(1), ViewStep::OpenCopy},  // the backup copy
        {kChooserCancelled, ViewStep::Stop},            // cancel, caption button or Escape
        {std::nullopt, ViewStep::OpenLive},             // no chooser could be shown
        // Any other result opens nothing: the 0 of a window that went
        // without a choice, the toolkit's own codes.
        {0, ViewStep::Stop},
        {1, ViewStep::Stop},
        {2, ViewStep::Stop},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tovel::ViewStepForChooser(c.result), c.step) << (c.result ? static_cast<int>(*c.result) : -1);
    EXPECT_EQ(ChooserResultForItem(0), 6u);
    EXPECT_EQ(ChooserResultForItem(1), 7u);
    EXPECT_EQ(kChooserCancelled, 8u);
}

}  // namespace
