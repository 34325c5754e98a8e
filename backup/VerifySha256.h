/*
 * A failed provider open leaves the algorithm handle null, so every later Begin fails instead of
 * the constructor throwing. FinishHex destroys the hash handle, so Add after it fails until the
 * next Begin.
 */
#pragma once
// SHA-256 through CNG (BCrypt), one algorithm handle and one hash object per
// instance, reused for every file: Begin, Add..., FinishHex.
#include <windows.h>

#include <bcrypt.h>

#include <string>
#include <vector>

namespace tovel {

class Sha256 {
public:
    Sha256() {
        // CNG returns a negative status on failure. The handle is reset to null so that the
        // destructor and Begin see no provider.
        if (::BCryptOpenAlgorithmProvider(&m_alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
            m_alg = nullptr;
    }
    ~Sha256() {
        if (m_hash) ::BCryptDestroyHash(m_hash);
        if (m_alg) ::BCryptCloseAlgorithmProvider(m_alg, 0);
    }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    bool Begin() {
        if (!m_alg) return false;
        // Calling Begin again before FinishHex discards the unfinished digest rather than leaking
        // its handle.
        if (m_hash) ::BCryptDestroyHash(m_hash);
        m_hash = nullptr;
        return ::BCryptCreateHash(m_alg, &m_hash, nullptr, 0, nullptr, 0, 0) >= 0;
    }
    bool Add(const void* data, unsigned long size) {
        return m_hash && ::BCryptHashData(m_hash, static_cast<PUCHAR>(const_cast<void*>(data)), size, 0) >= 0;
    }
    bool FinishHex(std::string& hex) {
        // 32 bytes is the SHA-256 digest size.
        unsigned char digest[32];
        if (!m_hash || ::BCryptFinishHash(m_hash, digest, sizeof digest, 0) < 0) return false;
        ::BCryptDestroyHash(m_hash);
        m_hash = nullptr;
        static const char kDigits[] = "0123456789abcdef";
        hex.clear();
        // Each byte becomes two lowercase hex digits, high nibble first, e.g. 0x3f gives "3f", for
        // 64 characters in all.
        for (unsigned char b : digest) {
            hex += kDigits[b >> 4];
            hex += kDigits[b & 15];
        }
        return true;
    }

private:
    BCRYPT_ALG_HANDLE m_alg = nullptr;
    BCRYPT_HASH_HANDLE m_hash = nullptr;
};

}  // namespace tovel
