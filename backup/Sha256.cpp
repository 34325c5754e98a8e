#include "backup/Sha256.h"

#include <cstring>
#include <memory>

#include "backup/SafeCopy.h"
#include "base/Handles.h"

namespace tovel {
namespace {

constexpr ULONG kDigestBytes = 32;
constexpr DWORD kChunkBytes = 1024 * 1024;
// Enough pieces for the copy loop to fill one while one is hashed and one waits.
constexpr size_t kPieceCount = 3;
constexpr size_t kPieceBytes = 1024 * 1024;
// Smaller updates are hashed in place (after the queue). A piece handed
// over pays two thread wake-ups (a wineserver call each under Wine, and on a
// busy machine a wait for the scheduler), and Finish waits for it at the end
// of every file: for the many small files of a backup (one chunk each) that
// made hashing on the thread slower than hashing in place. Only files of
// several full chunks gain from the overlap.
constexpr size_t kHandOverBytes = kPieceBytes;

bool Succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

C_Sha256::C_Sha256() {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!Succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return;
    m_algorithm.Reset(algorithm);
    DWORD objectBytes = 0;
    ULONG got = 0;
    if (!Succeeded(BCryptGetProperty(m_algorithm.Get(), BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectBytes),
                                     sizeof objectBytes, &got, 0)))
        objectBytes = 0;
    m_object.resize(objectBytes ? objectBytes : 1);
    Open();
}

C_Sha256::~C_Sha256() {
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_quit = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    Close();
}

void C_Sha256::Open() {
    m_failed = false;
    if (!m_algorithm) return;
    // With an object length of 0 the provider allocates the object itself.
    const bool own = m_object.size() > 1;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (Succeeded(BCryptCreateHash(m_algorithm.Get(), &hash, own ? m_object.data() : nullptr,
                                   own ? static_cast<ULONG>(m_object.size()) : 0, nullptr, 0, 0)))
        m_hash.Reset(hash);
}

void C_Sha256::Close() { m_hash.Reset(); }

void C_Sha256::HashInPlace(const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ULONG part = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        if (!Succeeded(BCryptHashData(m_hash.Get(), const_cast<PUCHAR>(p), part, 0))) {
            m_failed = true;
            return;
        }
        p += part;
        size -= part;
    }
}

bool C_Sha256::StartThread() {
    if (m_threadTried) return m_thread.joinable();
    m_threadTried = true;
    try {
        m_pieces.resize(kPieceCount);
        for (size_t i = 0; i < kPieceCount; ++i) {
            m_pieces[i].bytes.reset(new char[kPieceBytes]);
            m_free.push_back(i);
        }
        m_thread = std::thread([this] { HashLoop(); });
    } catch (...) {  // no memory or no thread: hash in place
        m_pieces.clear();
        m_free.clear();
        return false;
    }
    return true;
}

void C_Sha256::HashLoop() noexcept {
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_changed.wait(hold, [this] { return m_quit || !m_queue.empty(); });
        if (m_quit) return;
        const size_t index = m_queue.front();
        m_queue.pop_front();
        m_hashing = true;
        hold.unlock();
        // m_hash and m_failed belong to this thread while m_hashing is set:
        // the caller only touches them after Drain.
        if (m_hash && !m_failed) HashInPlace(m_pieces[index].bytes.get(), m_pieces[index].size);
        hold.lock();
        m_hashing = false;
        m_free.push_back(index);
        m_changed.notify_all();
    }
}

void C_Sha256::Drain(bool drop) {
    if (!m_thread.joinable()) return;
    std::unique_lock<std::mutex> hold(m_lock);
    if (drop) {
        m_free.insert(m_free.end(), m_queue.begin(), m_queue.end());
        m_queue.clear();
    }
    m_changed.wait(hold, [this] { return m_queue.empty() && !m_hashing; });
}

void C_Sha256::Update(const void* data, size_t size) {
    if (!m_hash || size == 0) return;
    if (size < kHandOverBytes || !StartThread()) {
        Drain(false);
        if (!m_failed) HashInPlace(data, size);
        return;
    }
    const char* p = static_cast<const char*>(data);
    std::unique_lock<std::mutex> hold(m_lock);
    while (size > 0) {
        m_changed.wait(hold, [this] { return !m_free.empty(); });
        const size_t index = m_free.back();
        m_free.pop_back();
        hold.unlock();
        const size_t part = size < kPieceBytes ? size : kPieceBytes;
        memcpy(m_pieces[index].bytes.get(), p, part);
        m_pieces[index].size = part;
        p += part;
        size -= part;
        hold.lock();
        m_queue.push_back(index);
        m_changed.notify_all();
    }
}

bool C_Sha256::Finish(std::string& hex) {
    hex.clear();
    unsigned char digest[kDigestBytes];
    Drain(false);
    const bool done = m_hash && !m_failed && Succeeded(BCryptFinishHash(m_hash.Get(), digest, kDigestBytes, 0));
    Restart();
    if (!done) return false;
    static const char kDigits[] = "0123456789abcdef";
    hex.reserve(kDigestBytes * 2);
    for (unsigned char b : digest) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return true;
}

void C_Sha256::Restart() {
    Drain(true);
    Close();
    Open();
}

bool HashFile(C_Sha256& hasher, const std::wstring& path, std::string& hex, DWORD& error,
              const std::function<bool()>& stop) {
    hex.clear();
    error = ERROR_SUCCESS;
    hasher.Restart();
    UniqueFile in(CreateFileW(ToLongPath(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in) {
        error = GetLastError();
        return false;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kChunkBytes]);
    if (!buffer) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
    for (;;) {
        if (stop && stop()) {
            hasher.Restart();
            error = ERROR_CANCELLED;
            return false;
        }
        DWORD got = 0;
        if (!ReadFile(in.Get(), buffer.get(), kChunkBytes, &got, nullptr)) {
            error = GetLastError();
            hasher.Restart();
            return false;
        }
        if (got == 0) break;
        hasher.Update(buffer.get(), got);
    }
    if (!hasher.Finish(hex)) {
        error = ERROR_INVALID_FUNCTION;
        return false;
    }
    return true;
}

}  // namespace tovel
