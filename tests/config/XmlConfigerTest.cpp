/*
 * Tests C_XmlConfiger, which loads an XML file into memory, addresses elements by slash or
 * backslash paths with optional indexes, and writes changes back when saved, closed or destroyed.
 * The tests cover round trips of text and attributes, the path rules, creation of missing
 * elements, and the buffer and number rules for reads. They also cover a redirect file that takes
 * writes and is read first, and how damaged or locked files are reported and kept. A store that
 * was only read leaves its file as it was.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include <tinyxml.h>

#include "config/XmlConfiger.h"
#include "tests/support/ConfigTestSupport.h"

using testsupport::Exists;
using testsupport::LogCapture;
using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;

namespace {

std::wstring Attr(C_XmlConfiger& store, const wchar_t* path, const wchar_t* name) {
    wchar_t buffer[256] = L"<none>";
    int n = store.GetAttributeStr(path, name, buffer, 256);
    return n < 0 ? L"<too long>" : std::wstring(buffer);
}

std::wstring Text(C_XmlConfiger& store, const wchar_t* path) {
    wchar_t buffer[256] = L"<none>";
    int n = store.GetText(path, buffer, 256);
    return n < 0 ? L"<too long>" : std::wstring(buffer);
}

class XmlConfiger : public ::testing::Test {
protected:
    TempFolder m_dir;
    std::wstring m_file = m_dir / L"Tovel.config";
};

TEST_F(XmlConfiger, WritesReadBackAfterReopening) {
    const std::wstring chinese = L"张三 \u00e9\U0001F600";
    const std::wstring markup = L"a<b>&\"c' \t\n";
    {
        C_XmlConfiger store;
        // With true as the third argument a file that does not exist yet can be opened; nothing is
        // written until the store is destroyed.
        ASSERT_EQ(store.Open(m_file.c_str(), nullptr, true), 0);
        EXPECT_FALSE(store.IsModified());
        EXPECT_TRUE(store.SetAttributeStr(L"Tovel/Login", L"user", chinese.c_str()));
        EXPECT_TRUE(store.SetAttributeStr(L"Tovel/Login", L"odd", markup.c_str()));
        EXPECT_TRUE(store.SetAttributeInt(L"Tovel/Login", L"neg", -42));
        // Setting Item[2] first creates Item[0] and Item[1] as empty fillers; Item[0] is then set
        // twice and keeps the last value.
        EXPECT_TRUE(store.SetText(L"Tovel/History/Item[2]", L"third"));
        EXPECT_TRUE(store.SetText(L"Tovel/History/Item[0]", L"first"));
        EXPECT_TRUE(store.SetText(L"Tovel/History/Item[0]", L"first again"));
        // Text is written as CDATA, yet a value holding the CDATA end marker still reads back
        // whole.
        EXPECT_TRUE(store.SetText(L"Tovel/Odd", L"x]]>y"));
        EXPECT_TRUE(store.SetText(L"Tovel/名字", chinese.c_str()));
        EXPECT_TRUE(store.IsModified());
        EXPECT_FALSE(Exists(m_file));
    }  // the destructor writes pending changes

    const std::string bytes = ReadBytes(m_file);
    EXPECT_NE(bytes.find("<![CDATA[first again]]>"), std::string::npos);
    // Saved lines end in CRLF.
    EXPECT_NE(bytes.find("\r\n"), std::string::npos);

    C_XmlConfiger store;
    ASSERT_EQ(store.Open(m_file.c_str()), 0);
    EXPECT_EQ(Attr(store, L"Tovel/Login", L"user"), chinese);
    EXPECT_EQ(Attr(store, L"Tovel/Login", L"odd"), markup);
    EXPECT_EQ(store.GetAttributeInt(L"Tovel/Login", L"neg", 0), -42);
    EXPECT_EQ(Text(store, L"Tovel/History/Item[0]"), L"first again");
    EXPECT_EQ(Text(store, L"Tovel/History/Item[1]"), L"<none>");  // created empty as a filler
    EXPECT_EQ(Text(store, L"Tovel/History/Item[2]"), L"third");
    EXPECT_EQ(Text(store, L"Tovel/Odd"), L"x]]>y");
    // A backslash path reaches the same element that was written with a slash.
    EXPECT_EQ(Text(store, L"Tovel\\名字"), chinese);
    EXPECT_FALSE(store.IsModified());
}

TEST_F(XmlConfiger, AddressesElementsByPath) {
    WriteBytes(m_file,
               "<Tovel k=\"root\"><Login k=\"login\"><Deep k=\"deep\"/></Login><B k=\"b0\"/><X k=\"x\"/>"
               "<B k=\"b1\"/></Tovel>");
    C_XmlConfiger store;
    ASSERT_EQ(store.Open(m_file.c_str()), 0);
    // An empty path or the root's name selects the root, and a leading slash starts below an
    // unnamed root. A missing, negative or empty index means the first match, and an index alone
    // counts children of any name: Tovel/[2] is X, after Login and B, and /[4] is past the four
    // children. Empty segments, a trailing slash, a wrong case or an unknown name find nothing.
    struct Case {
        const wchar_t* path;
        const wchar_t* expected;
    } cases[] = {
        {L"Tovel", L"root"},
        {L"", L"root"},
        {L"/", L"<none>"},
        {L"Tovel/Login", L"login"},
        {L"/Login", L"login"},
        {L"Tovel\\Login\\Deep", L"deep"},
        {L"Tovel\\Login/Deep", L"deep"},  // "/" cuts once no "\" is left
        {L"Tovel/B", L"b0"},
        {L"Tovel/B[0]", L"b0"},
        {L"Tovel/B[1]", L"b1"},
        {L"Tovel/B[2]", L"<none>"},
        {L"Tovel/B[-3]", L"b0"},
        {L"Tovel/B[]", L"b0"},
        {L"Tovel/[2]", L"x"},
        {L"/[4]", L"<none>"},
        {L"Tovel//Login", L"<none>"},
        {L"Tovel/Login/", L"<none>"},
        {L"tovel/Login", L"<none>"},
        {L"Tovel/Missing", L"<none>"},
    };
    for (const Case& c : cases) EXPECT_EQ(Attr(store, c.path, L"k"), c.expected) << c.path;

    LogCapture log;
    EXPECT_EQ(Attr(store, L"Other/Login", L"k"), L"<none>");
    // A root name mismatch logs exactly one line, opening with the method's name and ending in a
    // newline.
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].find(L"ROOT element('Tovel' <> 'Other') error of file '" + m_file + L"'"),
              std::wstring::npos);
    EXPECT_EQ(log.Lines()[0].find(L"[C_XmlConfiger::_GetElementByPath L"), 0u);
    EXPECT_EQ(log.Lines()[0].back(), L'\n');
    log.Clear();
    // An index past the matches fails silently, while an unknown name is logged.
    EXPECT_EQ(Attr(store, L"Tovel/B[5]", L"k"), L"<none>");
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(Attr(store, L"Tovel/Nope", L"k"), L"<none>");
    EXPECT_TRUE(log.Has(L"Not found element 'Nope'"));
    EXPECT_FALSE(store.IsModified());
}

TEST_F(XmlConfiger, CreatesMissingElements) {
    WriteBytes(m_file, "<Tovel><B k=\"b0\"/></Tovel>");
    C_XmlConfiger store;
    ASSERT_EQ(store.Open(m_file.c_str()), 0);
    // Creating B[2] when only B[0] exists also adds B[1], so afterwards B[1] is found and B[3] is
    // not.
    TiXmlElement* appended = store.FindElement(L"Tovel/B[2]", true);
    ASSERT_NE(appended, nullptr);
    EXPECT_TRUE(store.IsModified());
    EXPECT_EQ(store.FindElement(L"Tovel/B[2]", false), appended);
    EXPECT_NE(store.FindElement(L"Tovel/B[1]", false), nullptr);
    EXPECT_EQ(store.FindElement(L"Tovel/B[3]", false), nullptr);
    // An index alone has no name to create; nor have empty segments.
    EXPECT_EQ(store.FindElement(L"Tovel/[7]", true), nullptr);
    EXPECT_EQ(store.FindElement(L"Tovel//A", true), nullptr);
    // Names that cannot be read back are refused rather than written.
    EXPECT_EQ(store.FindElement(L"Tovel/a b", true), nullptr);
    EXPECT_FALSE(store.SetAttributeStr(L"Tovel", L"user@example.com", L"1"));
    EXPECT_FALSE(store.SetAttributeStr(L"Tovel", L"1abc", L"1"));
    EXPECT_TRUE(store.SetAttributeStr(L"Tovel", L"zhang.san-1", L"1"));
    EXPECT_TRUE(store.SetAttributeStr(L"Tovel", L"张三", L"1"));
    EXPECT_TRUE(store.Close());

    C_XmlConfiger again;
    ASSERT_EQ(again.Open(m_file.c_str()), 0);  // still parses
    EXPECT_EQ(Attr(again, L"Tovel", L"张三"), L"1");
    // Removing B[0] shifts the others down: two of the three B elements remain, as B[0] and B[1],
    // so B[2] is gone.
    EXPECT_TRUE(again.RemoveElement(L"Tovel/B[0]"));
    EXPECT_FALSE(again.IsModified());  // removal alone does not mark the store
    EXPECT_FALSE(again.RemoveElement(L"Tovel/Gone"));
    EXPECT_NE(again.FindElement(L"Tovel/B[1]", false), nullptr);
    EXPECT_EQ(again.FindElement(L"Tovel/B[2]", false), nullptr);
}

TEST_F(XmlConfiger, CreatesRootOnEmptyDocumentAndWritesOnClose) {
    C_XmlConfiger store;
    ASSERT_EQ(store.Open(m_file.c_str(), nullptr, true), 0);
    // On an empty document a path that begins with a slash gives no root name, so nothing can be
    // created; naming Tovel creates the root and Login below it.
    EXPECT_EQ(store.FindElement(L"/Login", true), nullptr);  // no root name to create
    ASSERT_NE(store.FindElement(L"Tovel/Login", true), nullptr);
    EXPECT_TRUE(store.IsModified());
    EXPECT_TRUE(store.Close());
    // Close saves the pending change and leaves the store closed.
    EXPECT_FALSE(store.IsOpen());
    const std::string bytes = ReadBytes(m_file);
    EXPECT_NE(bytes.find("<Tovel>"), std::string::npos);
    EXPECT_NE(bytes.find("<Login />"), std::string::npos);
}

TEST_F(XmlConfiger, ReadsFollowTheBufferAndNumberRules) {
    WriteBytes(m_file,
               "<R><E four=\"abcd\" empty=\"\" oct=\"010\" hex=\"0x10\" dec=\"12ab\" big=\"4294967295\">"
               "text</E></R>");
    C_XmlConfiger store;
    EXPECT_EQ(store.GetAttributeInt(L"R/E", L"dec", 7), 0);  // closed store: 0, not the default
    ASSERT_EQ(store.Open(m_file.c_str()), 0);

    wchar_t small[4] = {L'x', L'y', L'z', L'\0'};
    // Four characters need five places with the terminator; with only four the call returns minus
    // that need, -5, and leaves the buffer untouched.
    EXPECT_EQ(store.GetAttributeStr(L"R/E", L"four", small, 4), -5);
    EXPECT_EQ(std::wstring(small), L"xyz");
    wchar_t fits[5] = {};
    EXPECT_EQ(store.GetAttributeStr(L"R/E", L"four", fits, 5), 4);
    EXPECT_EQ(std::wstring(fits), L"abcd");
    wchar_t prefilled[16] = L"default";
    // A missing attribute leaves the prefilled text in place and returns its length, 7 for
    // default.
    EXPECT_EQ(store.GetAttributeStr(L"R/E", L"missing", prefilled, 16), 7);
    EXPECT_EQ(store.GetAttributeStr(L"R/E", L"empty", prefilled, 16), 0);  // empty counts as found
    EXPECT_EQ(std::wstring(prefilled), L"");
    // A null path returns 0.
    EXPECT_EQ(store.GetAttributeStr(nullptr, L"four", fits, 5), 0);
    EXPECT_EQ(store.GetText(L"R/E", small, 4), -5);
    EXPECT_EQ(store.GetText(L"R/E", fits, 5), 4);

    struct Case {
        const wchar_t* name;
        int expected;
    } cases[] = {{L"oct", 8}, {L"hex", 16}, {L"dec", 12}, {L"big", -1}, {L"missing", 77}};
    for (const Case& c : cases) EXPECT_EQ(store.GetAttributeInt(L"R/E", c.name, 77), c.expected) << c.name;
}

// Values are UTF-8 whatever the file declares, with or without a byte order mark.
TEST_F(XmlConfiger, ReadsUtf8WhateverTheDeclarationSays) {
    WriteBytes(m_file,
               "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<R a=\"\xe5\xbc\xa0\xe4\xb8\x89\"/>");
    C_XmlConfiger store;
    ASSERT_EQ(store.Open(m_file.c_str()), 0);
    EXPECT_EQ(Attr(store, L"R", L"a"), L"张三");
}

TEST_F(XmlConfiger, RedirectTakesWritesAndIsReadFirst) {
    const std::wstring redirect = m_dir / L"User.config";
    const std::string mainBytes = "<App><E a=\"main\" b=\"main\"/></App>";
    WriteBytes(m_file, mainBytes);
    WriteBytes(redirect, "<App><E a=\"redirect\"/></App>");
    {
        C_XmlConfiger store;
        ASSERT_EQ(store.Open(m_file.c_str(), redirect.c_str()), 0);
        EXPECT_TRUE(store.IsRedirected());
        EXPECT_EQ(Attr(store, L"App/E", L"a"), L"redirect");
        EXPECT_EQ(Attr(store, L"App/E", L"b"), L"main");  // falls back to the main file
        wchar_t buffer[16] = {};
        // A final false skips the redirect, so a gives the main file's value, 4 characters long.
        EXPECT_EQ(store.GetAttributeStr(L"App/E", L"a", buffer, 16, false), 4);
        EXPECT_EQ(std::wstring(buffer), L"main");
        EXPECT_TRUE(store.SetAttributeStr(L"App/E", L"c", L"new"));
    }
    // The write went to the redirect only; the main file keeps its bytes.
    EXPECT_EQ(ReadBytes(m_file), mainBytes);
    EXPECT_NE(ReadBytes(redirect).find("c=\"new\""), std::string::npos);

    // A missing redirect file still redirects, into an empty document.
    const std::wstring fresh = m_dir / L"Fresh.config";
    C_XmlConfiger store;
    ASSERT_EQ(store.Open(m_file.c_str(), fresh.c_str()), 0);
    EXPECT_EQ(Attr(store, L"App/E", L"c"), L"<none>");
    EXPECT_TRUE(store.SetAttributeInt(L"App/E", L"d", 5));
    // Save creates the redirect file, which did not exist before.
    EXPECT_TRUE(store.Save());
    EXPECT_NE(ReadBytes(fresh).find("d=\"5\""), std::string::npos);
    EXPECT_EQ(ReadBytes(m_file), mainBytes);
}

TEST_F(XmlConfiger, OpenReportsBadFilesWithCodesAndLogLines) {
    LogCapture log;
    C_XmlConfiger store;
    // Null and empty names are both invalid arguments; a missing file has its own code and leaves
    // the store closed.
    EXPECT_EQ(store.Open(nullptr), YVO_E_INVALIDARG);
    EXPECT_EQ(store.Open(L""), YVO_E_INVALIDARG);
    EXPECT_TRUE(log.Has(L"Invalid config file"));
    EXPECT_EQ(store.Open(m_file.c_str()), YVO_E_CONFIG_NOT_EXIST);
    EXPECT_TRUE(log.Has(L"Config file '" + m_file + L"' not exist"));
    EXPECT_FALSE(store.IsOpen());

    WriteBytes(m_file, "<Tovel>\n  <Login a=\"1\">\n</Tovel>");
    EXPECT_EQ(store.Open(m_file.c_str()), YVO_E_CONFIG_UNREADABLE);
    EXPECT_TRUE(log.Has(L"Open config file '" + m_file + L"' failed! Err:"));
    EXPECT_FALSE(store.IsOpen());
    // A file that fails the strict open is accepted by the lenient one, which logs success.
    EXPECT_EQ(store.Open(m_file.c_str(), nullptr, true), 0);
    EXPECT_TRUE(store.IsOpen());
    EXPECT_TRUE(log.Has(L"Open config file '" + m_file + L"' succeeded!"));
}

// Damaged files of every kind: a result code, never a crash, and the file is
// not replaced by a store that only read it.
TEST_F(XmlConfiger, DamagedFilesAreReportedAndKept) {
    // Empty, unclosed, binary, invalid UTF-8 after a declaration, and 17 MiB.
    const std::string cases[] = {
        "",
        "<Tovel><Login a=\"1\"/>",
        std::string("\x00\x01\xff\xfePK\x03\x04garbage", 14),
        "\xef\xbb\xbf<?xml version=\"1.0\"?><Tovel a=\"\xff\xfe\"><",
        std::string(17 * 1024 * 1024, '<'),  // over the size limit
    };
    for (const std::string& bytes : cases) {
        WriteBytes(m_file, bytes);
        LogCapture log;
        {
            C_XmlConfiger store;
            EXPECT_EQ(store.Open(m_file.c_str()), YVO_E_CONFIG_UNREADABLE) << bytes.size();
            EXPECT_TRUE(log.Has(L"failed! Err:")) << bytes.size();
            // The lenient open and a read both succeed; since nothing changed, leaving the block
            // writes nothing and the bytes compare equal.
            ASSERT_EQ(store.Open(m_file.c_str(), nullptr, true), 0);
            wchar_t buffer[8] = L"dflt";
            store.GetAttributeStr(L"Tovel/Login", L"a", buffer, 8);
        }
        EXPECT_TRUE(ReadBytes(m_file) == bytes) << bytes.size();
    }

    // A write into a damaged file replaces it, but the damaged one is kept aside.
    const std::string damaged = "<Tovel><History><Item id=\"1\"";
    WriteBytes(m_file, damaged);
    {
        C_XmlConfiger store;
        ASSERT_EQ(store.Open(m_file.c_str(), nullptr, true), 0);
        EXPECT_TRUE(store.SetAttributeStr(L"Tovel/Login", L"a", L"1"));
    }
    // A write that replaces the damaged file first keeps its bytes in a .bad copy beside it.
    EXPECT_EQ(ReadBytes(m_file + L".bad"), damaged);
    C_XmlConfiger store;
    EXPECT_EQ(store.Open(m_file.c_str()), 0);
    EXPECT_EQ(Attr(store, L"Tovel/Login", L"a"), L"1");
}

TEST_F(XmlConfiger, FailedSaveLeavesThePreviousFile) {
    const std::string previous = "<Tovel><Login a=\"old\"/></Tovel>";
    WriteBytes(m_file, previous);
    C_XmlConfiger store;
    ASSERT_EQ(store.Open(m_file.c_str()), 0);
    ASSERT_TRUE(store.SetAttributeStr(L"Tovel/Login", L"a", L"new"));
    // Another process holds the file and it cannot be replaced: the save
    // fails and the old content stays whole.
    HANDLE held = CreateFileW(m_file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(store.Save());
    EXPECT_FALSE(store.IsModified());  // not retried by Close
    CloseHandle(held);
    EXPECT_EQ(ReadBytes(m_file), previous);

    // A save into a folder that does not exist fails without a trace.
    const std::wstring nowhere = m_dir / L"missing\\Tovel.config";
    // SetModified forces the next Save to write even though nothing has changed since.
    store.SetModified(true);
    EXPECT_FALSE(store.Save(nowhere.c_str()));

    // A successful save leaves no temporary file beside the target.
    store.SetModified(true);
    EXPECT_TRUE(store.Save());
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((m_dir.path + L"*").c_str(), &data);
    // Counts the entries in the temp folder that are not folders; Tovel.config must be the only
    // one.
    int files = 0;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++files;
    } while (FindNextFileW(find, &data));
    FindClose(find);
    EXPECT_EQ(files, 1);
    EXPECT_NE(ReadBytes(m_file).find("a=\"new\""), std::string::npos);
}

}  // namespace
