/*
 * Tests C_DesVariant and the HexCipher record cipher built on keys from MakeRecordKey. The block
 * tests run published DES vectors through the cipher. With the standard schedule, the output must
 * match the expected ciphertext after bit reversal, and with the cipher's own schedule it must
 * still decrypt to the plaintext. The record tests check the lowercase hex round trip, the input
 * limits, and that a refused input stays unchanged. Last comes the range of the key bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "backup/HexCipher.h"
#include "backup/History.h"

namespace {

// Mirrors the bit order of one byte: bit i of b lands at bit 7-i, so 0x0C (00001100) becomes 0x30
// (00110000).
uint8_t Reverse(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((b >> i) & 1) << (7 - i)));
    return r;
}

// Reads 16 hex digits from the start of hex, two per byte; reverseBits maps the published bit
// numbering onto the one C_DesVariant uses.
void FromHex(const char* hex, uint8_t out[8], bool reverseBits) {
    for (int i = 0; i < 8; ++i) {
        const uint8_t b = static_cast<uint8_t>(std::stoul(std::string(hex + 2 * i, 2), nullptr, 16));
        out[i] = reverseBits ? Reverse(b) : b;
    }
}

// Published DES vectors (key, plaintext, ciphertext in the usual numbering).
struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};
const Vector kVectors[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
};

// Our numbering counts bits from the least significant end of each byte: with
// the standard key schedule, feeding bit-reversed key and plaintext bytes must
// give the bit-reversed published ciphertext.
TEST(HexCipher, StandardScheduleMatchesPublishedVectorsThroughBitReversal) {
    for (const Vector& v : kVectors) {
        uint8_t key[8], plain[8], expected[8], out[8], back[8];
        FromHex(v.key, key, true);
        FromHex(v.plain, plain, true);
        FromHex(v.cipher, expected, true);
        const C_DesVariant des(key, true);
        des.EncryptBlock(plain, out);
        EXPECT_EQ(memcmp(out, expected, 8), 0) << v.key;
        des.DecryptBlock(out, back);
        EXPECT_EQ(memcmp(back, plain, 8), 0) << v.key;
    }
}

TEST(HexCipher, OwnScheduleDiffersFromStandardAndRoundTrips) {
    int differing = 0;
    for (const Vector& v : kVectors) {
        uint8_t key[8], plain[8], standard[8], own[8], back[8];
        FromHex(v.key, key, true);
        FromHex(v.plain, plain, true);
        C_DesVariant(key, true).EncryptBlock(plain, standard);
        const C_DesVariant des(key);
        des.EncryptBlock(plain, own);
        if (memcmp(own, standard, 8) != 0) ++differing;
        des.DecryptBlock(own, back);
        EXPECT_EQ(memcmp(back, plain, 8), 0) << v.key;
    }
    // All but the weak key 0101010101010101, whose key bits are all zero
    // whatever the schedule picks.
    EXPECT_EQ(differing, 3);
}

TEST(HexCipher, RecordBecomesLowercaseHexAndBack) {
    const RecordKey key = MakeRecordKey(1001, 1700000000);
    // Byte values i*7+3 wrap and include zero, so embedded NUL bytes pass through too; the
    // expected 1600 digits are two per byte of 800, that is 100 whole 8-byte blocks.
    std::string record(796, '\0');
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<char>(i * 7 + 3);
    std::string text = record;
    ASSERT_TRUE(HexCipher(text, true, key.data()));
    ASSERT_EQ(text.size(), 1600u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
    ASSERT_TRUE(HexCipher(text, false, key.data()));
    EXPECT_TRUE(text == record);

    // Another key gives other bytes.
    RecordKey otherKey = key;
    // Flipping one bit of one key byte must be enough for deciphering with it to miss the original
    // record.
    otherKey[3] ^= 0x01;
    std::string other = record;
    ASSERT_TRUE(HexCipher(other, true, key.data()));
    ASSERT_TRUE(HexCipher(other, false, otherKey.data()));
    EXPECT_FALSE(other == record);
}

TEST(HexCipher, RefusesBadInputAndLeavesItAsItWas) {
    const RecordKey key = MakeRecordKey(7, 9);
    // Enciphering accepts 2 and 2388 bytes but refuses 0, 1 and 2389; deciphering takes 16 zero
    // digits but refuses 15 digits, non-hex text and 2400 digits.
    struct Case {
        std::string text;
        bool encipher;
        bool ok;
    } cases[] = {
        {"", true, false},
        {"a", true, false},
        {"ab", true, true},
        {std::string(2388, 'x'), true, true},
        {std::string(2389, 'x'), true, false},
        {std::string(15, '0'), false, false},  // not whole blocks
        {std::string(16, 'g'), false, false},  // not hexadecimal
        {std::string(16, '0'), false, true},
        {std::string(2400, '0'), false, false},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(HexCipher(text, c.encipher, key.data()), c.ok) << c.text.size();
        // Only refused inputs are compared, since an accepted call rewrites text in place.
        if (!c.ok) {
            EXPECT_TRUE(text == c.text) << c.text.size();
        }
    }
}

TEST(HexCipher, RecordKeysKeepTheTopBitClear) {
    // Both inputs run from 1 to the largest 32-bit value; every key byte must stay below 128, and
    // equal inputs must give equal keys.
    const uint32_t ids[] = {1, 1001, 4294967295u};
    const uint32_t times[] = {1, 1700000000, 4294967295u};
    for (uint32_t id : ids)
        for (uint32_t ts : times)
            for (uint8_t b : MakeRecordKey(id, ts)) EXPECT_LT(b, 128) << id << " " << ts;
    EXPECT_EQ(MakeRecordKey(1001, 5), MakeRecordKey(1001, 5));
}

}  // namespace
