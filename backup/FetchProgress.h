#pragma once
// The values a running backup shares with the window that shows it.
//
// How it works: the worker writes percent, stage label and status text under
// one lock; the window's 200 ms timer takes a copy of all three under the
// same lock, so it never sees a half-written text or a percent that belongs
// to another status. Nothing else crosses between the two threads while the
// job runs; the end of the job is told once, through I_FetchCallback.
#include <mutex>
#include <string>

struct FetchProgressValues {
    int percent = 0;          // 0-100
    std::wstring stageLabel;  // "数据库: ", "文件: ", ...
    std::wstring statusText;  // relative path, entry name, "查找中..."
};

class FetchProgress {
public:
    void SetPercent(int percent);
    void SetStatus(const std::wstring& statusText);
    void SetPercentAndStatus(int percent, const std::wstring& statusText);
    void SetStage(const std::wstring& stageLabel, const std::wstring& statusText);
    void SetAll(int percent, const std::wstring& stageLabel, const std::wstring& statusText);
    // A consistent copy of the three values.
    FetchProgressValues Snapshot() const;

private:
    mutable std::mutex m_lock;
    FetchProgressValues m_values;
};
