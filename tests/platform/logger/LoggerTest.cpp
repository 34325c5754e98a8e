// YvoLogger.dll loaded as the bootstrap loads it; its lines are observed
// through the log file.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/ClientInterfaces.h"
#include "base/Convert.h"
#include "base/Handles.h"
#include "base/PluginDll.h"

namespace {

// Builds a folder under the temp path for this process and test, and empties it first, so a
// leftover log from an earlier run cannot add lines to the file a test compares. For example,
// process 1234 and name "format" give "<temp>tovel-logger-1234-format\".
std::wstring TempFolder(const wchar_t* name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring folder =
        std::wstring(temp) + L"tovel-logger-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name + L"\\";
    std::filesystem::remove_all(std::filesystem::path(folder));
    std::filesystem::create_directories(std::filesystem::path(folder));
    return folder;
}

// Reads the whole file as raw bytes, then converts them from UTF-8, so the comparison sees exactly
// what the logger wrote, line feeds included.
std::wstring ReadUtf8(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return tovel::FromUtf8(text.str());
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test loads the DLL and creates a fresh logger through its factory with the logger
        // id; a failed load stops the test before m_logger is used.
        ASSERT_TRUE(m_dll.Load(L"YvoLogger.dll"));
        ASSERT_EQ(m_dll.YvoCreateInterface(YVO_IID_LOGGER, m_logger.PutVoid()), YVO_OK);
    }
    // Drops the test's reference to the logger while the DLL is still loaded.
    void TearDown() override { m_logger.Reset(); }
    C_PluginDll m_dll{YVO_IID_LOGGER, false};  // stays loaded: objects may outlive a test's record
    tovel::ComPtr<I_YVOLogger> m_logger;
};

TEST_F(LoggerTest, LabelAndLineFillTheHeadAndTheArgumentsTheRest) {
    const std::wstring folder = TempFolder(L"format");
    const std::wstring file = folder + L"engine.log";
    // The absolute path must be accepted before any line is written; all three formats and the
    // long line then go to this one file.
    ASSERT_TRUE(m_logger->SetLogFile(file.c_str()));
    struct Case {
        const wchar_t* format;
        const wchar_t* expected;
    };
    // Every format gets the same arguments: the narrow %S takes the function name, the next %d
    // takes 42, %s takes the wide text and the last %d takes 7. The third format has no conversion
    // for 7, which must simply be ignored. "%06d" turns 42 into "000042", "%5s" right-aligns the
    // two-character text in five columns, and "%-4d" gives "42  ".
    const Case cases[] = {
        {L"(%S L%06d) Query Interface [%s] failed! %d",
         L"(YvoQueryInterface L000042) Query Interface [\u6570\u636E] failed! 7\n"},
        {L"%%(%S L%06d)%% [%5s] %04d", L"%(YvoQueryInterface L000042)% [   \u6570\u636E] 0007\n"},
        {L"(%S L%-4d) %s", L"(YvoQueryInterface L42  ) \u6570\u636E\n"},
    };
    std::wstring expected;
    for (const Case& c : cases) {
        // The logger adds the line feed itself, which is why each expected line ends in "\n" while
        // no format does.
        m_logger->WriteFormat(c.format, "YvoQueryInterface", 42, L"\u6570\u636E", 7);
        expected += c.expected;
    }
    // A line longer than the limit is cut, and still ends with a line feed.
    const std::wstring longText(5000, L'x');
    m_logger->WriteFormat(L"(%S L%06d) %s", "F", 1, longText.c_str());
    // The limit applies before the line feed: the 12-character head plus 5000 x's is cut to 2048
    // characters, then "\n" is added.
    expected += (L"(F L000001) " + longText).substr(0, 2048) + L"\n";
    // Once the file is dropped, lines go to the debug output only.
    ASSERT_FALSE(m_logger->SetLogFile(nullptr));
    m_logger->WriteFormat(L"(%S L%06d) after", "F", 2);
    EXPECT_EQ(ReadUtf8(file), expected);
    std::filesystem::remove_all(std::filesystem::path(folder));
}

TEST_F(LoggerTest, RelativeLogFileLiesBelowTheLogsFolderAndIsAppended) {
    const std::wstring folder = TempFolder(L"relative");
    // Sets Yvo_Data for this process only, so "engine\\run.log" resolves to
    // "<folder>Yvo_Data\Logs\engine\run.log". The test creates neither Logs nor engine; the logger
    // has to create them.
    SetEnvironmentVariableW(L"Yvo_Data", (folder + L"Yvo_Data").c_str());
    const std::wstring file = folder + L"Yvo_Data\\Logs\\engine\\run.log";
    for (int i = 0; i < 2; ++i) {
        // Setting the same file a second time must append rather than truncate, so the line from
        // round 1 follows the line from round 0.
        ASSERT_TRUE(m_logger->SetLogFile(L"engine\\run.log"));
        m_logger->WriteFormat(L"(%S L%06d) start %d", "Run", 5, i);
    }
    m_logger->SetLogFile(nullptr);
    // Clearing the variable keeps later tests in this process from resolving relative names below
    // this temporary folder.
    SetEnvironmentVariableW(L"Yvo_Data", nullptr);
    EXPECT_EQ(ReadUtf8(file), L"(Run L000005) start 0\n(Run L000005) start 1\n");
    std::filesystem::remove_all(std::filesystem::path(folder));
}

TEST_F(LoggerTest, LinesFromManyThreadsStayWhole) {
    const std::wstring folder = TempFolder(L"threads");
    const std::wstring file = folder + L"threads.log";
    ASSERT_TRUE(m_logger->SetLogFile(file.c_str()));
    constexpr int kThreads = 4, kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread puts its own number into both the line field and the text, so all 1200 lines
        // are distinct; a torn or merged line would show up as a wrong count in the set.
        threads.emplace_back([this, t] {
            for (int i = 0; i < kLines; ++i)
                m_logger->WriteFormat(L"(%S L%06d) thread %d line %d %s", "Worker", t, t, i,
                                      L"\u4E2D\u6587\u6587\u672C padding padding padding");
        });
    }
    for (auto& th : threads) th.join();
    m_logger->SetLogFile(nullptr);

    std::wstringstream in(ReadUtf8(file));
    std::set<std::wstring> lines;
    std::wstring line;
    while (std::getline(in, line)) lines.insert(line);
    // After the count check, every 37th line of each thread (0, 37, ... 296, nine per thread) must
    // be present in its exact expected form.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; i += 37) {
            wchar_t expected[128];
            swprintf(expected, 128,
                     L"(Worker L%06d) thread %d line %d \u4E2D\u6587\u6587\u672C padding padding padding", t, t, i);
            EXPECT_EQ(lines.count(expected), 1u) << i;
        }
    std::filesystem::remove_all(std::filesystem::path(folder));
}

TEST_F(LoggerTest, StartsWithoutAHostAndIsAPlugin) {
    // This executable exports no host functions: the logger starts without a file.
    I_YVOUnknown* unknown = m_logger.Get();
    // The logger object is also a plug-in; its InitPlugin must succeed with no event manager and
    // no second argument.
    auto* plugin = dynamic_cast<I_YVOPlugin*>(unknown);
    ASSERT_NE(plugin, nullptr);
    EXPECT_TRUE(plugin->InitPlugin(nullptr, nullptr));
    tovel::ComPtr<I_YVOLogger> again;
    // Asking for its own id returns the same object. An id it does not serve gives a negative
    // result and clears the out pointer, which was preset to 1 so that the clearing can be seen.
    EXPECT_EQ(m_logger->QueryInterface(YVO_IID_LOGGER, again.PutVoid()), YVO_OK);
    EXPECT_EQ(again.Get(), m_logger.Get());
    void* pv = reinterpret_cast<void*>(1);
    EXPECT_LT(m_logger->QueryInterface(YVO_IID_EVENTMGR, &pv), 0);
    EXPECT_EQ(pv, nullptr);
}

}  // namespace
