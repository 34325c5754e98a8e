/*
 * Builds a tool folder the way a backup leaves it: the user's three databases, some received
 * files, a manifest of SHA-256 hashes and a backup summary. The tests then damage it in set ways
 * and run Verify over it. MakeCopy must come first in every case, because WriteManifest hashes
 * whatever the folder holds at that moment, and later damage is judged against those hashes. Run
 * calls Verify in the calling thread, while the job test drives C_VerifyJob through Start, Wait
 * and Cancel and counts its single callback. A last test feeds HashFromDisk files sized around
 * sector and chunk edges.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "tests/support/BackupTestSupport.h"
#include "backup/VerifyJob.h"
#include "backup/Manifest.h"
#include "backup/Sha256.h"
#include "base/Convert.h"

using namespace backup_test;

namespace {

// User id that names both per-user folders, the manifest and the summary, and goes into every
// VerifyPlan.
constexpr uint32_t kUser = 4242;

// Hex SHA-256 of a byte string, built the same way as the manifest lines written here; a failed
// Finish is recorded as a test failure and whatever hex then holds is returned.
std::string Sha256Hex(const std::string& bytes) {
    tovel::C_Sha256 hasher;
    hasher.Update(bytes.data(), bytes.size());
    std::string hex;
    EXPECT_TRUE(hasher.Finish(hex));
    return hex;
}

// Counts calls and keeps the last result, so a test can check that the job reported once and read
// what it reported.
class Recorder : public I_VerifyCallback {
public:
    void OnVerifyFinished(const VerifyResult& result) noexcept override {
        ++calls;
        last = result;
    }
    int calls = 0;
    VerifyResult last;
};

// A copy as a backup leaves it in a tool folder: the three databases of user
// 4242, a few received files, and the manifest over all of them.
class VerifyJobTest : public ::testing::Test {
protected:
    void SetUp() override { MakeCopy(); }

    // A fresh copy in a fresh folder.
    void MakeCopy() {
        // Replacing the folder object gives each table case a copy that the damage of the case
        // before it never touched.
        m_tool = std::make_unique<ScratchFolder>();
        CreateClientDatabases(Tool() / DataFolder());
        // Enough rows for several pages, so a damaged page is not the first.
        ExecSql(Tool() / (DataFolder() + L"msg.db"),
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                "INSERT INTO t_session_records(msgid_, msg) "
                "SELECT i, '<MsgUI><Message><Text>' || printf('%0200d', i) || '</Text></Message></MsgUI>' FROM n;");
        // The received files cover three sizes: a few bytes, several MiB (3 << 20 is 3,145,728
        // bytes), and an empty file, which still gets a manifest line and counts as checked.
        WriteBytes(Tool() / (FilesFolder() + L"FileRecv\\a.txt"), "aaaa");
        WriteBytes(Tool() / (FilesFolder() + L"FileRecv\\报告.docx"),
                   std::string(3 << 20, 'r'));  // more than one chunk
        WriteBytes(Tool() / (FilesFolder() + L"FileRecv\\empty.bin"), "");
        // Written last, so its hashes cover the rows just inserted and all three received files.
        WriteManifest();
    }

    // Both folder names end in a backslash so a relative name can be appended directly, e.g.
    // DataFolder() + msg.db gives Yvo_Data\4242\msg.db.
    static std::wstring DataFolder() { return L"Yvo_Data\\" + std::to_wstring(kUser) + L"\\"; }
    static std::wstring FilesFolder() { return L"Yvo_Files\\" + std::to_wstring(kUser) + L"\\"; }

    // Both names are relative to the tool folder, which is why the tests always join them to
    // Tool().
    static std::wstring ManifestName() { return tovel::UserManifestPath(kUser); }
    static std::wstring InfoName() { return tovel::UserBackupInfoPath(kUser); }

    // The manifest as the backup writes it, over every file below Yvo_Data\<id> and Yvo_Files\<id>,
    // and the summary of a backup that placed everything.
    void WriteManifest(const std::vector<tovel::BackupFailure>& failures = {}) {
        std::vector<tovel::ManifestEntry> entries;
        // Lines are gathered for the data folder first, then the files folder; each relative name
        // from ListTree is joined back to its folder to hash the file and to form its manifest
        // path.
        for (const std::wstring& folder : {DataFolder(), FilesFolder()})
            for (const std::wstring& relative : ListTree(Tool() / folder)) {
                tovel::ManifestEntry entry;
                // ManifestPath turns the absolute path into the form stored in the manifest,
                // relative to the tool folder; on failure ASSERT_TRUE returns from WriteManifest
                // and no manifest is written.
                ASSERT_TRUE(tovel::ManifestPath(Tool().Path(), Tool() / (folder + relative), entry.path));
                entry.sha256 = Sha256Hex(ReadBytes(Tool() / (folder + relative)));
                entries.push_back(entry);
            }
        unsigned long error = 0;
        // The Windows error code is printed only when the write fails.
        ASSERT_TRUE(tovel::WriteManifest(Tool() / ManifestName(), entries, error)) << error;
        tovel::BackupInfo info;
        info.files = entries.size();
        // The count is taken from the list so the summary agrees with itself; one case later edits
        // the count alone to break that agreement.
        info.failed = failures.size();
        info.failures = failures;
        ASSERT_TRUE(tovel::WriteBackupInfo(Tool() / InfoName(), info, error)) << error;
    }

    std::string Manifest() { return ReadBytes(Tool() / ManifestName()); }

    // The stop flag and progress are local and the flag is never set, so nothing outside can cut
    // the check short.
    VerifyResult Run() {
        FetchProgress progress;
        std::atomic<bool> stop{false};
        return Verify(VerifyPlan{Tool().Path(), kUser, kKey}, progress, stop, TestServices());
    }

    // Valid only after MakeCopy has run, which SetUp ensures.
    ScratchFolder& Tool() { return *m_tool; }
    std::unique_ptr<ScratchFolder> m_tool;
};

TEST_F(VerifyJobTest, CleanCopyIsWhole) {
    const VerifyResult result = Run();
    // Each unexpected issue is printed on its own, so a failure names the file and the reason.
    for (const VerifyIssue& issue : result.issues) ADD_FAILURE() << issue.path << ": " << issue.detail;
    EXPECT_TRUE(result.manifestFound);
    EXPECT_TRUE(result.Whole());
    EXPECT_EQ(result.filesChecked, 6u);  // three databases, three received files
}

// Each fault in the copy is reported by name, with its kind, and nothing else is.
TEST_F(VerifyJobTest, EachFaultIsReportedByName) {
    // Three targets: a database whose pages the integrity check reads, a file larger than one
    // chunk, and a four-byte file.
    const std::wstring msgDb = DataFolder() + L"msg.db";
    const std::wstring report = FilesFolder() + L"FileRecv\\报告.docx";
    const std::wstring small = FilesFolder() + L"FileRecv\\a.txt";
    // One row per fault: a name for the trace, the damage to apply, and the problem and path the
    // result must report.
    struct Case {
        const char* what;
        std::function<void()> damage;
        VerifyProblem problem;
        std::wstring path;
        std::wstring line = L"";  // the manifest line named for a bad line
    };
    const Case cases[] = {
        {"one flipped byte",
         [&] {
             std::string bytes = ReadBytes(Tool() / report);
             bytes[(2 << 20) + 17] ^= 0x01;  // in the third chunk
             WriteBytes(Tool() / report, bytes);
         },
         VerifyProblem::Changed, report},
        {"truncated file", [&] { WriteBytes(Tool() / small, "aa"); }, VerifyProblem::Changed, small},
        {"deleted file", [&] { DeleteFileW((Tool() / small).c_str()); }, VerifyProblem::Missing, small},
        {"folder in place of a file",
         [&] {
             // Deleting first lets a folder take the same name; opening it as a file fails, which
             // counts as unreadable rather than missing.
             DeleteFileW((Tool() / small).c_str());
             CreateDirectoryW((Tool() / small).c_str(), nullptr);
         },
         VerifyProblem::Unreadable, small},
        {"damaged database page, listed as it is now",
         [&] {
             std::string bytes = ReadBytes(Tool() / msgDb);
             // The database must span more than five 4096-byte pages, or the bytes flipped below
             // could fall past its end.
             ASSERT_GT(bytes.size(), 5u * 4096);
             // XOR with 0x5A flips 40 bytes, offsets 12388 to 12427, which is offset 100 to 139
             // inside the fourth page.
             for (size_t i = 3 * 4096 + 100; i < 3 * 4096 + 140; ++i) bytes[i] ^= 0x5A;
             WriteBytes(Tool() / msgDb, bytes);
             WriteManifest();  // the hashes agree: only the integrity check can tell
         },
         VerifyProblem::Damaged, msgDb},
        {"manifest hash edited by hand",
         [&] {
             // The first character is the first hex digit of the first line's hash.
             std::string text = Manifest();
             text[0] = text[0] == 'A' ? 'B' : 'A';  // upper case is no hash of ours
             WriteBytes(Tool() / ManifestName(), text);
         },
         VerifyProblem::BadLine, L"", L"第 1 行"},
        {"manifest separator edited by hand",
         [&] {
             std::string text = Manifest();
             // Each line is 64 hex digits, two spaces and a path, as the line appended in a later
             // case shows; offset 64 is the first of the two spaces.
             text.erase(64, 1);  // one space only
             WriteBytes(Tool() / ManifestName(), text);
         },
         VerifyProblem::BadLine, L"", L"第 1 行"},
        {"manifest line leading out of the tool's folder",
         [&] {
             // The manifest holds six lines, so the appended one is the seventh; its path climbs
             // above Yvo_Files and out of the tool folder, and nothing else changes.
             WriteBytes(Tool() / ManifestName(),
                        Manifest() + Sha256Hex("x") + "  Yvo_Files/../../outside.txt\n");
         },
         VerifyProblem::BadLine, L"", L"第 7 行"},
        // Not damage, yet the copy is not what the user needs.
        {"an item the last backup could not place",
         [&] { WriteManifest({{L"C:\\Users\\me\\Documents\\Yvo_Files\\4242\\FileRecv\\locked.xls", L"拒绝访问。"}}); },
         VerifyProblem::NotBackedUp, L"C:\\Users\\me\\Documents\\Yvo_Files\\4242\\FileRecv\\locked.xls"},
        {"a summary that counts more failures than it names",
         [&] {
             // Relies on the summary containing failed=0, eight characters long; the count now
             // says two while no failure is named.
             std::string info = ReadBytes(Tool() / InfoName());
             info.replace(info.find("failed=0"), 8, "failed=2");
             WriteBytes(Tool() / InfoName(), info);
         },
         VerifyProblem::NotBackedUp, L""},
        {"no summary of the last backup", [&] { DeleteFileW((Tool() / InfoName()).c_str()); },
         VerifyProblem::Unreadable, InfoName()},
        {"a received file no line lists",
         [&] { WriteBytes(Tool() / (FilesFolder() + L"FileRecv\\later.txt"), "later"); }, VerifyProblem::Unlisted,
         FilesFolder() + L"FileRecv\\later.txt"},
        {"an archive no line lists",
         [&] { WriteBytes(Tool() / L"Yvo_Data\\4242@20260101_080000.zip", "PK"); }, VerifyProblem::Unlisted,
         L"Yvo_Data\\4242@20260101_080000.zip"},
    };
    // Each case gets its own copy, so only the damage of that case shows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeCopy();
        c.damage();
        VerifyResult result = Run();
        std::string found;
        // All issues are joined into one text, printed when a count check fails.
        for (const VerifyIssue& issue : result.issues) found += tovel::ToUtf8(issue.path + L" " + issue.detail) + "\n";
        if (c.problem == VerifyProblem::BadLine && c.line == L"第 1 行") {
            // The broken line vouched for the first file, which no line covers now.
            ASSERT_EQ(result.issues.size(), 2u) << found;
            // The unlisted issue must come after the bad-line one; dropping it leaves the single
            // issue that every other case has.
            EXPECT_EQ(result.issues[1].problem, VerifyProblem::Unlisted);
            result.issues.pop_back();
        }
        ASSERT_EQ(result.issues.size(), 1u) << found;
        EXPECT_FALSE(result.Whole());
        // Compared as ints so a mismatch prints as plain numbers.
        EXPECT_EQ(static_cast<int>(result.issues[0].problem), static_cast<int>(c.problem));
        if (c.problem == VerifyProblem::BadLine) {
            // The detail must begin with the edited line's label, so a report about another line
            // fails here.
            EXPECT_EQ(result.issues[0].detail.find(c.line), 0u)
                << "not the edited line: " << tovel::ToUtf8(result.issues[0].detail);
            // Bad-line issues name the manifest, not a file of the copy, so c.path is not used for
            // them.
            EXPECT_EQ(result.issues[0].path, ManifestName());
        } else {
            EXPECT_EQ(result.issues[0].path, c.path);
        }
    }
}

TEST_F(VerifyJobTest, WithoutManifestItSaysSo) {
    DeleteFileW((Tool() / ManifestName()).c_str());
    const VerifyResult result = Run();
    EXPECT_FALSE(result.manifestFound);
    EXPECT_FALSE(result.Whole());
    // A missing manifest is shown by manifestFound alone: no issue is added, and no file is
    // reported unlisted even though none is covered.
    EXPECT_TRUE(result.issues.empty());
}

TEST_F(VerifyJobTest, VerifyChangesNothingInTheCopy) {
    // A copy with faults of every kind, so every path of the check runs.
    std::string bytes = ReadBytes(Tool() / (DataFolder() + L"Cache.db"));
    // Corrupts 100 bytes, from 200 before the end up to 101 before it, which changes the file's
    // hash.
    for (size_t i = bytes.size() - 200; i < bytes.size() - 100; ++i) bytes[i] ^= 0x33;
    WriteBytes(Tool() / (DataFolder() + L"Cache.db"), bytes);
    // With this deletion and the bad manifest line below, the check has a corrupted database, a
    // missing file and a bad line to report, hence at least three issues.
    DeleteFileW((Tool() / (FilesFolder() + L"FileRecv\\a.txt")).c_str());
    WriteBytes(Tool() / ManifestName(), Manifest() + "not a line\n");
    // Times a little in the past, so a write now would show.
    struct State {
        std::string bytes;
        FILETIME created, written;
    };
    // Records each file's bytes, creation time and last-write time, keyed by path relative to the
    // tool folder; last-access time is left out because reading a file may change it.
    auto snapshot = [&] {
        std::map<std::wstring, State> tree;
        for (const std::wstring& relative : ListTree(Tool().Path())) {
            WIN32_FILE_ATTRIBUTE_DATA data{};
            EXPECT_TRUE(GetFileAttributesExW((Tool() / relative).c_str(), GetFileExInfoStandard, &data));
            tree[relative] = State{ReadBytes(Tool() / relative), data.ftCreationTime, data.ftLastWriteTime};
        }
        return tree;
    };
    for (const std::wstring& relative : ListTree(Tool().Path())) {
        // Write-attributes access is enough to set the times without touching the contents.
        HANDLE h = CreateFileW((Tool() / relative).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        FILETIME past{0x10000000, 0x01D00000};
        // Creation and last-write are moved back to one fixed time, so a write during Verify would
        // move last-write forward.
        SetFileTime(h, &past, nullptr, &past);
        CloseHandle(h);
    }
    const auto before = snapshot();
    const VerifyResult result = Run();
    EXPECT_GE(result.issues.size(), 3u);
    const auto after = snapshot();
    ASSERT_EQ(after.size(), before.size()) << "Verify left a file behind (a journal?)";
    for (const auto& [relative, state] : before) {
        SCOPED_TRACE(tovel::ToUtf8(relative));
        const auto it = after.find(relative);
        ASSERT_NE(it, after.end());
        EXPECT_EQ(it->second.bytes, state.bytes);
        EXPECT_EQ(CompareFileTime(&it->second.created, &state.created), 0);
        EXPECT_EQ(CompareFileTime(&it->second.written, &state.written), 0);
    }
}

TEST_F(VerifyJobTest, JobReportsOnceAndStopsWhenCancelled) {
    Recorder recorder;
    {
        // The job is built and waited on inside a block, so it is destroyed before the call count
        // is read, and any callback made up to its destruction is counted.
        C_VerifyJob job(recorder, TestServices());
        ASSERT_TRUE(job.Start(VerifyPlan{Tool().Path(), kUser, kKey}));
        ASSERT_TRUE(job.Wait(60000));
        // After a full run the progress snapshot has reached 100 percent.
        EXPECT_EQ(job.Progress().Snapshot().percent, 100);
    }
    EXPECT_EQ(recorder.calls, 1);
    EXPECT_TRUE(recorder.last.Whole());

    Recorder cancelled;
    {
        C_VerifyJob job(cancelled, TestServices());
        job.Cancel();  // before the first file: the worker stops at once
        ASSERT_TRUE(job.Start(VerifyPlan{Tool().Path(), kUser, kKey}));
        ASSERT_TRUE(job.Wait(60000));
    }
    // A cancelled run still reports once, with cancelled set and the copy not judged whole.
    EXPECT_EQ(cancelled.calls, 1);
    EXPECT_TRUE(cancelled.last.cancelled);
    EXPECT_FALSE(cancelled.last.Whole());
}

}  // namespace

namespace {

// Reads past the cache ask for whole sectors into an aligned buffer: the
// last, short read of a file must still hash every byte, and no more.
TEST(HashFromDiskTest, HashesFilesOfEverySize) {
    ScratchFolder folder;
    const DWORD chunk = 1 << 20;
    // VirtualAlloc returns page-aligned memory, which meets the alignment that whole-sector reads
    // need; one buffer serves every size.
    char* buffer = static_cast<char*>(VirtualAlloc(nullptr, chunk, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(buffer, nullptr);
    // Sizes sit on and beside the edges that matter: empty, one byte short of 512, exactly one
    // 4096-byte block and one byte past it, exactly one chunk and one byte past it, and three
    // chunks plus seven bytes, which ends with a short read.
    for (const size_t size : {size_t{0}, size_t{1}, size_t{511}, size_t{4096}, size_t{4097}, size_t{chunk},
                              size_t{chunk} + 1, size_t{3 * chunk} + 7}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        // Each byte depends on its offset and on its 4096-byte block, so a block read twice or out
        // of order changes the hash.
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 4096);
        const std::wstring path = folder / (L"f" + std::to_wstring(size));
        WriteBytes(path, bytes);
        tovel::C_Sha256 hasher;
        std::atomic<bool> stop{false};
        std::string hex;
        uint64_t read = 0;
        DWORD error = 0;
        ASSERT_EQ(HashFromDisk(path, hasher, buffer, chunk, stop, hex, read, error), HashOutcome::Hashed) << error;
        // read must equal the file size, so anything a last whole-sector read brings in past the
        // end is not counted.
        EXPECT_EQ(read, size);
        EXPECT_EQ(hex, Sha256Hex(bytes));
    }
    VirtualFree(buffer, 0, MEM_RELEASE);
}

}  // namespace
