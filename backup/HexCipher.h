#pragma once
// The cipher of the backup history: a DES variant in ECB mode whose bits are
// numbered from the least significant bit of each byte (bit k of a key or
// block is bit k mod 8 of byte k div 8), with a key schedule whose second
// permutation differs from the standard table in one entry.
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kCipherKeyBytes = 8;
constexpr size_t kCipherBlockBytes = 8;
constexpr size_t kHexCipherMinInput = 2;
constexpr size_t kHexCipherMaxInput = 2388;
// Deciphering yields at most this many bytes: one UserRecord.
constexpr size_t kHexCipherRecordBytes = 796;

class C_DesVariant {
public:
    // `standardSchedule` uses the published second key permutation; only the
    // proof against published vectors wants it.
    explicit C_DesVariant(const uint8_t key[kCipherKeyBytes], bool standardSchedule = false);
    void EncryptBlock(const uint8_t in[kCipherBlockBytes], uint8_t out[kCipherBlockBytes]) const;
    void DecryptBlock(const uint8_t in[kCipherBlockBytes], uint8_t out[kCipherBlockBytes]) const;

private:
    uint64_t Crypt(uint64_t block, bool decrypt) const;
    uint64_t m_subKeys[16];
};

// Enciphering turns the bytes of `text` into lowercase hexadecimal (the last
// block completed with filler); deciphering turns hexadecimal back into at
// most kHexCipherRecordBytes bytes. False, with `text` unchanged, when the
// input has fewer than 2 or more than 2388 characters or is not whole blocks
// of hexadecimal digits.
[[nodiscard]] bool HexCipher(std::string& text, bool encipher, const uint8_t key[kCipherKeyBytes]);
