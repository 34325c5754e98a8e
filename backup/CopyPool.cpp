/*
 * Runs file copies on worker threads in the order they are added and hands the results back oldest
 * first. Add queues an Entry and starts the threads on first use. Each CopyLoop thread takes the
 * entry at m_next, copies it through Run with its own hasher and wakes TakeOldest through m_done.
 * TakeOldest waits for the front entry, copying it on the calling thread when no worker exists,
 * then pops it. The entries, m_next and each entry's result and done flag change only under
 * m_lock.
 */
#include "backup/CopyPool.h"

#include "backup/Sha256.h"

namespace tovel {

// A window of 0 becomes 1, so Full is true as soon as one copy is in flight.
C_CopyPool::C_CopyPool(size_t threads, size_t window) : m_threadCount(threads), m_window(window ? window : 1) {}

C_CopyPool::~C_CopyPool() {
    // Set before the threads are woken, so copies under way see it through Run's wrapped
    // stopRequested. Entries no thread took are never copied.
    m_stop.store(true);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_quit = true;
    }
    m_work.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

void C_CopyPool::Start() {
    m_started = true;
    try {
        for (size_t i = 0; i < m_threadCount; ++i) m_threads.emplace_back([this] { CopyLoop(); });
    } catch (...) {  // fewer threads, or none: TakeOldest copies what no thread takes
    }
}

void C_CopyPool::Add(Copy copy) {
    auto entry = std::make_unique<Entry>();
    entry->copy = std::move(copy);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_started) Start();
        m_entries.push_back(std::move(entry));
    }
    m_work.notify_one();
}

void C_CopyPool::Run(Entry& entry, C_Sha256* hasher) noexcept {
    Result result;
    try {
        CopyOptions options = entry.copy.options;
        const std::function<bool()> stop = std::move(options.stopRequested);
        // The caller's predicate is moved into a local that the wrapper captures by reference.
        // That local lives until CopyFileSafely returns, which is as long as the wrapper is used.
        options.stopRequested = [this, &stop] { return m_stop.load(std::memory_order_relaxed) || (stop && stop()); };
        // A null hasher, when CopyLoop could not make one, turns hashing off, so hashed stays
        // false.
        options.hasher = entry.copy.hash ? hasher : nullptr;
        result.outcome = CopyFileSafely(entry.copy.source, entry.copy.destination, options, result.error);
        if (result.outcome == CopyOutcome::Copied && options.hasher) result.hashed = hasher->Finish(result.sha256);
    } catch (...) {  // out of memory: nothing of the copy is kept
        result = Result();
        result.error = ERROR_NOT_ENOUGH_MEMORY;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    entry.result = std::move(result);
    entry.done = true;
}

void C_CopyPool::CopyLoop() noexcept {
    std::unique_ptr<C_Sha256> hasher;
    try {
        hasher = std::make_unique<C_Sha256>();
    } catch (...) {
    }
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_work.wait(hold, [this] { return m_quit || m_next < m_entries.size(); });
        if (m_quit) return;
        // Entries are taken strictly in order. The reference stays valid after unlocking because
        // only TakeOldest removes an entry, and only once it is done.
        Entry& entry = *m_entries[m_next++];
        entry.taken = true;
        hold.unlock();
        Run(entry, hasher.get());  // without a hasher the digest is missing, as when hashing fails
        m_done.notify_all();
        hold.lock();
    }
}

C_CopyPool::Result C_CopyPool::TakeOldest() {
    std::unique_lock<std::mutex> hold(m_lock);
    if (m_entries.empty()) return Result();
    Entry& oldest = *m_entries.front();
    if (!oldest.taken && m_threads.empty()) {  // no thread of our own: copy here
        oldest.taken = true;
        ++m_next;
        hold.unlock();
        C_Sha256 hasher;
        Run(oldest, &hasher);
        hold.lock();
    }
    m_done.wait(hold, [&oldest] { return oldest.done; });
    Result result = std::move(oldest.result);
    m_entries.pop_front();
    // The popped entry was taken, so m_next still points at the first untaken one. With A and B
    // taken and C not, m_next goes from 2 to 1, which is C's index.
    --m_next;
    return result;
}

}  // namespace tovel
