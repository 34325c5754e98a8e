/*
 * Turns a finished run's FetchResult into the FetchEnd the window shows, testing causes in a fixed
 * order: cancellation, lack of space, an abort reason, then failures or an unwritten checksum
 * list. Only runs past the first three checks record history and show usage.
 */
#include "backup/FetchEnd.h"

#include "backup/FetchJob.h"

namespace {
constexpr wchar_t kComplete[] = L"备份完成！聊天记录已保存在本工具所在的文件夹中：";
constexpr wchar_t kNotDone[] = L"未能备份：";
constexpr wchar_t kNothingUsable[] = L"。没有写入可用的备份，原有的备份记录保持不变。";
}  // namespace

FetchEnd DecideFetchEnd(const FetchResult& result) {
    FetchEnd end;
    if (result.cancelled) {
        end.headline = std::wstring(kNotDone) + L"备份已取消" + kNothingUsable;
        return end;
    }
    if (result.notEnoughSpace) {
        end.headline = std::wstring(kNotDone) + NotEnoughSpaceText(result.bytesNeeded, result.bytesFree) + L"。";
        return end;
    }
    if (!result.abortReason.empty()) {
        end.headline = kNotDone + result.abortReason + kNothingUsable;
        return end;
    }
    end.recordsHistory = true;
    end.showsUsage = true;
    // Complete needs both conditions; with no failures but no checksum list written, the run is
    // Incomplete with failed 0 and offersRetry false.
    if (result.failures.empty() && result.manifestWritten) {
        end.kind = FetchEndKind::Complete;
        end.headline = kComplete;
        return end;
    }
    end.kind = FetchEndKind::Incomplete;
    end.failed = result.failures.size();
    end.offersRetry = !result.failures.empty();
    if (result.failures.empty())
        end.headline = L"备份不完整：校验清单未能写入，无法证明副本完整。副本在本工具所在的文件夹中：";
    else
        end.headline = L"备份不完整：" + std::to_wstring(end.failed) +
                       L" 项未能备份，副本缺少这些内容。请查看列表并重试。副本在本工具所在的文件夹中：";
    return end;
}

// Always 1 or 2, from copyRecorded alone.
UINT FetchWindowResult(bool copyRecorded) { return copyRecorded ? 1 : 2; }
