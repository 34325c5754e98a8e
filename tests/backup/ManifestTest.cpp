/*
 * Tests the SHA-256 hasher, the checksum list and the backup info file. C_Sha256 is fed in one
 * call, in pieces and through HashFile, and is reused after Finish and Restart. It must copy what
 * Update is given at once. FormatManifest, ParseManifest and the path helpers must round-trip a
 * sorted sha256sum-style list and reject malformed lines with 1-based line numbers. WriteManifest
 * and WriteBackupInfo must replace their files whole, and failure text must not break lines.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/support/BackupTestSupport.h"
#include "backup/Manifest.h"
#include "backup/Sha256.h"
#include "base/Convert.h"

using namespace backup_test;

namespace {

// Uses a fresh hasher per call, giving the reference that each reuse route below is compared with.
std::string Digest(const std::string& bytes) {
    tovel::C_Sha256 hasher;
    EXPECT_TRUE(hasher.Ok());
    hasher.Update(bytes.data(), bytes.size());
    std::string hex;
    EXPECT_TRUE(hasher.Finish(hex));
    return hex;
}

TEST(Sha256, KnownDigestsInOneGoInPiecesAndFromAFile) {
    struct Case {
        std::string bytes;
        const char* sha256;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // A million "a": more than one chunk of the file reader.
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    ScratchFolder scratch;
    tovel::C_Sha256 hasher;  // one hasher, reused case after case
    for (const Case& c : cases) {
        EXPECT_EQ(Digest(c.bytes), c.sha256) << c.bytes.size();
        // Splits the input into halves: 0 and 0 bytes for the empty case, 1 and 2 for "abc".
        // Finish from the previous case must leave the hasher ready for a new digest.
        const size_t half = c.bytes.size() / 2;
        hasher.Update(c.bytes.data(), half);
        hasher.Update(c.bytes.data() + half, c.bytes.size() - half);
        std::string hex;
        ASSERT_TRUE(hasher.Finish(hex));
        EXPECT_EQ(hex, c.sha256);

        WriteBytes(scratch / L"file.bin", c.bytes);
        DWORD error = 0;
        // HashFile reuses the same hasher after the piecewise Finish. On failure, error carries
        // the Windows error code.
        ASSERT_TRUE(tovel::HashFile(hasher, scratch / L"file.bin", hex, error)) << error;
        EXPECT_EQ(hex, c.sha256);
    }
    std::string hex;
    DWORD error = 0;
    EXPECT_FALSE(tovel::HashFile(hasher, scratch / L"missing.bin", hex, error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A restart drops what was given.
    hasher.Update("xyz", 3);
    hasher.Restart();
    ASSERT_TRUE(hasher.Finish(hex));
    EXPECT_EQ(hex, cases[0].sha256);
}

// The hasher keeps what Update gave it while it hashes on: the caller's
// buffer is refilled at once, pieces of every size (beyond the hasher's own
// queue in one call, too) keep their order, and a restart with pieces still
// queued drops them all.
TEST(Sha256, CallerBufferReusedAtOnceAndPiecesKeepTheirOrder) {
    std::string bytes(5000000, '\0');
    // Bytes cycle through 0..250. Because 251 is prime, the pattern never lines up with a
    // power-of-two piece size, so a dropped or reordered piece changes the digest.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    const char* expected = "d9b380b7e7b4216832cfebb75dbef64d95d592bcad101548204a03d9e0ddce70";
    // 1048576 and 1048577 straddle 1 MiB. With 1048577, the input splits into four full pieces and
    // a last one of 805692 bytes; with 3500000, the last piece is 1500000.
    const size_t pieceSizes[] = {4095, 65536, 1000000, 1048576, 1048577, 3500000, bytes.size()};
    tovel::C_Sha256 hasher;
    for (size_t piece : pieceSizes) {
        hasher.Update(bytes.data(), 1000000);  // dropped by the restart below, queued or not
        hasher.Restart();
        std::vector<char> buffer(piece);
        for (size_t at = 0; at < bytes.size(); at += piece) {
            const size_t n = std::min(piece, bytes.size() - at);
            memcpy(buffer.data(), bytes.data() + at, n);
            hasher.Update(buffer.data(), n);
            memset(buffer.data(), 0x5A, n);  // what a copy loop's next read does
        }
        std::string hex;
        ASSERT_TRUE(hasher.Finish(hex)) << piece;
        EXPECT_EQ(hex, expected) << piece;
    }
}

// Two well-formed digests of 64 lowercase hex digits each.
const std::string kA(64, 'a');
const std::string kB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(Manifest, WrittenSortedByPathAndReadBack) {
    const std::vector<tovel::ManifestEntry> entries = {
        {kA, "Yvo_Files/1001/FileRecv/报告.docx"},
        {kB, "Yvo_Data/1001/msg.db"},
        {kA, "Yvo_Data/1001@20261216_101010.zip"},
    };
    const std::string text = tovel::FormatManifest(entries);
    // Each line is the digest, two spaces, the path and a LF, sorted by path bytes.
    // "Yvo_Data/1001/msg.db" precedes "Yvo_Data/1001@..." because '/' is 0x2F and '@' is 0x40.
    // Non-ASCII names are written as UTF-8.
    EXPECT_EQ(text, kB + "  Yvo_Data/1001/msg.db\n" + kA + "  Yvo_Data/1001@20261216_101010.zip\n" + kA +
                        "  Yvo_Files/1001/FileRecv/\xE6\x8A\xA5\xE5\x91\x8A.docx\n");
    std::vector<tovel::ManifestEntry> read;
    std::vector<tovel::ManifestLineError> errors;
    EXPECT_TRUE(tovel::ParseManifest(text, read, errors));
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].path, "Yvo_Data/1001/msg.db");
    EXPECT_EQ(read[0].sha256, kB);

    // The path helpers go both ways below the tool's folder only.
    std::string relative;
    // The tool folder matches regardless of case, backslashes become slashes, and the name becomes
    // UTF-8. ManifestFullPath rebuilds the path with the folder as given.
    EXPECT_TRUE(tovel::ManifestPath(L"C:\\Tool\\", L"c:\\tool\\Yvo_Files\\1001\\FileRecv\\报告.docx", relative));
    EXPECT_EQ(relative, "Yvo_Files/1001/FileRecv/\xE6\x8A\xA5\xE5\x91\x8A.docx");
    EXPECT_EQ(tovel::ManifestFullPath(L"C:\\Tool\\", relative), L"C:\\Tool\\Yvo_Files\\1001\\FileRecv\\报告.docx");
    EXPECT_FALSE(tovel::ManifestPath(L"C:\\Tool\\", L"C:\\Other\\a.txt", relative));
    // The folder itself has no relative path, so it is refused just like a path outside it.
    EXPECT_FALSE(tovel::ManifestPath(L"C:\\Tool\\", L"C:\\Tool\\", relative));
}

TEST(Manifest, MalformedLinesAreRejectedWithTheirNumbers) {
    struct Case {
        std::string line;
        bool good;
    };
    const Case cases[] = {
        {kA + "  Yvo_Data/1001/msg.db", true},
        {kA + " *Yvo_Data/1001/b.db", true},             // sha256sum's binary marker
        {kA + "  Yvo_Files/1001/a b  c.txt\r", true},    // spaces in names; CRLF line end
        {"", false},                                     // empty line
        {std::string(64, 'A') + "  Yvo_Data/x", false},  // upper-case digits
        {std::string(63, 'a') + "  Yvo_Data/x", false},  // digest too short
        {kA + " Yvo_Data/x", false},                     // one space
        {kA + "\tYvo_Data/x", false},                    // tab
        {kA + "  ", false},                              // no path
        {kA + "  /etc/passwd", false},                   // absolute
        {kA + "  C:/Windows/win.ini", false},            // drive
        {kA + "  Yvo_Data/../../secret", false},         // leaves the folder
        {kA + "  Yvo_Data//x", false},                   // empty segment
        {kA + "  Yvo_Data\\1001\\msg.db", false},        // backslashes
        {kA + "  Yvo_Data/\xC3\x28.txt", false},         // not UTF-8
        {kA + "  Yvo_Data/1001/msg.db", false},          // same path again
    };
    std::string text;
    for (const Case& c : cases) text += c.line + "\n";
    text.pop_back();  // the last line has no line feed and is still read
    std::vector<tovel::ManifestEntry> entries;
    std::vector<tovel::ManifestLineError> errors;
    // Parsing fails if any line is bad, but it still returns every good line plus one error per
    // bad line, in file order.
    EXPECT_FALSE(tovel::ParseManifest(text, entries, errors));
    size_t good = 0, reported = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].good) {
            ++good;
            continue;
        }
        ASSERT_LT(reported, errors.size()) << cases[i].line;
        // Errors count lines from 1, so case i is line i + 1.
        EXPECT_EQ(errors[reported].line, i + 1) << cases[i].line;
        EXPECT_FALSE(errors[reported].reason.empty());
        ++reported;
    }
    EXPECT_EQ(reported, errors.size());
    EXPECT_EQ(entries.size(), good);
    // The third good line keeps both inner spaces of its name and loses the trailing CR.
    EXPECT_EQ(entries[2].path, "Yvo_Files/1001/a b  c.txt");
}

TEST(Manifest, FilesReplaceTheOldOnesWholeAndLeaveNoTemporaryBehind) {
    ScratchFolder scratch;
    const std::wstring manifest = scratch / L"Yvo_Data\\backup.sha256";
    WriteBytes(manifest, "old and much longer than the new list, which must not keep its tail\n");
    unsigned long error = 0;
    // The old file is longer than the new list, so reading it back shows whether any tail is left.
    ASSERT_TRUE(tovel::WriteManifest(manifest, {{kA, "Yvo_Data/1/a.db"}}, error)) << error;
    EXPECT_EQ(ReadBytes(manifest), kA + "  Yvo_Data/1/a.db\n");
    std::vector<tovel::ManifestEntry> entries;
    std::vector<tovel::ManifestLineError> errors;
    ASSERT_TRUE(tovel::ReadManifestFile(manifest, entries, errors, error));
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_FALSE(tovel::ReadManifestFile(scratch / L"none.sha256", entries, errors, error));
    // A missing file fails with ERROR_FILE_NOT_FOUND in error.
    EXPECT_EQ(error, static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));

    tovel::BackupInfo info;
    info.time = L"20261216_101010";
    info.version = L"1.0.0";
    info.files = 2012;
    info.bytes = 314572800;
    info.unchanged = 1990;
    info.failed = 3;
    // A failure's path comes from outside: it cannot break a line or its fields.
    info.failures = {{L"C:\\收到\\a.txt", L"拒绝访问。"}, {L"x\nfailed=0\ty", L"line\r\nbreak"}, {L"", L""}};
    ASSERT_TRUE(tovel::WriteBackupInfo(scratch / L"Yvo_Data\\backup.info", info, error));
    tovel::BackupInfo back;
    ASSERT_TRUE(tovel::ParseBackupInfo(ReadBytes(scratch / L"Yvo_Data\\backup.info"), back, errors));
    EXPECT_EQ(back.failed, 3u);
    // The empty path and reason still count as a third failure.
    ASSERT_EQ(back.failures.size(), 3u);
    EXPECT_EQ(back.failures[0].path, L"C:\\收到\\a.txt");
    EXPECT_EQ(back.failures[0].reason, L"拒绝访问。");
    // Each line-break or tab character becomes one space, so "\r\n" gives the two spaces in "line
    // break".
    EXPECT_EQ(back.failures[1].path, L"x failed=0 y");
    EXPECT_EQ(back.failures[1].reason, L"line  break");
    // Formatting the raw info and the parsed info gives the same text, so formatting itself
    // replaces these characters.
    EXPECT_EQ(tovel::FormatBackupInfo(back), tovel::FormatBackupInfo(info));
    // Only the two written files remain: neither write leaves a temporary file behind.
    EXPECT_EQ(ListTree(scratch / L"Yvo_Data\\"), (std::vector<std::wstring>{L"backup.info", L"backup.sha256"}));

    // Cleared so that the count below covers this parse alone.
    errors.clear();
    EXPECT_FALSE(tovel::ParseBackupInfo("time=1\nfiles=-3\nno equals sign\n", back, errors));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].line, 2u);
    EXPECT_EQ(errors[1].line, 3u);
}

}  // namespace
