/*
 * Tests the user history kept in the executable's Tovel.config. SaveHistory adds or replaces one
 * enciphered item per id under Tovel/History, and LoadHistory reads the items back as a list
 * sorted by id. Each test writes through SaveHistory or directly through C_XmlConfiger, then
 * checks the loaded list and the raw XML. The cases cover tampered, duplicated, gapped, foreign
 * and randomly mutated items.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "backup/HexCipher.h"
#include "backup/History.h"
#include "config/XmlConfiger.h"
#include "tests/support/ConfigTestSupport.h"

using testsupport::ReadBytes;
using testsupport::WriteBytes;

namespace {

// Builds a record with FillUserRecord, then copies at most kUserFolderUnits - 1 units of the
// receive folder into it.
UserRecord MakeRecord(uint32_t id, uint32_t ts, const wchar_t* name, const wchar_t* folder = L"") {
    UserRecord record;
    FillUserRecord(record, id, 1, name, nullptr, ts);
    wcsncpy(record.szRecvFolder, folder, kUserFolderUnits - 1);
    return record;
}

// Compares every byte of the struct, including padding and unused buffer tails, so a load must
// return exactly what was saved.
bool Same(const UserRecord& a, const UserRecord& b) { return memcmp(&a, &b, sizeof(UserRecord)) == 0; }

// Every test starts without "$(Exe)Tovel.config" and puts the original back.
class History : public ::testing::Test {
protected:
    std::wstring m_file = testsupport::ExeFolder() + L"Tovel.config";
    testsupport::FileRestorer m_restore{m_file};

    // Probes Item[0], Item[1] and so on until the first missing one, so a gap hides every later
    // item. Returns -1 if the file cannot be opened.
    int ItemCount() {
        C_XmlConfiger store;
        if (store.Open(m_file.c_str()) != 0) return -1;
        int n = 0;
        while (store.FindElement((L"Tovel/History/Item[" + std::to_wstring(n) + L"]").c_str(), false)) ++n;
        return n;
    }
};

TEST_F(History, SavedRecordsLoadBackSortedById) {
    std::vector<UserRecord> list;
    EXPECT_FALSE(LoadHistory(list));  // no settings file yet

    // Saved out of id order. The third record has an id and timestamp above INT_MAX, which checks
    // both the sort and the unsigned values in the attributes.
    const UserRecord records[] = {MakeRecord(1003, 1700000300, L"wang"), MakeRecord(1001, 1700000100, L"zhang"),
                                  MakeRecord(3000000000u, 4000000000u, L"长名字")};
    for (const UserRecord& r : records) ASSERT_TRUE(SaveHistory(r));

    // Ascending id: 1001 (records[1]), 1003 (records[0]), 3000000000 (records[2]).
    ASSERT_TRUE(LoadHistory(list));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(Same(list[0], records[1]));
    EXPECT_TRUE(Same(list[1], records[0]));
    EXPECT_TRUE(Same(list[2], records[2]));

    C_XmlConfiger store;
    ASSERT_EQ(store.Open(m_file.c_str()), 0);
    wchar_t text[2048] = {};
    // The item text is 1600 characters of lowercase hex, not the raw record. GetText returns that
    // length.
    EXPECT_EQ(store.GetText(L"Tovel/History/Item[0]", text, 2048), 1600);
    EXPECT_EQ(std::wstring(text).find_first_not_of(L"0123456789abcdef"), std::wstring::npos);
    wchar_t id[16] = {};
    store.GetAttributeStr(L"Tovel/History/Item[2]", L"id", id, 16);
    EXPECT_STREQ(id, L"3000000000");
    // Compared as uint32_t so that a timestamp above INT_MAX checks the full unsigned value.
    EXPECT_EQ(static_cast<uint32_t>(store.GetAttributeInt(L"Tovel/History/Item[2]", L"ts", 0)), 4000000000u);
}

TEST_F(History, SavingAKnownIdReplacesItsItem) {
    ASSERT_TRUE(SaveHistory(MakeRecord(1001, 1700000100, L"zhang")));
    ASSERT_TRUE(SaveHistory(MakeRecord(1002, 1700000200, L"li")));
    // Same id with a newer timestamp and a receive folder: the item is replaced, not appended, so
    // the count stays 2.
    const UserRecord newer = MakeRecord(1001, 1700009999, L"zhang", L"D:\\Files\\Yvo_Files\\1001\\");
    ASSERT_TRUE(SaveHistory(newer));
    EXPECT_EQ(ItemCount(), 2);
    std::vector<UserRecord> list;
    ASSERT_TRUE(LoadHistory(list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(Same(list[0], newer));
}

TEST_F(History, TamperedItemsAreSkippedAndDroppedOnTheNextSave) {
    ASSERT_TRUE(SaveHistory(MakeRecord(1001, 1700000100, L"zhang")));
    ASSERT_TRUE(SaveHistory(MakeRecord(1002, 1700000200, L"li")));
    {
        C_XmlConfiger store;
        ASSERT_EQ(store.Open(m_file.c_str()), 0);
        // Only ts changes, but the record key comes from id and ts, so the stored text no longer
        // matches.
        ASSERT_TRUE(store.SetAttributeInt(L"Tovel/History/Item[0]", L"ts", 1700000101));
    }
    std::vector<UserRecord> list;
    ASSERT_TRUE(LoadHistory(list));
    // Item[0] (id 1001) is skipped without failing the load.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].dwUserId, 1002u);

    // The next save drops the tampered item: 1002 plus the new 1003 make two items, not three.
    ASSERT_TRUE(SaveHistory(MakeRecord(1003, 1700000300, L"wang")));
    EXPECT_EQ(ItemCount(), 2);
}

TEST_F(History, ReadingStopsAtAGapAndMergesDuplicateIds) {
    ASSERT_TRUE(SaveHistory(MakeRecord(1001, 1700000100, L"zhang")));
    ASSERT_TRUE(SaveHistory(MakeRecord(1002, 1700000200, L"li")));
    std::string bytes = ReadBytes(m_file);
    // Splits the file into the text before the first item, each item with its trailing whitespace,
    // and the rest from </History> on.
    const size_t first = bytes.find("<Item");
    const size_t second = bytes.find("<Item", first + 1);
    const size_t end = bytes.find("</History>");
    const std::string item0 = bytes.substr(first, second - first);
    const std::string item1 = bytes.substr(second, end - second);

    // The same id twice, then a gap (an item without id), then another record.
    WriteBytes(m_file, bytes.substr(0, first) + item0 + item0 + "<Item/>" + item1 + bytes.substr(end));
    std::vector<UserRecord> list;
    // The two copies of 1001 merge into one record, and the id-less <Item/> ends the read, so 1002
    // is never loaded.
    ASSERT_TRUE(LoadHistory(list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].dwUserId, 1001u);
}

TEST_F(History, RefusesRecordsWithoutIdAndForeignFiles) {
    // Both a zero-initialised record and a record with ts 0 are refused before any file is
    // written.
    EXPECT_FALSE(SaveHistory(UserRecord{}));
    EXPECT_FALSE(SaveHistory(MakeRecord(1001, 0, L"zhang")));
    EXPECT_FALSE(testsupport::Exists(m_file));

    const std::string foreign = "<Other><History/></Other>";
    WriteBytes(m_file, foreign);
    // A file whose root is not Tovel is left byte for byte as it was.
    EXPECT_FALSE(SaveHistory(MakeRecord(1001, 1700000100, L"zhang")));
    EXPECT_EQ(ReadBytes(m_file), foreign);
}

// Hand-edited and damaged histories: a few dozen files, each with a hundred
// mutated items, go through LoadHistory. Only id and ts are bound to the
// record, so what comes back must carry the id and ts of an original.
TEST_F(History, MutatedItemsLoadWithoutHarm) {
    std::vector<UserRecord> originals;
    {
        C_XmlConfiger store;
        ASSERT_EQ(store.Open(m_file.c_str(), nullptr, true), 0);
        for (uint32_t n = 0; n < 100; ++n) {
            originals.push_back(MakeRecord((n + 1) * 7919, 1700000000 + n, L"user"));
            // The raw record bytes are enciphered in place with a key from their id and ts. Each
            // resulting char is then widened to one wchar_t for SetText.
            std::string text(reinterpret_cast<const char*>(&originals.back()), sizeof(UserRecord));
            ASSERT_TRUE(
                HexCipher(text, true, MakeRecordKey(originals.back().dwUserId, originals.back().dwTime).data()));
            const std::wstring path = L"Tovel/History/Item[" + std::to_wstring(n) + L"]";
            store.SetAttributeInt(path.c_str(), L"id", static_cast<int>(originals.back().dwUserId));
            store.SetAttributeInt(path.c_str(), L"ts", static_cast<int>(originals.back().dwTime));
            store.SetText(path.c_str(), std::wstring(text.begin(), text.end()).c_str());
        }
    }
    std::vector<UserRecord> list;
    ASSERT_TRUE(LoadHistory(list));
    // All 100 items must load before any mutation, otherwise the loop below would prove nothing.
    ASSERT_EQ(list.size(), 100u);

    const std::string pristine = ReadBytes(m_file);
    std::mt19937 random(4242);
    const char alphabet[] = "0123456789abcdefABCDEF\"<>&;x -]";
    int items = 0, loaded = 0;
    for (int file = 0; file < 30; ++file) {
        std::string bytes = pristine;
        // Mutate inside item texts and attributes, keeping the markup around them.
        size_t at = bytes.find("<Item");
        while (at != std::string::npos) {
            const size_t next = bytes.find("<Item", at + 1);
            const size_t stop = next == std::string::npos ? bytes.find("</History>") : next;
            const size_t edits = random() % 4;
            for (size_t e = 0; e < edits; ++e) {
                // Positions run from at + 6 to stop - 15. This skips the six characters of "<Item
                // " and the last 14 of each item, so the closing markup survives.
                const size_t pos = at + 6 + random() % (stop - at - 20);
                // sizeof(alphabet) - 1 leaves out the terminating NUL, leaving 31 characters to
                // draw from.
                bytes[pos] = alphabet[random() % (sizeof(alphabet) - 1)];
            }
            ++items;
            at = next;
        }
        WriteBytes(m_file, bytes);
        // The result is deliberately not checked: a damaged file may fail to load, but whatever
        // the list holds must match an original's id and ts.
        LoadHistory(list);
        for (const UserRecord& r : list) {
            bool known = false;
            for (const UserRecord& o : originals) known = known || (r.dwUserId == o.dwUserId && r.dwTime == o.dwTime);
            ASSERT_TRUE(known);
        }
        loaded += static_cast<int>(list.size());
    }
    std::printf("[ fuzz ] %d mutated history items, %d loaded\n", items, loaded);
    // Some mutated items must still load, so the check above ran on real records.
    EXPECT_GT(loaded, 0);
}

}  // namespace
