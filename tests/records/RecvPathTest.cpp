#include <gtest/gtest.h>

#include "records/RecvPath.h"

namespace {

const std::wstring kFolder = L"D:\\Tool\\Yvo_Files\\1001\\";

TEST(MapRecvPath, MapsTheYvoFilesTailOrFallsBackToFileRecv) {
    struct Case {
        const wchar_t* oldPath;
        const wchar_t* filesFolder;
        const wchar_t* expected;
    } cases[] = {
        // The tail from "Yvo_Files" on replaces the copy's own from its "Yvo_Files" on.
        {L"C:\\Users\\u\\Documents\\Yvo_Files\\1001\\FileRecv\\a.doc", kFolder.c_str(),
         L"D:\\Tool\\Yvo_Files\\1001\\FileRecv\\a.doc"},
        {L"E:\\Files\\Yvo_Files\\1001\\Sub\\b c.txt", kFolder.c_str(), L"D:\\Tool\\Yvo_Files\\1001\\Sub\\b c.txt"},
        // Only the first occurrence counts, and the match is case-sensitive.
        {L"C:\\Yvo_Files\\1001\\Yvo_Files\\x.txt", kFolder.c_str(), L"D:\\Tool\\Yvo_Files\\1001\\Yvo_Files\\x.txt"},
        {L"C:\\yvo_files\\1001\\x.txt", kFolder.c_str(), L"D:\\Tool\\Yvo_Files\\1001\\FileRecv\\x.txt"},
        // A files folder without "Yvo_Files" takes the whole tail.
        {L"C:\\A\\Yvo_Files\\1001\\x.txt", L"D:\\Copy\\", L"D:\\Copy\\Yvo_Files\\1001\\x.txt"},
        // No "Yvo_Files", or at position 0: the file name goes to FileRecv ("\" or "/").
        {L"C:\\Downloads\\report.pdf", kFolder.c_str(), L"D:\\Tool\\Yvo_Files\\1001\\FileRecv\\report.pdf"},
        {L"C:/Downloads/报告 1.pdf", kFolder.c_str(), L"D:\\Tool\\Yvo_Files\\1001\\FileRecv\\报告 1.pdf"},
        {L"Yvo_Files\\1001\\x.txt", kFolder.c_str(), L"D:\\Tool\\Yvo_Files\\1001\\FileRecv\\x.txt"},
        {L"plain.txt", kFolder.c_str(), L"D:\\Tool\\Yvo_Files\\1001\\FileRecv\\plain.txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(MapRecvPath(c.oldPath, c.filesFolder), c.expected) << c.oldPath;
}

TEST(MapRecvPath, MappedPathsLeavingTheFilesFolderAreRefused) {
    struct Case {
        const wchar_t* oldPath;
        bool safe;
    } cases[] = {
        {L"C:\\Users\\u\\Yvo_Files\\1001\\FileRecv\\a.doc", true},
        {L"C:\\Users\\u\\Yvo_Files\\2002\\FileRecv\\a.doc", true},  // another user's folder, still inside Yvo_Files
        {L"C:\\x\\report.", true},                                  // trailing dot: an odd but plain name
        {L"C:\\x\\Yvo_Files\\1001\\..\\..\\..\\Windows\\evil.dll", false},
        {L"C:\\x\\Yvo_Files\\..\\evil.txt", false},
        {L"C:\\x\\Yvo_Files/1001/../../evil.txt", false},
        {L"C:\\x\\Yvo_Files\\1001\\. .\\a.txt", false},
        {L"C:\\x\\Yvo_Files\\\\a.txt", false},           // empty segment
        {L"C:\\x\\Yvo_Files\\1001\\C:evil.txt", false},  // drive-relative / stream colon
        {L"C:\\x\\Yvo_Files_old\\1001\\a.txt", false},   // a sibling folder of the copy
        {L"C:\\x\\Yvo_Files\\1001\\NUL", false},
        {L"C:\\x\\Yvo_Files\\1001\\com1.txt", false},
        {L"C:\\x\\Yvo_Files\\1001\\Con .log", false},
        {L"C:\\x\\Yvo_Files\\1001\\a?b.txt", false},
        {L"C:\\x\\..", false},  // FileRecv branch with a ".." name
        {L"C:\\x\\aux", false},
        {L"C:\\x\\console.txt", true},
    };
    for (const Case& c : cases) {
        std::wstring reason;
        EXPECT_EQ(IsSafeMappedPath(MapRecvPath(c.oldPath, kFolder), kFolder, reason), c.safe)
            << c.oldPath << " -> " << MapRecvPath(c.oldPath, kFolder) << " " << reason;
        if (!c.safe) {
            EXPECT_FALSE(reason.empty());
        }
    }
}

}  // namespace
