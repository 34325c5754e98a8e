/*
 * Flushes queued files on worker threads while the caller goes on. Add pushes a path under m_lock,
 * starting the threads on its first call. Each FlushLoop thread takes the front path, counts
 * itself in m_busy, flushes outside the lock and signals m_idle. WaitAll waits until the queue is
 * empty and m_busy is zero, flushing on its own thread when no worker exists, then hands over the
 * failures FlushOne collected.
 */
#include "base/FlushQueue.h"

#include <windows.h>

#include <chrono>

#include "base/FileSystem.h"
#include "base/Handles.h"

namespace tovel {

bool FlushFileToDisk(const std::wstring& path, unsigned long& error) {
    // FlushFileBuffers needs write access, and every sharing mode is allowed so a file still open
    // elsewhere can be opened.
    UniqueFile file(CreateFileW(ToLongPath(path).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || !FlushFileBuffers(file.Get())) {
        error = GetLastError();
        return false;
    }
    return true;
}

C_FlushQueue::C_FlushQueue(FlushFile flush, size_t threads) : m_flush(std::move(flush)), m_threadCount(threads) {}

C_FlushQueue::~C_FlushQueue() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Workers test m_quit before the queue, so they exit without taking more; one in the
        // middle of a flush finishes it first.
        m_quit = true;
        m_queue.clear();
    }
    m_work.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

void C_FlushQueue::Start() {
    // Set before the attempt so a failed start is not retried on each Add; Start always runs with
    // m_lock held.
    m_started = true;
    try {
        for (size_t i = 0; i < m_threadCount; ++i) m_threads.emplace_back([this] { FlushLoop(); });
    } catch (...) {  // fewer threads, or none: WaitAll flushes what is left
    }
}

void C_FlushQueue::Add(std::wstring path) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_started) Start();
        m_queue.push_back(std::move(path));
    }
    m_work.notify_one();
}

void C_FlushQueue::FlushOne(const std::wstring& path) {
    unsigned long error = 0;
    bool flushed = false;
    try {
        flushed = m_flush(path, error);
    } catch (...) {
        error = 0x8007000E;  // E_OUTOFMEMORY: the only thing a flush can throw
    }
    if (flushed) return;
    std::lock_guard<std::mutex> hold(m_lock);
    m_failed.push_back(Failure{path, error});
}

void C_FlushQueue::FlushLoop() noexcept {
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_work.wait(hold, [this] { return m_quit || !m_queue.empty(); });
        if (m_quit) return;
        std::wstring path = std::move(m_queue.front());
        m_queue.pop_front();
        // Counted before unlocking, so WaitAll never sees an empty queue and zero busy while this
        // flush runs.
        ++m_busy;
        hold.unlock();
        FlushOne(path);
        hold.lock();
        --m_busy;
        m_idle.notify_all();
    }
}

void C_FlushQueue::Abandon() {
    std::unique_lock<std::mutex> hold(m_lock);
    m_queue.clear();
    m_idle.wait(hold, [this] { return m_busy == 0; });
}

bool C_FlushQueue::WaitAll(const std::function<bool()>& stop, std::vector<Failure>& failed) {
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        if (m_queue.empty() && m_busy == 0) break;
        if (stop && stop()) return false;
        if (m_threads.empty()) {  // no thread of our own: flush here
            std::wstring path = std::move(m_queue.front());
            m_queue.pop_front();
            hold.unlock();
            FlushOne(path);
            hold.lock();
            continue;
        }
        // Times out after 50 ms so that `stop` is asked even when no flush ends.
        m_idle.wait_for(hold, std::chrono::milliseconds(50));
    }
    failed.insert(failed.end(), m_failed.begin(), m_failed.end());
    m_failed.clear();
    return true;
}

}  // namespace tovel
