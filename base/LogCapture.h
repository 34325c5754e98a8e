#pragma once
// Test helper: collects the log lines written, from any thread, while it
// lives. It installs itself as the process-wide log sink and removes the sink
// again when destroyed, so only one capture may live at a time.
#include <mutex>
#include <string>
#include <vector>

#include "base/Log.h"

namespace tovel {

class LogCapture {
public:
    LogCapture() {
        SetLogSink([this](const std::wstring& line) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_lines.push_back(line);
        });
    }
    ~LogCapture() { SetLogSink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // A copy of the lines so far, each with its line feed.
    std::vector<std::wstring> Lines() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lines;
    }
    // The lines so far, joined.
    std::wstring Text() const {
        std::lock_guard<std::mutex> lock(m_lock);
        std::wstring all;
        for (const auto& line : m_lines) all += line;
        return all;
    }
    // True when some line contains `text`.
    bool Has(const std::wstring& text) const {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& line : m_lines)
            if (line.find(text) != std::wstring::npos) return true;
        return false;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::wstring> m_lines;
};

}  // namespace tovel
