// Crash trials: the backup process is ended with TerminateProcess at 20
// points drawn with a fixed seed, each time on top of what the earlier trials
// left in the same tool folder, and Verify looks at the copy after each. It
// may call the copy whole only when the copy is what a complete backup of the
// same data holds; after a normal backup it must call it whole.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "tests/support/BackupTestSupport.h"
#include "backup/Manifest.h"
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
    if (!tovel::ReadManifestFile(tool + L"Yvo_Data\\backup.sha256", entries, errors, error)) return contents;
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
        if (!whole.count(path)) found += "listed besides: " + path + "\n";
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

    ScratchFolder scratch;
};

TEST_F(VerifyCrashTrials, KilledBackupsAreNeverWholeAndANormalOneIs) {
    // A complete backup elsewhere: what a whole copy holds, and how long a backup takes.
    const std::wstring reference = scratch / L"reference\\";
    const DWORD start = GetTickCount();
    ASSERT_EQ(RunBackup(reference), 0u);
    const DWORD duration = GetTickCount() - start;
    ASSERT_TRUE(Check(reference).Whole());
    const std::map<std::string, std::string> whole = Contents(reference);
    ASSERT_GT(whole.size(), 10u);

    const std::wstring tool = scratch / L"tool\\";
    std::mt19937 random(kSeed);
    std::uniform_int_distribution<DWORD> killAt(0, duration);
    int notWhole = 0;
    for (int trial = 1; trial <= kTrials; ++trial) {
        const DWORD delay = killAt(random);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", killed after " + std::to_string(delay) + " ms");
        HANDLE process = StartBackup(tool);
        ASSERT_NE(process, nullptr);
        WaitForSingleObject(process, delay);  // the kill point, not a wait for anything
        TerminateProcess(process, 3);
        ASSERT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
        CloseHandle(process);

        const VerifyResult result = Check(tool);
        if (!result.Whole()) {
            ++notWhole;
            continue;
        }
        // Called whole: it must be, file for file and row for row.
        EXPECT_EQ(Differences(Contents(tool), whole), "") << "called whole";
    }
    std::printf("%d of %d killed backups left a copy Verify does not call whole\n", notWhole, kTrials);
    EXPECT_GT(notWhole, 0) << "no trial ended the backup before its end: the trials prove nothing";

    // A normal backup over whatever the trials left.
    ASSERT_EQ(RunBackup(tool), 0u);
    const VerifyResult result = Check(tool);
    for (const VerifyIssue& issue : result.issues) ADD_FAILURE() << tovel::ToUtf8(issue.path + L": " + issue.detail);
    EXPECT_TRUE(result.Whole());
    EXPECT_EQ(Differences(Contents(tool), whole), "");
}

}  // namespace
