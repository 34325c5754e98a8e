// Crash trials: after one complete backup, the client's data changes before
// every trial (received files added, changed and deleted, messages added),
// and the backup process is ended with TerminateProcess at a point drawn with
// a fixed seed, each time on top of what the earlier trials left in the same
// tool folder. Verify looks at the copy after each. It may call the copy
// whole only when the copy is what a complete backup of the data the list
// was made from holds (a reference backup of that state in a folder of its
// own); a copy half new under an older list must not pass. After a normal
// backup it must call the copy whole.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "tests/support/BackupTestSupport.h"
#include "backup/Manifest.h"
#include "base/FileSystem.h"
#include "backup/VerifyJob.h"
#include "demo/DemoData.h"
#include "base/Convert.h"

using namespace backup_test;

namespace {

constexpr uint32_t kUser = 77100;
constexpr int kTrials = 20;
constexpr unsigned kSeed = 20261216;

std::wstring ChildExe() {
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring folder(exe);
    return folder.substr(0, folder.find_last_of(L'\\') + 1) + L"CrashBackupChild.exe";
}

// What a copy holds, read without Verify: the manifest's paths (archives,
// whose names carry the time, left out) with the file's bytes, or for a
// database every row of every table.
std::map<std::string, std::string> Contents(const std::wstring& tool) {
    std::vector<tovel::ManifestEntry> entries;
    std::vector<tovel::ManifestLineError> errors;
    unsigned long error = 0;
    std::map<std::string, std::string> contents;
    const std::string toolUtf8 = tovel::ToUtf8(tool);
    if (!tovel::ReadManifestFile(tool + tovel::UserManifestPath(kUser), entries, errors, error)) return contents;
    for (const tovel::ManifestEntry& entry : entries) {
        if (entry.path.find('@') != std::string::npos) continue;
        const std::wstring path = tovel::ManifestFullPath(tool, entry.path);
        std::string& content = contents[entry.path];
        if (entry.path.size() > 3 && entry.path.compare(entry.path.size() - 3, 3, ".db") == 0) {
            // Pages are enciphered afresh on every write: compare rows, not bytes.
            for (const std::string& table :
                 QueryColumn(path, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
                std::string row = "''";
                for (const std::string& column :
                     QueryColumn(path, "SELECT name FROM pragma_table_info('" + table + "')"))
                    row += "||'|'||quote(\"" + column + "\")";
                content += table + ":";
                for (std::string line :
                     QueryColumn(path, "SELECT x FROM (SELECT " + row + " AS x FROM \"" + table + "\") ORDER BY x")) {
                    // Rewritten attachment paths name the copy's own folder.
                    for (size_t at; (at = line.find(toolUtf8)) != std::string::npos;)
                        line.replace(at, toolUtf8.size(), "<tool>\\");
                    content += line + "\n";
                }
            }
        } else {
            content = ReadBytes(path);
        }
    }
    return contents;
}

// Paths whose content differs between two copies (or that only one lists).
// The copy may list besides received files the client has deleted since an
// earlier backup: a copy keeps them.
std::string Differences(const std::map<std::string, std::string>& copy,
                        const std::map<std::string, std::string>& whole) {
    std::string found;
    for (const auto& [path, content] : whole) {
        const auto it = copy.find(path);
        if (it == copy.end())
            found += "not listed: " + path + "\n";
        else if (it->second != content)
            found += "differs: " + path + "\n";
    }
    for (const auto& [path, content] : copy)
        if (!whole.count(path) && path.rfind("Yvo_Files/", 0) != 0) found += "listed besides: " + path + "\n";
    return found;
}

class VerifyCrashTrials : public ::testing::Test {
protected:
    void SetUp() override {
        demo::DemoOptions options;
        demo::PlaceBelowRoot(options, scratch / L"demo\\");
        options.userId = kUser;
        options.messages = 300;
        options.files = 30;
        options.fileBytes = 20000;
        options.seed = 11;
        options.endTime = 1765000000;
        demo::DemoSummary summary;
        std::wstring error;
        ASSERT_TRUE(demo::GenerateDemoData(options, summary, error)) << tovel::ToUtf8(error);
    }

    std::wstring FilesFolder() { return scratch / (L"demo\\Documents\\Yvo_Files\\" + std::to_wstring(kUser) + L"\\"); }
    std::wstring MessageDb() {
        return scratch / (L"demo\\AppData\\Yvo_Data\\" + std::to_wstring(kUser) + L"\\msg.db");
    }

    // The client's data moves on between trials: a new received file, one
    // changed (same size and new bytes, or another size), one deleted, and
    // a few new messages.
    void ChangeSource(int trial, std::mt19937& random) {
        std::vector<std::wstring> files = ListTree(FilesFolder());
        ASSERT_GE(files.size(), 2u);
        std::uniform_int_distribution<size_t> pick(0, files.size() - 1);
        auto bytes = [&](size_t size) {
            std::string text(size, '\0');
            for (char& c : text) c = static_cast<char>(random());
            return text;
        };
        const std::wstring changed = files[pick(random)];
        const size_t oldSize = ReadBytes(FilesFolder() + changed).size();
        WriteBytes(FilesFolder() + changed, bytes(trial % 2 ? oldSize : oldSize + 100 + trial));
        std::wstring deleted = files[pick(random)];
        if (deleted != changed) {
            ASSERT_TRUE(DeleteFileW((FilesFolder() + deleted).c_str()));
        }
        WriteBytes(FilesFolder() + L"FileRecv\\trial" + std::to_wstring(trial) + L".bin", bytes(20000 + trial));
        const std::string offset = std::to_string(10000000 + trial * 1000);
        ExecSql(MessageDb(), "CREATE TEMP TABLE fresh AS SELECT * FROM t_session_records ORDER BY msgid_ DESC LIMIT 5;"
                             "UPDATE fresh SET msgid_ = msgid_ + " + offset + ";"
                             "INSERT INTO t_session_records SELECT * FROM fresh; DROP TABLE fresh;");
    }

    // Starts the backup into `tool`; the process handle.
    HANDLE StartBackup(const std::wstring& tool) {
        // No "\" before a closing quote: it would escape the quote.
        const std::wstring folder = tool.substr(0, tool.size() - 1);
        std::wstring command =
            L"\"" + ChildExe() + L"\" \"" + scratch / L"demo" + L"\" \"" + folder + L"\" " + std::to_wstring(kUser);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            return nullptr;
        CloseHandle(process.hThread);
        return process.hProcess;
    }

    DWORD RunBackup(const std::wstring& tool) {
        HANDLE process = StartBackup(tool);
        if (!process) return 9999;
        WaitForSingleObject(process, 120000);
        DWORD code = 9999;
        GetExitCodeProcess(process, &code);
        CloseHandle(process);
        return code;
    }

    VerifyResult Check(const std::wstring& tool) {
        FetchProgress progress;
        std::atomic<bool> stop{false};
        return Verify(VerifyPlan{tool, kUser, kKey}, progress, stop, TestServices());
    }

    // A copy of the tool folder `from` (empty: none) in a folder of its own,
    // file times kept, as the start of a reference backup.
    std::wstring CopyOf(const std::wstring& from) {
        const std::wstring folder = scratch / (L"reference" + std::to_wstring(++references) + L"\\");
        if (!from.empty())
            for (const std::wstring& relative : ListTree(from)) {
                const std::wstring target = folder + relative;
                EXPECT_TRUE(tovel::CreateFolderTree(target.substr(0, target.find_last_of(L'\\') + 1)));
                EXPECT_TRUE(CopyFileW((from + relative).c_str(), target.c_str(), FALSE)) << tovel::ToUtf8(relative);
            }
        return folder;
    }

    // What a complete backup of the client's data as it is now holds, made
    // over a copy of the tool folder `start` (empty: into an empty folder).
    // Received files the copy already holds under a name make the attachment
    // pass number others, so only the same start gives the same copy.
    std::map<std::string, std::string> Reference(const std::wstring& start = L"") {
        const std::wstring folder = CopyOf(start);
        EXPECT_EQ(RunBackup(folder), 0u);
        EXPECT_TRUE(Check(folder).Whole());
        return Contents(folder);
    }

    ScratchFolder scratch;
    int references = 0;
};

TEST_F(VerifyCrashTrials, KilledBackupsAreNeverWholeAndANormalOneIs) {
    const std::wstring tool = scratch / L"tool\\";
    const std::wstring manifest = tool + tovel::UserManifestPath(kUser);
    // A complete backup first, so every trial ends on a copy with a list,
    // and how long a backup takes.
    const DWORD start = GetTickCount();
    ASSERT_EQ(RunBackup(tool), 0u);
    const DWORD duration = GetTickCount() - start;
    ASSERT_TRUE(Check(tool).Whole());
    std::map<std::string, std::string> listed = Reference();  // what the list in the tool folder vouches for
    ASSERT_GT(listed.size(), 10u);
    ASSERT_EQ(Differences(Contents(tool), listed), "");

    std::mt19937 random(kSeed);
    std::uniform_int_distribution<DWORD> killAt(0, duration);
    int notWholeUnderAList = 0, wholeAfterANewList = 0;
    for (int trial = 1; trial <= kTrials; ++trial) {
        ChangeSource(trial, random);
        const DWORD delay = killAt(random);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", killed after " + std::to_string(delay) + " ms");
        const std::string listBefore = ReadBytes(manifest);
        const std::wstring before = CopyOf(tool);
        HANDLE process = StartBackup(tool);
        ASSERT_NE(process, nullptr);
        WaitForSingleObject(process, delay);  // the kill point, not a wait for anything
        TerminateProcess(process, 3);
        ASSERT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
        CloseHandle(process);

        const std::string listAfter = ReadBytes(manifest);
        ASSERT_FALSE(listAfter.empty()) << "the list of the complete backup is gone";
        const bool newList = listAfter != listBefore;
        // A new list was made from the data as it is now.
        if (newList) listed = Reference(before);
        const VerifyResult result = Check(tool);
        if (!result.Whole()) {
            ++notWholeUnderAList;
            continue;
        }
        wholeAfterANewList += newList;
        // Called whole: it must be, file for file and row for row.
        EXPECT_EQ(Differences(Contents(tool), listed), "") << "called whole";
    }
    std::printf("%d of %d killed backups left a copy Verify does not call whole, %d ended after a new list\n",
                notWholeUnderAList, kTrials, wholeAfterANewList);
    EXPECT_GT(notWholeUnderAList, 0) << "no trial left a half-new copy under a list: the trials prove nothing";

    // A normal backup over whatever the trials left.
    const std::wstring before = CopyOf(tool);
    ASSERT_EQ(RunBackup(tool), 0u);
    const VerifyResult result = Check(tool);
    for (const VerifyIssue& issue : result.issues) ADD_FAILURE() << tovel::ToUtf8(issue.path + L": " + issue.detail);
    EXPECT_TRUE(result.Whole());
    EXPECT_EQ(Differences(Contents(tool), Reference(before)), "");
}

}  // namespace
