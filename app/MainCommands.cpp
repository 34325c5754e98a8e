/*
 * Turns the facts the main window gathers into its next step and into the content of its message
 * boxes, without any window of its own. The backup path runs BackupStepForLive, then
 * BackupStepForCopy, then BackupFinished and RecordFinishedBackup. The view path runs ViewStepFor
 * and, when both data sets are complete, ViewStepForChooser. No state is shared: each function
 * works only on its arguments and the constant texts.
 */
#include "app/MainCommands.h"

#include <cwchar>

#include "backup/ChooserResult.h"

namespace tovel {

namespace {
constexpr wchar_t kCaption[] = L"提示";
constexpr wchar_t kOverwriteCopy[] = L"本操作将会覆盖已备份的聊天记录，是否继续？";

std::wstring NoRecordsText(const std::wstring& loginName) { return L"未找到[" + loginName + L"]的聊天记录！"; }
}  // namespace

PromptBox MainPromptBox(MainPrompt prompt, const std::wstring& loginName) {
    switch (prompt) {
    case MainPrompt::NoRecordsForBackup: return {NoRecordsText(loginName), kCaption, MB_ICONINFORMATION};
    case MainPrompt::NoRecordsForView: return {NoRecordsText(loginName), kCaption, MB_ICONWARNING};
    // OverwriteCopy leaves the switch so that every path returns a box; the question box is the
    // only one with OK and Cancel.
    case MainPrompt::OverwriteCopy: break;
    }
    return {kOverwriteCopy, kCaption, MB_ICONQUESTION | MB_OKCANCEL};
}

bool PromptLetsGoOn(MainPrompt prompt, int answer) { return prompt == MainPrompt::OverwriteCopy && answer == IDOK; }

BackupStep BackupStepForLive(bool liveLoaded, bool liveValid) {
    if (!liveLoaded) return BackupStep::Stop;
    return liveValid ? BackupStep::LookAtCopy : BackupStep::ReportNoRecords;
}

BackupStep BackupStepForCopy(bool copyValid) {
    return copyValid ? BackupStep::ConfirmOverwrite : BackupStep::OpenBackupWindow;
}

bool BackupFinished(UINT modalResult) { return modalResult == 1; }

void TakeReceivedFilesFolder(UserRecord& record, const std::wstring& receivedFilesFolder) {
    if (receivedFilesFolder.empty()) return;
    // wcsncpy copies at most kUserFolderUnits - 1 units and leaves a string that long
    // unterminated, so the last unit is set to the terminator next.
    wcsncpy(record.szRecvFolder, receivedFilesFolder.c_str(), kUserFolderUnits - 1);
    record.szRecvFolder[kUserFolderUnits - 1] = L'\0';
}

bool RecordFinishedBackup(UserRecord& record, const std::wstring& receivedFilesFolder, HistorySaver save) {
    TakeReceivedFilesFolder(record, receivedFilesFolder);
    // A null saver counts as a failed save, and the folder is already in the record at that point.
    return save && save(record);
}

std::optional<uint32_t> HistoryTimeOf(const std::vector<UserRecord>& history, uint32_t userId) {
    for (const UserRecord& entry : history)
        if (entry.dwUserId == userId) return entry.dwTime;
    return std::nullopt;
}

ViewStep ViewStepFor(bool liveValid, bool copyValid) {
    if (liveValid && copyValid) return ViewStep::AskChooser;
    if (liveValid) return ViewStep::OpenLive;
    return copyValid ? ViewStep::OpenCopy : ViewStep::ReportNoRecords;
}

ViewStep ViewStepForChooser(std::optional<UINT> chooserResult) {
    if (!chooserResult) return ViewStep::OpenLive;
    // Only a choice opens anything: cancel, and any other result (the 0 of a
    // window that went without a choice), ends the command.
    if (*chooserResult == kChooserLive) return ViewStep::OpenLive;
    if (*chooserResult == kChooserCopy) return ViewStep::OpenCopy;
    return ViewStep::Stop;
}

}  // namespace tovel
