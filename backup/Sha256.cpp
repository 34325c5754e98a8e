#include "backup/Sha256.h"

#include <memory>

#include "backup/SafeCopy.h"
#include "host/Handles.h"

namespace tovel {
namespace {

constexpr ULONG kDigestBytes = 32;
constexpr DWORD kChunkBytes = 1024 * 1024;

bool Succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

C_Sha256::C_Sha256() {
    if (!Succeeded(BCryptOpenAlgorithmProvider(&m_hAlgorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        m_hAlgorithm = nullptr;
        return;
    }
    DWORD objectBytes = 0;
    ULONG got = 0;
    if (!Succeeded(BCryptGetProperty(m_hAlgorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectBytes),
                                     sizeof objectBytes, &got, 0)))
        objectBytes = 0;
    m_object.resize(objectBytes ? objectBytes : 1);
    Open();
}

C_Sha256::~C_Sha256() {
    Close();
    if (m_hAlgorithm) BCryptCloseAlgorithmProvider(m_hAlgorithm, 0);
}

void C_Sha256::Open() {
    m_failed = false;
    if (!m_hAlgorithm) return;
    // With an object length of 0 the provider allocates the object itself.
    const bool own = m_object.size() > 1;
    if (!Succeeded(BCryptCreateHash(m_hAlgorithm, &m_hHash, own ? m_object.data() : nullptr,
                                    own ? static_cast<ULONG>(m_object.size()) : 0, nullptr, 0, 0)))
        m_hHash = nullptr;
}

void C_Sha256::Close() {
    if (m_hHash) BCryptDestroyHash(m_hHash);
    m_hHash = nullptr;
}

void C_Sha256::Update(const void* data, size_t size) {
    if (!m_hHash || m_failed) return;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ULONG part = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        if (!Succeeded(BCryptHashData(m_hHash, const_cast<PUCHAR>(p), part, 0))) {
            m_failed = true;
            return;
        }
        p += part;
        size -= part;
    }
}

bool C_Sha256::Finish(std::string& hex) {
    hex.clear();
    unsigned char digest[kDigestBytes];
    const bool done = m_hHash && !m_failed && Succeeded(BCryptFinishHash(m_hHash, digest, kDigestBytes, 0));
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
    Close();
    Open();
}

bool HashFile(C_Sha256& hasher, const std::wstring& path, std::string& hex, DWORD& error,
              const std::function<bool()>& stop) {
    hex.clear();
    error = ERROR_SUCCESS;
    hasher.Restart();
    UniqueFile in(CreateFileW(ToLongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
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
