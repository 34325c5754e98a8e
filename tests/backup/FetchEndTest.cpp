// The end state of a backup run: what the window says and whether the backup
// goes into the history, from what the job reported.
#include <gtest/gtest.h>

#include <string>

#include "backup/FetchEnd.h"

namespace {

// Builds a result with the given manifest flag and abort reason, plus `failures` entries whose
// paths run "a\0", "a\1" and so on, all sharing one reason and an empty item.
FetchResult Result(bool manifest, size_t failures, const wchar_t* abortReason = L"") {
    FetchResult result;
    result.manifestWritten = manifest;
    result.abortReason = abortReason;
    for (size_t i = 0; i < failures; ++i) result.failures.push_back({L"a\\" + std::to_wstring(i), L"拒绝访问", {}});
    return result;
}

bool Has(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

TEST(FetchEnd, EachResultHasItsOwnEndState) {
    FetchResult noSpace;
    noSpace.notEnoughSpace = true;
    // Needs 3 MiB but has 1 MiB free; no manifest and no failures are set.
    noSpace.bytesNeeded = 3u << 20;
    noSpace.bytesFree = 1u << 20;
    FetchResult cancelled = Result(false, 0);
    cancelled.cancelled = true;
    // A job that stopped early also lists its reason as a failure.
    FetchResult foldersUnknown = Result(false, 1, L"无法确定工具文件夹下的备份文件夹");
    // Even with a written manifest and two failures, a nonempty abort reason gives NotDone with a
    // failed count of 0.
    FetchResult unexpected = Result(true, 2, L"备份因意外错误而中止");

    // Each case pairs a result with the kind, the failure count and a phrase the headline must
    // contain.
    const struct {
        const char* what;
        FetchResult result;
        FetchEndKind kind;
        size_t failed;
        const wchar_t* says;
    } cases[] = {
        {"every item copied, manifest written", Result(true, 0), FetchEndKind::Complete, 0, L"备份完成"},
        {"items failed", Result(true, 3), FetchEndKind::Incomplete, 3, L"3 项未能备份"},
        {"items failed, no manifest", Result(false, 1), FetchEndKind::Incomplete, 1, L"1 项未能备份"},
        {"nothing vouches for the copy", Result(false, 0), FetchEndKind::Incomplete, 0, L"校验清单未能写入"},
        {"no space", noSpace, FetchEndKind::NotDone, 0, L"磁盘空间不足"},
        {"folders unknown", foldersUnknown, FetchEndKind::NotDone, 0, L"无法确定工具文件夹下的备份文件夹"},
        {"unexpected error", unexpected, FetchEndKind::NotDone, 0, L"备份因意外错误而中止"},
        {"cancelled", cancelled, FetchEndKind::NotDone, 0, L"已取消"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const FetchEnd end = DecideFetchEnd(c.result);
        EXPECT_EQ(end.kind, c.kind);
        EXPECT_EQ(end.failed, c.failed);
        EXPECT_TRUE(Has(end.headline, c.says));
        const bool complete = c.kind == FetchEndKind::Complete;
        // Complete and Incomplete both count as written, so both record history and show usage;
        // only NotDone does neither.
        const bool written = c.kind != FetchEndKind::NotDone;
        // "完成" is said of a complete backup only.
        EXPECT_EQ(Has(end.headline, L"完成"), complete);
        EXPECT_EQ(Has(end.headline, L"不完整"), c.kind == FetchEndKind::Incomplete);
        EXPECT_EQ(end.recordsHistory, written);
        EXPECT_EQ(end.showsUsage, written);
        // Retry is offered only for an incomplete run that has failures, so a missing manifest
        // with no failures offers none.
        EXPECT_EQ(end.offersRetry, c.kind == FetchEndKind::Incomplete && c.failed > 0);
    }
}

}  // namespace
