// The archive service through its DLL, as the tool calls it: packing a
// folder or files, progress, round trips, failures that leave nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/Convert.h"
#include "base/ServiceUse.h"
#include "tests/support/ZipTestSupport.h"

using namespace ziptest;

namespace {

// General-purpose flag bit 11 of a zip header, set when the entry name is UTF-8.
constexpr uint32_t kUtf8Flag = 1u << 11;

struct ProgressCall {
    uint32_t total, current;
    std::string name;
};
// Global because the progress callback receives only the state pointer; SetUp and the failure
// cases reset both.
std::vector<ProgressCall> g_calls;
int g_stopAfter = -1;  // callback answers non-zero at this call index

int RecordProgress(ZipState* s) {
    g_calls.push_back({s->total, s->current, s->name});
    // Compares the index of the call just recorded: g_stopAfter = 1 lets call 0 pass and stops on
    // call 1, and -1 never matches.
    return static_cast<int>(g_calls.size()) - 1 == g_stopAfter ? 1 : 0;
}

class ZipServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(m_zip, nullptr) << "YvoZip.dll did not load from the test's folder";
        g_calls.clear();
        g_stopAfter = -1;
    }
    // The one-file list the export passes: 1024 characters, zero-filled.
    static std::vector<wchar_t> FileList(const std::wstring& path) {
        std::vector<wchar_t> list(kZipFileListChars, L'\0');
        // At most kZipFileListChars - 1 characters are copied, so the last element always stays
        // zero and a longer path is cut rather than left unterminated.
        wcsncpy(list.data(), path.c_str(), kZipFileListChars - 1);
        return list;
    }

    // Declaration order matters: m_service loads before m_zip takes its pointer.
    tovel::ComPtr<I_YVOZip> m_service = tovel::LoadService<I_YVOZip>(tovel::kZipLibrary, YVO_IID_ZIP);
    I_YVOZip* m_zip = m_service.Get();
    ScratchFolder m_dir;
};

TEST_F(ZipServiceTest, FolderRoundTripKeepsCjkNamesEmptyFoldersAndContent) {
    const std::wstring src = m_dir / L"Yvo_Data\\10001";
    // Over three 1 MiB blocks, with repeats that reach across block borders.
    std::string db;
    // A fixed-seed linear congruential generator makes the content identical on every run; x >> 20
    // keeps its top 12 bits for the row numbers.
    uint32_t x = 7;
    // Stops just past 3,300,000 bytes, beyond three 1 MiB blocks of 3,145,728 bytes.
    while (db.size() < 3300000) {
        x = x * 1103515245u + 12345u;
        db += "row " + std::to_string(x >> 20) + " 消息 ";
    }
    PutFile(src + L"\\msg.db", db);
    PutFile(src + L"\\子目录\\数据 文件.txt", "你好, world");
    PutFile(src + L"\\empty.bin", "");
    MakeFolders(src + L"\\空 文件夹");
    const std::wstring archive = m_dir / L"Yvo_Data\\10001@20240102030405.zip";

    ASSERT_EQ(m_zip->Zip(archive.c_str(), kZipSourceFolder, src.c_str(), kZipModeNew, nullptr, nullptr), 0);

    std::vector<std::string> names;
    // Every entry, plain ASCII names included, must carry the UTF-8 flag in its local header.
    for (const auto& [name, flag] : LocalHeaders(archive)) {
        names.push_back(name);
        EXPECT_TRUE(flag & kUtf8Flag) << name;
    }
    // Only the empty folder appears as its own entry, with a trailing slash; the non-empty one is
    // implied by its file's path.
    std::vector<std::string> expected = {"msg.db", tovel::ToUtf8(L"子目录/数据 文件.txt"), "empty.bin",
                                         tovel::ToUtf8(L"空 文件夹/")};
    // Both lists are sorted because entry order in the archive is not part of this check.
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);

    const std::wstring out = m_dir / L"out";
    ASSERT_EQ(m_zip->Unzip(archive.c_str(), out.c_str(), 0, nullptr, 0), 0);
    EXPECT_EQ(GetFile(out + L"\\msg.db"), db);
    EXPECT_EQ(GetFile(out + L"\\子目录\\数据 文件.txt"), "你好, world");
    EXPECT_EQ(GetFile(out + L"\\empty.bin"), "");
    EXPECT_TRUE(Exists(out + L"\\空 文件夹"));
    // Nothing beside the archive but the folder it packed: no temporary file left.
    EXPECT_EQ(ListTree(m_dir / L"Yvo_Data").size(), ListTree(src).size() + 2);
}

TEST_F(ZipServiceTest, OneFileListsMakeAPackageOfTwoDatabases) {
    PutFile(m_dir / L"pkg\\contacts.db", std::string(5000, 'c'));
    PutFile(m_dir / L"pkg\\msg.db", std::string(7000, 'm'));
    const std::wstring package = m_dir / L"导出 包.zip";
    auto first = FileList(m_dir / L"pkg\\contacts.db");
    auto second = FileList(m_dir / L"pkg\\msg.db");

    ASSERT_EQ(m_zip->Zip(package.c_str(), kZipSourceFiles, first.data(), kZipModeNew, nullptr, nullptr), 0);
    // The first call creates the package from one file and the second adds to it; stored names
    // carry no folder part.
    ASSERT_EQ(m_zip->Zip(package.c_str(), kZipSourceFiles, second.data(), kZipModeAdd, nullptr, nullptr), 0);

    auto entries = ListArchive(package);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].rawName, "contacts.db");
    EXPECT_EQ(entries[1].rawName, "msg.db");
    ASSERT_EQ(m_zip->Unzip(package.c_str(), (m_dir / L"in").c_str(), 0, nullptr, 0), 0);
    EXPECT_EQ(GetFile(m_dir / L"in\\contacts.db"), std::string(5000, 'c'));
    EXPECT_EQ(GetFile(m_dir / L"in\\msg.db"), std::string(7000, 'm'));
}

TEST_F(ZipServiceTest, ProgressNamesEveryEntryInTheAnsiCodePageAndEndsAtTotal) {
    const std::wstring src = m_dir / L"src";
    PutFile(src + L"\\联系人.db", "a");
    PutFile(src + L"\\b.db", "b");
    const std::wstring archive = m_dir / L"a.zip";
    ASSERT_EQ(m_zip->Zip(archive.c_str(), kZipSourceFolder, src.c_str(), kZipModeNew, nullptr, RecordProgress), 0);

    // Two files give one call per entry plus a closing one, with current running 0, 1, 2 and total
    // 2 each time.
    ASSERT_EQ(g_calls.size(), 3u);
    std::vector<std::string> seen;
    for (size_t i = 0; i < g_calls.size(); ++i) {
        EXPECT_EQ(g_calls[i].total, 2u);
        EXPECT_EQ(g_calls[i].current, i);
        seen.push_back(g_calls[i].name);
    }
    // Code page 936 under the test locale: not the UTF-8 bytes.
    const std::string ansiName = tovel::ToAnsi(L"联系人.db");
    // Guards the test itself: if the two encodings matched, finding the name would prove nothing
    // about the ANSI conversion.
    ASSERT_NE(ansiName, tovel::ToUtf8(L"联系人.db"));
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), ansiName) != seen.end());
    EXPECT_EQ(seen[2], seen[1]);  // the closing call names the last entry
}

// Failed packs: the previous archive under the final name stays as it was
// and no temporary file is left beside it.
TEST_F(ZipServiceTest, FailedPackLeavesThePreviousArchiveUntouched) {
    struct Case {
        const char* what;
        std::wstring source;
        int kind, mode, stopAfter;
    };
    PutFile(m_dir / L"src\\x.txt", "x");
    PutFile(m_dir / L"src\\y.txt", "y");
    const std::wstring missingList = m_dir / L"nope.db";
    // Each case fails differently: a missing folder, a missing file created or added, the callback
    // stopping on its second call, and mode value 3.
    const Case cases[] = {
        {"missing folder", m_dir / L"missing", kZipSourceFolder, kZipModeNew, -1},
        {"missing file", missingList, kZipSourceFiles, kZipModeNew, -1},
        {"missing file added", missingList, kZipSourceFiles, kZipModeAdd, -1},
        {"stopped by callback", m_dir / L"src", kZipSourceFolder, kZipModeNew, 1},
        {"bad mode", m_dir / L"src", kZipSourceFolder, 3, -1},
    };
    const std::wstring archive = m_dir / L"out\\old.zip";
    // The archive exists before every case, so each failure must leave exactly these bytes in
    // place.
    PutFile(archive, "previous archive");
    for (const Case& c : cases) {
        g_calls.clear();
        g_stopAfter = c.stopAfter;
        std::vector<wchar_t> list = FileList(c.source);
        // File sources go through the fixed-size list buffer; folder sources are passed as a plain
        // string.
        const wchar_t* source = c.kind == kZipSourceFiles ? list.data() : c.source.c_str();
        EXPECT_NE(m_zip->Zip(archive.c_str(), c.kind, source, c.mode, nullptr, RecordProgress), 0) << c.what;
        EXPECT_EQ(GetFile(archive), "previous archive") << c.what;
        EXPECT_EQ(ListTree(m_dir / L"out"), std::vector<std::wstring>{L"old.zip"}) << c.what;
    }
}

TEST_F(ZipServiceTest, AddingToAMissingOrBrokenArchiveFails) {
    PutFile(m_dir / L"f.db", "data");
    auto list = FileList(m_dir / L"f.db");
    // Adding to a missing archive must fail without creating it; adding to a non-archive must fail
    // and keep its bytes.
    EXPECT_NE(m_zip->Zip((m_dir / L"none.zip").c_str(), kZipSourceFiles, list.data(), kZipModeAdd, nullptr, nullptr),
              0);
    EXPECT_FALSE(Exists(m_dir / L"none.zip"));
    PutFile(m_dir / L"bad.zip", "not an archive at all");
    EXPECT_NE(m_zip->Zip((m_dir / L"bad.zip").c_str(), kZipSourceFiles, list.data(), kZipModeAdd, nullptr, nullptr), 0);
    EXPECT_EQ(GetFile(m_dir / L"bad.zip"), "not an archive at all");
}

TEST_F(ZipServiceTest, IncompressibleFilesAreStoredAndTextIsDeflated) {
    std::string noise(300000, '\0');
    uint32_t x = 12345;
    for (auto& c : noise) {
        // Same generator as above, but keeping the top byte of each step, so the data does not
        // compress.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    PutFile(m_dir / L"src\\photo.jpg", noise);
    PutFile(m_dir / L"src\\chat.txt", std::string(300000, 'a'));
    const std::wstring archive = m_dir / L"a.zip";
    ASSERT_EQ(m_zip->Zip(archive.c_str(), kZipSourceFolder, (m_dir / L"src").c_str(), kZipModeNew, nullptr, nullptr),
              0);
    // In the zip format method 0 means stored and 8 deflated: the noise must be stored, the
    // repeated text deflated.
    for (const auto& e : ListArchive(archive)) EXPECT_EQ(e.method, e.rawName == "photo.jpg" ? 0u : 8u) << e.rawName;
    ASSERT_EQ(m_zip->Unzip(archive.c_str(), (m_dir / L"out").c_str(), 0, nullptr, 0), 0);
    EXPECT_EQ(GetFile(m_dir / L"out\\photo.jpg"), noise);
}

// A library that is missing, or that does not know the id, yields no object
// (and the library is unloaded again).
TEST(LoadService, MissingLibraryOrUnknownInterfaceGivesNoObject) {
    struct Case {
        const wchar_t* file;
        const wchar_t* iid;
    } cases[] = {{L"NoSuchLibrary.dll", YVO_IID_ZIP}, {tovel::kZipLibrary, YVO_IID_DATABASE}, {L"", YVO_IID_ZIP}};
    for (const Case& c : cases) {
        tovel::ComPtr<I_YVOZip> zip = tovel::LoadService<I_YVOZip>(c.file, c.iid);
        // Both the boolean test and Get() must show an empty pointer.
        EXPECT_FALSE(zip) << c.file;
        EXPECT_EQ(zip.Get(), nullptr);
    }
}

}  // namespace
