/*
 * Checks the log line format through LogCapture: the label-and-line prefix, wide %s and narrow %S
 * arguments, and the cut of overlong lines. The captured line carries the trailing line feed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Log.h"
#include "base/LogCapture.h"

namespace {

TEST(Log, FormatsLabelLineAndWideAndNarrowArguments) {
    tovel::LogCapture cap;
    YVO_LOG_AT("C_XmlConfiger::Open", L"Open config file \"%s\" failed! %S", L"a.xml", "why");
    ASSERT_EQ(cap.Lines().size(), 1u);
    const std::wstring line = cap.Lines()[0];
    EXPECT_EQ(line.rfind(L"[C_XmlConfiger::Open L00", 0), 0u) << line;
    EXPECT_NE(line.find(L"] Open config file \"a.xml\" failed! why\n"), std::wstring::npos) << line;
}

// With 5000 characters of input, the captured line, prefix included, is kLogMaxChars characters
// followed by the line feed.
TEST(Log, LongLinesAreCutAt2048AndStillEndWithLineFeed) {
    tovel::LogCapture cap;
    std::wstring big(5000, L'x');
    YVO_LOG(L"%s", big.c_str());
    ASSERT_EQ(cap.Lines().size(), 1u);
    EXPECT_EQ(cap.Lines()[0].size(), tovel::kLogMaxChars + 1);
    EXPECT_EQ(cap.Lines()[0].back(), L'\n');
}

}  // namespace
