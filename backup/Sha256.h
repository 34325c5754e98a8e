#pragma once
// SHA-256 through the system's cryptography provider (CNG), for the backup's
// list of checksums. One hasher per thread of work; it is reused file after
// file: Finish gives the digest and starts a new one.
#include <windows.h>
#include <bcrypt.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tovel {

class C_Sha256 {
public:
    C_Sha256();
    ~C_Sha256();
    C_Sha256(const C_Sha256&) = delete;
    C_Sha256& operator=(const C_Sha256&) = delete;

    // False when the provider could not be opened (every Finish then fails).
    bool Ok() const { return m_hHash != nullptr; }
    void Update(const void* data, size_t size);
    // The digest of everything given since the last Finish, as 64 lowercase
    // hexadecimal digits; false (and "" ) when the provider failed at any step.
    [[nodiscard]] bool Finish(std::string& hex);
    // Drops what was given since the last Finish.
    void Restart();

private:
    void Open();
    void Close();

    BCRYPT_ALG_HANDLE m_hAlgorithm = nullptr;
    BCRYPT_HASH_HANDLE m_hHash = nullptr;
    std::vector<unsigned char> m_object;
    bool m_failed = false;
};

// Hashes the whole file at `path` with `hasher`; false (with the system error
// in `error`) when it cannot be read, or when `stop` asked to stop between chunks.
[[nodiscard]] bool HashFile(C_Sha256& hasher, const std::wstring& path, std::string& hex, DWORD& error,
                            const std::function<bool()>& stop = {});

}  // namespace tovel
