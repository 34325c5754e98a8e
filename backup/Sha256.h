#pragma once
// SHA-256 through the system's cryptography provider (CNG), for the backup's
// list of checksums. One hasher per thread of work; it is reused file after
// file: Finish gives the digest and starts a new one.
//
// How it works: for whole 1 MB chunks the provider runs on a thread of the
// hasher's own, so that a copy loop reads and writes its next chunk of a
// large file while the last one is hashed; smaller updates (a small file's
// only chunk, a large file's tail) are hashed in place.
// Update copies the bytes into one of a few pieces (waiting while all are
// queued) and returns; the hashing thread takes the pieces in order. Finish
// and Restart wait until the queue is empty, so callers see the same results
// as with hashing done in place. Without that thread (it could not be started)
// Update hashes in place.
#include <windows.h>
#include <bcrypt.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Handles.h"

namespace tovel {

class C_Sha256 {
public:
    C_Sha256();
    ~C_Sha256();
    C_Sha256(const C_Sha256&) = delete;
    C_Sha256& operator=(const C_Sha256&) = delete;

    // False when the provider could not be opened (every Finish then fails).
    bool Ok() const { return static_cast<bool>(m_hash); }
    void Update(const void* data, size_t size);
    // The digest of everything given since the last Finish, as 64 lowercase
    // hexadecimal digits; false (and "" ) when the provider failed at any step.
    [[nodiscard]] bool Finish(std::string& hex);
    // Drops what was given since the last Finish.
    void Restart();

private:
    void Open();
    void Close();
    void HashInPlace(const void* data, size_t size);
    bool StartThread();
    void HashLoop() noexcept;
    // Waits until every queued piece is hashed; with `drop`, queued pieces
    // not yet taken are thrown away instead.
    void Drain(bool drop);

    struct Piece {
        std::unique_ptr<char[]> bytes;
        size_t size = 0;
    };

    // The hash lives in m_object and is made from m_algorithm: declared after
    // both, it goes first.
    std::vector<unsigned char> m_object;
    UniqueCryptAlgorithm m_algorithm;
    UniqueCryptHash m_hash;
    bool m_failed = false;

    // The hashing thread and what it shares with the caller, under m_lock.
    std::thread m_thread;
    bool m_threadTried = false;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Piece> m_pieces;
    std::vector<size_t> m_free;  // pieces the caller may fill
    std::deque<size_t> m_queue;  // filled pieces, in order
    bool m_hashing = false;      // the thread holds a piece taken from the queue
    bool m_quit = false;
};

// Hashes the whole file at `path` with `hasher`; false (with the system error
// in `error`) when it cannot be read, or when `stop` asked to stop between chunks.
[[nodiscard]] bool HashFile(C_Sha256& hasher, const std::wstring& path, std::string& hex, DWORD& error,
                            const std::function<bool()>& stop = {});

}  // namespace tovel
