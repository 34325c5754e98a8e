/*
 * Fuzzes the configuration reader. A thousand mutations of three seed texts are written to one
 * file, opened strictly and leniently, read along paths the seeds contain, and sometimes loaded as
 * a language file. Each run must end with a result code and leave the file's size and last-write
 * time as they were. At least one mutated file must still yield a root element.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <random>
#include <string>

#include "config/XmlConfiger.h"
#include "tests/support/ConfigTestSupport.h"

namespace {

// Three seeds, picked in turn by run % 3: a settings file with history items, a language file, and
// another settings shape with a comment and an escaped character.
const char* const kSeeds[] = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Tovel>\r\n  <Login login_url=\"https://a.example/\" zhang=\"17\" />\r\n"
    "  <History>\r\n    <Item id=\"1001\" ts=\"1700000000\"><![CDATA[0a1b2c]]></Item>\r\n"
    "    <Item id=\"1002\" ts=\"1700000001\"><![CDATA[ffee]]></Item>\r\n  </History>\r\n</Tovel>\r\n",
    "<LangRoot><Language Name=\"zh_CN\"><Item Id=\"0x10\" Value=\"&lt;&#x4E2D;&amp;\"/></Language></LangRoot>",
    "<Setting><Basic File_Path=\"D:\\files\"/><!-- note --><Other>text &gt; more</Other></Setting>",
};
// Characters the edits favour: XML markup, a NUL and some high bytes; sizeof - 1 leaves out only
// the terminator, so the embedded NUL can still be chosen.
const char kMarkup[] = "<>/=\"'&;![]-?#x\\\x00\xef\xbb\xbf\xff";

std::string Mutate(std::mt19937& random, std::string text) {
    // One to six edits per text; the loop stops early once the text is empty, because every edit
    // picks a position modulo its size.
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits && !text.empty(); ++e) {
        const size_t at = random() % text.size();
        switch (random() % 6) {
        case 0: text[at] = static_cast<char>(random()); break;
        case 1: text[at] = kMarkup[random() % (sizeof(kMarkup) - 1)]; break;
        case 2: text.erase(at, 1 + random() % 16); break;
        // Inserts a copy of up to 40 characters taken from elsewhere in the text; substr stops at
        // the end, so a start near the end copies less.
        case 3: text.insert(at, text.substr(random() % text.size(), 1 + random() % 40)); break;
        // Truncates at the chosen position, e.g. at 10 only the first ten bytes remain.
        case 4: text.resize(at); break;
        default: text.insert(at, 1, kMarkup[random() % (sizeof(kMarkup) - 1)]); break;
        }
    }
    return text;
}

// Rewrites the file in place (cheaper under Wine than replacing it).
void Overwrite(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    // SetEndOfFile cuts off whatever a longer earlier text left past the new end.
    SetEndOfFile(file);
    CloseHandle(file);
}

// Size and times of the file; the struct stays zeroed if the call fails.
WIN32_FILE_ATTRIBUTE_DATA Stamp(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return data;
}

// Mutated files through opens and the usual reads: every one ends with a
// result code and no crash or hang, and reading never rewrites the file.
TEST(ConfigFuzz, MutatedFilesOpenWithoutHarm) {
    testsupport::TempFolder dir;
    // The data root points into the temp folder for the whole run and is unset at the end.
    SetEnvironmentVariableW(L"Yvo_Data", (dir.path + L"Yvo_Data").c_str());
    const std::wstring file = dir / L"Fuzz.config";
    // A fixed seed gives the same thousand files on every run, so a failure can be replayed by its
    // run number.
    std::mt19937 random(20261216);
    constexpr int kRuns = 1000;
    int parsed = 0;
    for (int run = 0; run < kRuns; ++run) {
        const std::string bytes = Mutate(random, kSeeds[run % 3]);
        Overwrite(file, bytes);
        const WIN32_FILE_ATTRIBUTE_DATA before = Stamp(file);
        C_XmlConfiger store;
        // Every 50th run also goes through the unpacking of a non-XML file
        // (loading the archive library is what makes a run slow).
        store.SetPackedAllowed(run % 50 == 0);
        // Every fifth run also opens strictly, where only success or the unreadable code is
        // accepted.
        if (run % 5 == 0) {
            const YVORESULT strict = store.Open(file.c_str());
            ASSERT_TRUE(strict == 0 || strict == YVO_E_CONFIG_UNREADABLE) << run;
        }
        // The lenient open, with true as the third argument, must succeed on any bytes; a root
        // element found afterwards counts the file as parsed.
        ASSERT_EQ(store.Open(file.c_str(), nullptr, true), 0) << run;
        if (store.FindElement(nullptr, false)) ++parsed;
        wchar_t buffer[64] = {};
        store.GetAttributeStr(L"Tovel/Login", L"login_url", buffer, 64);
        store.GetAttributeInt(L"Tovel/History/Item[1]", L"id", 0);
        store.GetText(L"Tovel/History/Item[0]", buffer, 64);
        store.GetAttributeStr(L"/Basic", L"File_Path", buffer, 64);
        store.Close();
        if (run % 3 == 1) {
            C_XmlLang lang;
            lang.SetPackedAllowed(run % 50 == 1);
            (void)lang.Open(file.c_str(), L"zh_CN");
        }
        const WIN32_FILE_ATTRIBUTE_DATA after = Stamp(file);
        ASSERT_EQ(after.nFileSizeLow, before.nFileSizeLow) << run;
        ASSERT_EQ(CompareFileTime(&after.ftLastWriteTime, &before.ftLastWriteTime), 0) << run;
    }
    SetEnvironmentVariableW(L"Yvo_Data", nullptr);
    std::printf("[ fuzz ] %d mutated configuration files, %d with a root element\n", kRuns, parsed);
    EXPECT_GT(parsed, 0);
}

}  // namespace
