#pragma once
// What the main window's backup and view commands decide, apart from the
// window: the window gathers the facts (is the live data or the copy
// complete, what a prompt or the chooser answered, the backup history),
// these functions say what comes next, and the window shows and carries it
// out. No window, toolkit or message box here.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/UserRecord.h"

namespace tovel {

// The message boxes of the two commands.
enum class MainPrompt {
    NoRecordsForBackup,  // the live data is incomplete: nothing to back up
    NoRecordsForView,    // neither the live data nor the copy is complete
    OverwriteCopy,       // a backup would overwrite the copy: go on?
};

struct PromptBox {
    std::wstring text;
    std::wstring caption;
    UINT style;  // MessageBox flags: icon and buttons
};

// The box of `prompt`; the no-records texts name the signed-in login name.
PromptBox MainPromptBox(MainPrompt prompt, const std::wstring& loginName);

// Whether the command goes on after the box of `prompt` was answered with
// `answer` (a MessageBox result): only OK to the overwrite question does.
bool PromptLetsGoOn(MainPrompt prompt, int answer);

// The backup command, step by step as the facts come in.
enum class BackupStep {
    Stop,              // end without a word
    ReportNoRecords,   // MainPrompt::NoRecordsForBackup, then stop
    LookAtCopy,        // the live data will do: load the copy next
    ConfirmOverwrite,  // MainPrompt::OverwriteCopy; OK opens the backup window
    OpenBackupWindow,  // hand the live data to the backup window
};

// After loading the live data: whether its context loaded and whether its
// databases are complete.
BackupStep BackupStepForLive(bool liveLoaded, bool liveValid);
// After loading the copy: a complete copy is overwritten only when confirmed.
BackupStep BackupStepForCopy(bool copyValid);

// True when the backup window ended with a finished, confirmed backup: only
// then does it go into the history.
bool BackupFinished(UINT modalResult);

// The history entry after a finished backup: the received-files folder of
// the backed-up data, when it has one, goes into the record (cut so that the
// field keeps its terminator); an empty folder leaves the field as it was.
void TakeReceivedFilesFolder(UserRecord& record, const std::wstring& receivedFilesFolder);

// Puts the folder into `record` and stores it with `save` (the history's
// SaveHistory in the tool). False when storing failed; the record keeps the
// folder either way.
using HistorySaver = bool (*)(const UserRecord& record);
bool RecordFinishedBackup(UserRecord& record, const std::wstring& receivedFilesFolder, HistorySaver save);

// The login time of `userId`'s entry in the history (the first in list
// order), the date the chooser shows; none without an entry. An entry
// enables the view button even when the live data is gone.
std::optional<uint32_t> HistoryTimeOf(const std::vector<UserRecord>& history, uint32_t userId);

// The view command.
enum class ViewStep {
    Stop,             // the chooser was cancelled: nothing opens
    ReportNoRecords,  // MainPrompt::NoRecordsForView, then stop
    AskChooser,       // both are complete: the user picks
    OpenLive,         // the viewer on the data on this computer
    OpenCopy,         // the viewer on the tool's copy
};

// From which of the two data sets are complete.
ViewStep ViewStepFor(bool liveValid, bool copyValid);
// From the chooser's result: 6 the data on this computer, 7 the copy, any
// other result nothing; none when the chooser could not be shown, which
// falls back to the data on this computer.
ViewStep ViewStepForChooser(std::optional<UINT> chooserResult);

}  // namespace tovel
