#pragma once
// Puts the files a job wrote on the disk while the job goes on (a backup's
// copies, a web archive's record).
//
// How it works: the copy passes hand each file they placed to Add and carry
// on; a few threads of the queue's own open and flush the files in the order
// given. A flush mostly waits for the disk, and the file system joins flushes
// that wait together into one journal commit, so several at once take little
// longer than one. WaitAll returns once every file added so far is flushed,
// with those that could not be: the list of checksums is written only after
// it. A stopped backup abandons what is left. Threads are started on the
// first Add; when none can be started, WaitAll flushes the files itself. The
// destructor drops what was not flushed yet and waits for the threads, which
// finish at most the flush each is in.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovel {

// Opens the file for writing and flushes it; false with the system error.
bool FlushFileToDisk(const std::wstring& path, unsigned long& error);

class C_FlushQueue {
public:
    // Flushes one file; false with the system error.
    using FlushFile = std::function<bool(const std::wstring& path, unsigned long& error)>;
    struct Failure {
        std::wstring path;
        unsigned long error = 0;
    };

    explicit C_FlushQueue(FlushFile flush, size_t threads = 4);
    ~C_FlushQueue();
    C_FlushQueue(const C_FlushQueue&) = delete;
    C_FlushQueue& operator=(const C_FlushQueue&) = delete;

    void Add(std::wstring path);
    // Waits until every file added so far has been flushed, and moves the
    // failures met into `failed`. False when `stop` asked to stop first (it
    // is asked every 50 ms while waiting); the files not yet flushed then
    // stay queued.
    bool WaitAll(const std::function<bool()>& stop, std::vector<Failure>& failed);
    // Drops the files not flushed yet and waits for the flushes under way.
    void Abandon();

private:
    void Start();
    void FlushLoop() noexcept;
    void FlushOne(const std::wstring& path);

    FlushFile m_flush;
    size_t m_threadCount;
    bool m_started = false;
    std::vector<std::thread> m_threads;
    std::mutex m_lock;
    std::condition_variable m_work;  // a file was added, or quit
    std::condition_variable m_idle;  // a flush ended
    std::deque<std::wstring> m_queue;
    size_t m_busy = 0;  // flushes under way
    std::vector<Failure> m_failed;
    bool m_quit = false;
};

}  // namespace tovel
