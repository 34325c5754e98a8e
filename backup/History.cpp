/*
 * Keeps the last backup record of each user as enciphered items in the settings file. ReadItems
 * walks Item[0], Item[1] and on until the first item that lacks an id, ts or text. It deciphers
 * each item with the key that MakeRecordKey derives from the item's attributes, and keeps only
 * records whose own id and time match them. LoadHistory only reads; SaveHistory reads the same
 * way, merges one record in and rewrites every item from index 0 before saving.
 */
#include "backup/History.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "backup/HexCipher.h"
#include "config/ToolSettings.h"
#include "config/XmlConfiger.h"
#include "base/Convert.h"
#include "base/Log.h"

namespace {

constexpr const wchar_t* kHistoryElement = L"Tovel/History";
constexpr int kItemTextChars = 4096;
// Fixed parts of the text the record key is mixed from.
constexpr char kKeySalt[] = "TvHistoryKey26";
static_assert(sizeof(kKeySalt) - 1 == 14, "the salt has 14 characters");
constexpr char kKeySeparator1 = '|';
constexpr char kKeySeparator2 = '#';

std::wstring ItemPath(size_t n) { return L"Tovel/History/Item[" + std::to_wstring(n) + L"]"; }

// Each key byte multiplies the eight character codes starting at position k, with a missing or
// zero code replaced by its offset j, and keeps the low 7 bits of the product.
uint8_t MixKeyByte(const std::string& text, size_t k) {
    uint32_t c[8];
    for (size_t j = 0; j < 8; ++j) {
        const size_t at = k + j;
        const uint32_t code = at < text.size() ? static_cast<uint8_t>(text[at]) : 0;
        c[j] = code ? code : static_cast<uint32_t>(j);
    }
    // Unsigned arithmetic wraps; the low 7 bits kept do not depend on the width.
    const uint32_t v = (((c[0] * c[1] + c[2]) * c[3] + c[4]) * c[5] + c[6]) * c[7];
    return static_cast<uint8_t>(v % 128);
}

void ReadItems(C_XmlConfiger& store, std::vector<UserRecord>& list) {
    std::vector<wchar_t> text(kItemTextChars, L'\0');
    for (size_t n = 0;; ++n) {
        const std::wstring path = ItemPath(n);
        const uint32_t id = static_cast<uint32_t>(store.GetAttributeInt(path.c_str(), L"id", 0));
        const uint32_t ts = static_cast<uint32_t>(store.GetAttributeInt(path.c_str(), L"ts", 0));
        text[0] = L'\0';
        const int length = store.GetText(path.c_str(), text.data(), kItemTextChars);
        // Reading stops at the first item without an id, ts or text, so every item after such a
        // gap is ignored.
        if (id == 0 || ts == 0 || length == 0) break;
        if (length < 0) continue;  // too long to be one of ours

        std::string cipherText = tovel::ToUtf8(std::wstring(text.data(), static_cast<size_t>(length)));
        const RecordKey key = MakeRecordKey(id, ts);
        // The deciphered text must be exactly one UserRecord in bytes before it is copied into
        // one.
        if (!HexCipher(cipherText, false, key.data()) || cipherText.size() != sizeof(UserRecord)) {
            YVO_LOG_AT("LoadHistory", L"History item %d cannot be deciphered", static_cast<int>(n));
            continue;
        }
        UserRecord record;
        memcpy(&record, cipherText.data(), sizeof(record));
        if (record.dwUserId != id || record.dwTime != ts) {
            YVO_LOG_AT("LoadHistory", L"History item %d does not match its id and ts", static_cast<int>(n));
            continue;
        }
        list.push_back(record);
    }
    // Stable sorting keeps file order among equal ids, which is what lets the first one survive
    // the unique below.
    std::stable_sort(list.begin(), list.end(),
                     [](const UserRecord& a, const UserRecord& b) { return a.dwUserId < b.dwUserId; });
    // The first item of an id in the file survives.
    list.erase(std::unique(list.begin(), list.end(),
                           [](const UserRecord& a, const UserRecord& b) { return a.dwUserId == b.dwUserId; }),
               list.end());
}

bool OpenSettings(C_XmlConfiger& store) {
    const std::wstring path = tovel::SettingsFilePath();
    return !path.empty() && store.Open(path.c_str(), nullptr, true) >= 0 && store.IsOpen();
}

}  // namespace

RecordKey MakeRecordKey(uint32_t id, uint32_t ts) {
    // Example: id 2 and ts 3 give (2 << 32) | 6 = 8589934598; the product is taken modulo 2^32
    // before it is combined with the shifted id.
    const uint64_t mixed = (static_cast<uint64_t>(id) << 32) | static_cast<uint32_t>(id * ts);
    // The text is the salt, the decimal id, '|', the decimal ts, '#' and the decimal mixed value,
    // e.g. the salt followed by "2|3#8589934598".
    const std::string text = std::string(kKeySalt) + std::to_string(id) + kKeySeparator1 + std::to_string(ts) +
                             kKeySeparator2 + std::to_string(mixed);
    RecordKey key{};
    for (size_t k = 0; k < key.size(); ++k) key[k] = MixKeyByte(text, k);
    return key;
}

bool LoadHistory(std::vector<UserRecord>& list) {
    list.clear();
    C_XmlConfiger store;
    if (!OpenSettings(store)) return false;
    ReadItems(store, list);
    store.SetModified(false);  // reading never rewrites the file
    store.Close();
    return !list.empty();
}

bool SaveHistory(const UserRecord& record) {
    if (record.dwUserId == 0 || record.dwTime == 0) {
        YVO_LOG(L"A record without id or time is not saved");
        return false;
    }
    C_XmlConfiger store;
    if (!OpenSettings(store)) return false;
    std::vector<UserRecord> list;
    ReadItems(store, list);
    // Replacing in place keeps a known id at its sorted position; a new id goes to the end and is
    // sorted on the next read.
    auto same =
        std::find_if(list.begin(), list.end(), [&](const UserRecord& r) { return r.dwUserId == record.dwUserId; });
    if (same != list.end())
        *same = record;
    else
        list.push_back(record);

    // The whole history is dropped and written again from index 0, so the items stay contiguous
    // and no old item remains past the new end for ReadItems to pick up.
    store.RemoveElement(kHistoryElement);
    bool written = true;
    for (size_t n = 0; n < list.size() && written; ++n) {
        const UserRecord& item = list[n];
        std::string text(reinterpret_cast<const char*>(&item), sizeof(item));
        const RecordKey key = MakeRecordKey(item.dwUserId, item.dwTime);
        const std::wstring path = ItemPath(n);
        // The && chain stops at the first failed step, and the loop then stops too.
        written = HexCipher(text, true, key.data()) &&
                  store.SetAttributeStr(path.c_str(), L"id", std::to_wstring(item.dwUserId).c_str()) &&
                  store.SetAttributeStr(path.c_str(), L"ts", std::to_wstring(item.dwTime).c_str()) &&
                  store.SetText(path.c_str(), tovel::FromUtf8(text).c_str());
    }
    if (!written) {
        // For example a settings file whose root is not "Tovel": left as it was.
        store.SetModified(false);
        store.Close();
        return false;
    }
    const bool saved = store.Save();
    store.Close();
    return saved;
}
