#pragma once
// Copies files on a few threads while the pass that asked for them goes on
// deciding what to copy next.
//
// How it works: the pass adds copies in its own order; the pool's threads
// take them in that order, each copying with CopyFileSafely and hashing with
// a hasher of its own. The pass takes the results back oldest first
// (TakeOldest) and applies them itself, so whatever it records (counts,
// failures, the list of checksums) is recorded on its own thread and in the
// same order as when it copied one file after the other. It keeps a few
// copies in flight (Window), taking the oldest result before adding more.
// When no thread can be started, TakeOldest copies the file itself. The
// destructor stops the copies under way (they leave no partial file) and
// waits for them.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backup/SafeCopy.h"

namespace tovel {

class C_CopyPool {
public:
    struct Copy {
        std::wstring source, destination;
        CopyOptions options;  // its hasher is ignored: see hash
        bool hash = false;    // hash the bytes with the copying thread's hasher
    };
    struct Result {
        CopyOutcome outcome = CopyOutcome::Failed;
        DWORD error = ERROR_SUCCESS;
        bool hashed = false;  // Copied and hashed: sha256 holds the digest
        std::string sha256;
    };

    explicit C_CopyPool(size_t threads = 2, size_t window = 6);
    ~C_CopyPool();
    C_CopyPool(const C_CopyPool&) = delete;
    C_CopyPool& operator=(const C_CopyPool&) = delete;

    // Copies added and not yet taken.
    size_t InFlight() const { return m_entries.size(); }
    // Whether the pass should take the oldest result before adding another.
    bool Full() const { return m_entries.size() >= m_window; }
    void Add(Copy copy);
    // Waits for the oldest copy not yet taken and gives its result.
    Result TakeOldest();

private:
    struct Entry {
        Copy copy;
        Result result;
        bool taken = false;  // a thread (or TakeOldest) is copying it
        bool done = false;
    };
    void Start();
    void CopyLoop() noexcept;
    void Run(Entry& entry, C_Sha256* hasher) noexcept;

    size_t m_threadCount, m_window;
    bool m_started = false;
    std::vector<std::thread> m_threads;
    std::mutex m_lock;
    std::condition_variable m_work;  // a copy was added, or quit
    std::condition_variable m_done;  // a copy ended
    // Oldest first; entries stay at fixed addresses while threads copy them.
    std::deque<std::unique_ptr<Entry>> m_entries;
    size_t m_next = 0;  // index in m_entries of the first copy no thread took
    bool m_quit = false;
    std::atomic<bool> m_stop{false};  // the destructor: copies under way stop
};

}  // namespace tovel
