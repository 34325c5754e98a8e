/*
 * Each setter replaces its fields under the same mutex that Snapshot holds while copying, so a
 * reader always gets percent, stage and status left by one whole setter call.
 */
#include "backup/FetchProgress.h"

void FetchProgress::SetPercent(int percent) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_values.percent = percent;
}

void FetchProgress::SetStatus(const std::wstring& statusText) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_values.statusText = statusText;
}

void FetchProgress::SetPercentAndStatus(int percent, const std::wstring& statusText) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_values.percent = percent;
    m_values.statusText = statusText;
}

// Percent is left as it was, so a new stage keeps the bar where it stood.
void FetchProgress::SetStage(const std::wstring& stageLabel, const std::wstring& statusText) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_values.stageLabel = stageLabel;
    m_values.statusText = statusText;
}

void FetchProgress::SetAll(int percent, const std::wstring& stageLabel, const std::wstring& statusText) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_values.percent = percent;
    m_values.stageLabel = stageLabel;
    m_values.statusText = statusText;
}

// Returns by value; the copy is made while locked, so the caller reads it without the lock.
FetchProgressValues FetchProgress::Snapshot() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_values;
}
