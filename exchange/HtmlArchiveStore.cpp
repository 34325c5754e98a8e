#include "exchange/HtmlArchiveStore.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "base/Convert.h"
#include "base/FileSystem.h"
#include "base/Handles.h"
#include "exchange/HtmlText.h"
#include "exchange/JsonTokens.h"

const wchar_t kHtmlArchiveRecordName[] = L"tovel-archive.json";
const wchar_t kHtmlArchiveStagingName[] = L".tovel-staging";
const wchar_t kHtmlArchiveOverName[] = L".over";

namespace {

constexpr char kFormat[] = "tovel-web-archive";
constexpr uint64_t kMaxRecordBytes = 256u << 20;
constexpr double kMaxPages = 10000000;
constexpr size_t kMaxTextChars = 4096;

using Json = C_JsonTokens;

std::wstring Slash(std::wstring folder) {
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    return folder;
}

std::wstring ErrorText(DWORD code) { return L"错误 " + std::to_wstring(code); }

bool ReadAll(const std::wstring& path, std::string& data, DWORD& error) {
    tovel::UniqueFile file(CreateFileW(tovel::ToLongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
    if (!file) {
        error = GetLastError();
        return false;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size) || static_cast<uint64_t>(size.QuadPart) > kMaxRecordBytes) {
        error = ERROR_FILE_TOO_LARGE;
        return false;
    }
    data.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!data.empty() &&
        (!ReadFile(file.Get(), &data[0], static_cast<DWORD>(data.size()), &read, nullptr) || read != data.size())) {
        error = GetLastError() ? GetLastError() : ERROR_READ_FAULT;
        return false;
    }
    return true;
}

constexpr uint64_t kFileTimeSecond = 10000000;  // FILETIME counts 100 ns

// A whole non-negative number no larger than `max`.
bool Whole(const Json& json, uint32_t item, double max, double& value) {
    if (!json.Is(item, Json::Number)) return false;
    value = json.NumberValue(item);
    return std::isfinite(value) && value >= 0 && value <= max && std::floor(value) == value;
}

bool Text(const Json& json, uint32_t item, std::wstring& value, size_t maxChars = kMaxTextChars) {
    if (!json.Is(item, Json::String)) return false;
    value = tovel::FromUtf8(json.Text(item));
    return value.size() <= maxChars;
}

// 1 to `maxDigits` decimal (or, with base 16, lower-case hexadecimal)
// digits and nothing else, of a number no larger than 64 bits hold.
bool ParseNumber64(std::string_view digits, int base, size_t maxDigits, uint64_t& value) {
    if (digits.empty() || digits.size() > maxDigits) return false;
    value = 0;
    for (const char c : digits) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        if (value > (UINT64_MAX - digit) / base) return false;
        value = value * base + digit;
    }
    return true;
}

// A decimal (or, with base 16, hexadecimal) 64-bit number written as text.
bool Number64(const Json& json, uint32_t item, int base, uint64_t& value) {
    return json.Is(item, Json::String) && !json.Escaped(item) && ParseNumber64(json.Raw(item), base, 20, value);
}

// The number of hexadecimal digits `value` takes (1 for 0).
size_t HexDigits(uint64_t value) {
    size_t digits = 1;
    for (; value > 15; value >>= 4) ++digits;
    return digits;
}

// Writes `value` at `p` in lower-case hexadecimal, without leading zeros;
// returns the end.
char* WriteHex(char* p, uint64_t value) {
    const size_t digits = HexDigits(value);
    for (size_t d = digits; d-- > 0; value >>= 4) p[d] = "0123456789abcdef"[value & 15];
    return p + digits;
}

// Appends `value` in lower-case hexadecimal, without leading zeros.
void AppendHex(std::string& text, uint64_t value) {
    const size_t at = text.size();
    text.resize(at + HexDigits(value));
    WriteHex(&text[at], value);
}

// The length of the ids' text (below).
size_t IdsChars(const std::vector<uint64_t>& ids) {
    size_t chars = ids.empty() ? 0 : ids.size() - 1;
    uint64_t previous = 0;
    for (uint64_t id : ids) {
        chars += HexDigits(id - previous);
        previous = id;
    }
    return chars;
}

// The ids' text: each id's step from the one before, in hexadecimal,
// separated by spaces (the first step is from 0). Written in place: a large
// archive's record holds a million ids.
void AppendIds(std::string& text, const std::vector<uint64_t>& ids) {
    const size_t at = text.size();
    text.resize(at + IdsChars(ids));
    char* p = &text[at];
    uint64_t previous = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i) *p++ = ' ';
        p = WriteHex(p, ids[i] - previous);
        previous = ids[i];
    }
}

// "2024-05-01": the only form a day of a page list takes (it goes into
// links and attributes of the page list).
bool IsDay(std::string_view day) {
    if (day.size() != 10 || day[4] != '-' || day[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (day[i] < '0' || day[i] > '9') return false;
    return true;
}

// A page list: [[messages, "day day ..."], ...], one item a page.
bool ParsePageList(const Json& json, uint32_t list, int pages, std::vector<HtmlArchivePage>& out) {
    if (list == Json::kNone) return true;  // an archive written before the page lists
    if (!json.Is(list, Json::Array) || json.Count(list) != static_cast<uint32_t>(pages)) return false;
    out.reserve(static_cast<size_t>(pages));
    uint32_t item = json.First(list);
    for (int i = 0; i < pages; ++i, item = json.Next(item)) {
        double messages = 0;
        if (!json.Is(item, Json::Array) || json.Count(item) != 2 || !Whole(json, json.First(item), 1e9, messages))
            return false;
        const uint32_t days = json.Next(json.First(item));
        if (!json.Is(days, Json::String) || json.Escaped(days)) return false;
        HtmlArchivePage page;
        page.messages = static_cast<int>(messages);
        // "day day ...": a space after each day but the last.
        const std::string_view text = json.Raw(days);
        constexpr size_t kStep = HtmlArchiveDays::kDayChars + 1;
        if (!text.empty() && text.size() % kStep != kStep - 1) return false;
        for (size_t at = 0; at < text.size(); at += kStep) {
            const std::string_view day = text.substr(at, HtmlArchiveDays::kDayChars);
            if (!IsDay(day) || (at + kStep - 1 < text.size() && text[at + kStep - 1] != ' ')) return false;
            page.days.push_back(day);
        }
        out.push_back(std::move(page));
    }
    return true;
}

// A file of the search index: "<number>.js".
bool IsSearchFileName(const std::wstring& name) {
    if (name.size() < 4 || name.size() > 22 || name.compare(name.size() - 3, 3, L".js") != 0 || name[0] == L'0')
        return false;
    for (size_t i = 0; i + 3 < name.size(); ++i)
        if (name[i] < L'0' || name[i] > L'9') return false;
    return true;
}

bool ParseEntry(const Json& json, uint32_t item, HtmlArchiveEntry& e, std::wstring& error) {
    double kind = 0, phone = 0, pages = 0, messages = 0, first = 0, last = 0, lastTime = 0;
    if (!json.Is(item, Json::Object) || !Whole(json, json.Member(item, "kind"), 7, kind) ||
        !Number64(json, json.Member(item, "id"), 10, e.id) || !Whole(json, json.Member(item, "phone"), 1, phone) ||
        !Text(json, json.Member(item, "stem"), e.stem, 100) || !Text(json, json.Member(item, "title"), e.title) ||
        !Text(json, json.Member(item, "members"), e.members, 1 << 20) ||
        !Whole(json, json.Member(item, "pages"), kMaxPages, pages) ||
        !Whole(json, json.Member(item, "messages"), 1e15, messages) ||
        !Whole(json, json.Member(item, "first"), 0xFFFFFFFFu, first) ||
        !Whole(json, json.Member(item, "last"), 0xFFFFFFFFu, last) ||
        !Whole(json, json.Member(item, "lastTime"), 0xFFFFFFFFu, lastTime)) {
        error = L"会话的记录不完整";
        return false;
    }
    // Page names are made from the stem: it must be one plain name.
    if (e.stem.empty() || !tovel::IsSafeFileName(e.stem)) {
        error = L"会话的页面名不安全";
        return false;
    }
    e.kind = static_cast<int>(kind);
    e.isPhoneNumber = static_cast<uint32_t>(phone);
    e.pages = static_cast<int>(pages);
    e.messages = static_cast<uint64_t>(messages);
    e.first = static_cast<uint32_t>(first);
    e.last = static_cast<uint32_t>(last);
    e.lastTime = static_cast<uint32_t>(lastTime);
    double unindexed = 0;
    if (const uint32_t u = json.Member(item, "unindexed"); u != Json::kNone) {
        if (!Whole(json, u, messages, unindexed)) {
            error = L"会话的记录不完整";
            return false;
        }
        e.unindexed = static_cast<uint64_t>(unindexed);
    }
    if (!ParsePageList(json, json.Member(item, "pageList"), e.pages, e.pageList)) {
        error = L"会话的页面列表不可读";
        return false;
    }
    if (const uint32_t last = json.Member(item, "lastPage"); last != Json::kNone) {
        double size = 0, end = 0, seconds = 0;
        if (!json.Is(last, Json::Array) || json.Count(last) != 3 || !Whole(json, json.Element(last, 0), 1e15, size) ||
            !Whole(json, json.Element(last, 1), 1e15, end) || !Whole(json, json.Element(last, 2), 1e12, seconds) ||
            end == 0 || end >= size || seconds == 0 || pages == 0) {
            error = L"会话的页面列表不可读";
            return false;
        }
        e.lastPageSize = static_cast<uint64_t>(size);
        e.lastPageEnd = static_cast<uint64_t>(end);
        e.lastPageTime = static_cast<uint64_t>(seconds) * kFileTimeSecond;
    }
    if (const uint32_t ids = json.Member(item, "ids"); ids != Json::kNone) {
        if (!json.Is(ids, Json::String) || json.Escaped(ids) || !DecodeHtmlArchiveIds(json.Raw(ids), e.ids)) {
            error = L"消息编号不可读";
            return false;
        }
        e.idsKnown = true;
    }
    const uint32_t digests = json.Member(item, "lastDigests");
    if (!json.Is(digests, Json::Array)) {
        error = L"会话的记录不完整";
        return false;
    }
    uint32_t d = json.First(digests);
    for (uint32_t i = 0; i < json.Count(digests); ++i, d = json.Next(d)) {
        uint64_t digest = 0;
        if (!Number64(json, d, 16, digest)) {
            error = L"消息摘要不可读";
            return false;
        }
        e.lastDigests.push_back(digest);
    }
    return true;
}

bool ParseRecord(const Json& json, HtmlArchiveRecord& record, std::wstring& error) {
    const uint32_t root = 0;
    const uint32_t format = json.Member(root, "format");
    double version = 0;
    if (!json.Is(root, Json::Object) || !json.Is(format, Json::String) || json.Text(format) != kFormat ||
        !Whole(json, json.Member(root, "version"), 1e6, version)) {
        error = L"不是本工具的网页存档记录";
        return false;
    }
    if (version != 1) {
        error = L"存档记录的版本 " + std::to_wstring(static_cast<long long>(version)) + L" 不认识";
        return false;
    }
    const uint32_t all = json.Member(root, "allKinds");
    const uint32_t conversations = json.Member(root, "conversations");
    const uint32_t files = json.Member(root, "files");
    if (!(json.Is(all, Json::True) || json.Is(all, Json::False)) || !json.Is(conversations, Json::Array) ||
        !json.Is(files, Json::Array)) {
        error = L"存档记录不完整";
        return false;
    }
    record.allKinds = json.Is(all, Json::True);
    std::set<std::tuple<int, uint64_t, uint32_t>> keys;
    std::set<std::pair<int, std::wstring>> stems;
    record.conversations.reserve(json.Count(conversations));
    uint32_t item = json.First(conversations);
    for (uint32_t i = 0; i < json.Count(conversations); ++i, item = json.Next(item)) {
        HtmlArchiveEntry e;
        if (!ParseEntry(json, item, e, error)) return false;
        std::wstring lowerStem = e.stem;
        for (wchar_t& c : lowerStem) c = static_cast<wchar_t>(towlower(c));
        if (!keys.insert({e.kind, e.id, e.isPhoneNumber}).second || !stems.insert({e.kind, lowerStem}).second) {
            error = L"同一会话记录了两次";
            return false;
        }
        record.conversations.push_back(std::move(e));
    }
    item = json.First(files);
    for (uint32_t i = 0; i < json.Count(files); ++i, item = json.Next(item)) {
        HtmlArchiveFileName f;
        if (!json.Is(item, Json::Object) || !Text(json, json.Member(item, "source"), f.source, 32767) ||
            !Text(json, json.Member(item, "name"), f.name, 255) || f.source.empty() || !tovel::IsSafeFileName(f.name)) {
            error = L"附件的记录不可读";
            return false;
        }
        record.files.push_back(std::move(f));
    }
    // The search index's files; an archive written before the search has
    // none, and none of its messages are in the index.
    const uint32_t search = json.Member(root, "search");
    if (search == Json::kNone)
        for (HtmlArchiveEntry& e : record.conversations) e.unindexed = e.messages;
    if (search != Json::kNone) {
        if (!json.Is(search, Json::Array)) {
            error = L"搜索索引的记录不可读";
            return false;
        }
        item = json.First(search);
        for (uint32_t i = 0; i < json.Count(search); ++i, item = json.Next(item)) {
            std::wstring name;
            if (!Text(json, item, name, 32) || !IsSearchFileName(name)) {
                error = L"搜索索引的记录不可读";
                return false;
            }
            record.searchFiles.push_back(std::move(name));
        }
    }
    return true;
}

bool IsEmptyFolder(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(tovel::ToLongPath(folder + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    bool empty = true;
    do {
        const std::wstring name = data.cFileName;
        // A staging folder left by an export that never finished is ours.
        if (name != L"." && name != L".." && _wcsicmp(name.c_str(), kHtmlArchiveStagingName) != 0) empty = false;
    } while (empty && FindNextFileW(find, &data));
    FindClose(find);
    return empty;
}

// Calls `each` with every entry of a folder but "." and "..".
template <class Each>
void ForEachEntry(const std::wstring& folder, const Each& each) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(tovel::ToLongPath(folder + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (wcscmp(data.cFileName, L".") != 0 && wcscmp(data.cFileName, L"..") != 0) each(data);
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

// The entries of a folder, folders marked.
std::vector<std::pair<std::wstring, bool>> Entries(const std::wstring& folder) {
    std::vector<std::pair<std::wstring, bool>> out;
    ForEachEntry(folder, [&](const WIN32_FIND_DATAW& data) {
        out.push_back({data.cFileName, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                           !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)});
    });
    return out;
}

// A rename inside one folder tree (the staging folder lies in the archive).
bool Move(const std::wstring& from, const std::wstring& to, bool replace) {
    return MoveFileExW(tovel::ToLongPath(from).c_str(), tovel::ToLongPath(to).c_str(),
                       replace ? MOVEFILE_REPLACE_EXISTING : 0) != 0;
}

// Adds the time from its making to its end to `total` (milliseconds).
class C_Stopwatch {
public:
    explicit C_Stopwatch(double& total) : m_total(total), m_start(std::chrono::steady_clock::now()) {}
    ~C_Stopwatch() { m_total += MillisecondsSince(m_start); }
    C_Stopwatch(const C_Stopwatch&) = delete;
    C_Stopwatch& operator=(const C_Stopwatch&) = delete;

private:
    double& m_total;
    const std::chrono::steady_clock::time_point m_start;
};

constexpr wchar_t kAsideName[] = L".replaced";
constexpr wchar_t kJournalName[] = L".move-in";
// In ".replaced": the copies of the pages written over, one after another.
constexpr wchar_t kAsideCopies[] = L".copies";

bool Present(const std::wstring& path) {
    return GetFileAttributesW(tovel::ToLongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool HoldsAnyFile(const std::wstring& folder) {
    for (const auto& [name, isFolder] : Entries(folder))
        if (!isFolder || HoldsAnyFile(folder + name + L"\\")) return true;
    return false;
}

// Two names of one file (a hard link).
bool SameFile(const std::wstring& a, const std::wstring& b) {
    BY_HANDLE_FILE_INFORMATION info[2] = {};
    const std::wstring* paths[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        tovel::UniqueFile file(CreateFileW(tovel::ToLongPath(*paths[i]).c_str(), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
        if (!file || !GetFileInformationByHandle(file.Get(), &info[i])) return false;
    }
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

// Writes a file whole or not at all: a temporary file beside it, flushed,
// then moved over it.
bool WriteFlushed(const std::wstring& path, std::string_view text, DWORD& error, bool flush = true) {
    const std::wstring temporary = path + L".new";
    {
        tovel::UniqueFile file(CreateFileW(tovel::ToLongPath(temporary).c_str(), GENERIC_WRITE, 0, nullptr,
                                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        if (!file || text.size() < 2 ||
            !WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written != text.size() || (flush && !FlushFileBuffers(file.Get()))) {
            error = GetLastError();
            file.Reset();
            DeleteFileW(tovel::ToLongPath(temporary).c_str());
            return false;
        }
    }
    if (!MoveFileExW(tovel::ToLongPath(temporary).c_str(), tovel::ToLongPath(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
        DeleteFileW(tovel::ToLongPath(temporary).c_str());
        return false;
    }
    return true;
}

using Step = C_StagedMoveIn::Step;

// The journal of a move-in: its steps in order, one a line: "N" (a new
// name), "R" (renamed over the archive's file) or "O" and the size of the
// archive's file it writes over (and "+" and the bytes it keeps, when it
// keeps any), a tab and the path below the archive folder, in UTF-8.
// Written aside, flushed and renamed, so it is there whole or not at all.
// Version 1 (earlier versions of the tool) has no "O" steps, version 2 keeps
// no bytes; a journal whose steps keep none is still written as version 2,
// which the versions before this one can undo.
constexpr char kJournalHead[] = "tovel-move-in 3\n";
constexpr char kJournalHeadV2[] = "tovel-move-in 2\n";
constexpr char kJournalHeadV1[] = "tovel-move-in 1\n";
static_assert(sizeof(kJournalHead) == sizeof(kJournalHeadV1) && sizeof(kJournalHeadV2) == sizeof(kJournalHeadV1));

bool WriteJournal(const std::wstring& staging, const std::vector<Step>& plan, DWORD& error) {
    const bool keeps = std::any_of(plan.begin(), plan.end(), [](const Step& step) { return step.keep > 0; });
    std::string text = keeps ? kJournalHead : kJournalHeadV2;
    for (const Step& step : plan) {
        text += step.kind;
        if (step.kind == 'O') text += std::to_string(step.size);
        if (step.keep > 0) text += "+" + std::to_string(step.keep);
        text += "\t" + tovel::ToUtf8(step.relative) + "\n";
    }
    return WriteFlushed(staging + kJournalName, text, error);
}

enum class JournalState { Missing, Read, Bad };

// A path below the archive folder, as a journal names it: plain names only
// (the journal lies in the archive, where anyone may have put one).
bool IsArchivePath(const std::wstring& relative) {
    if (relative.empty()) return false;
    for (size_t at = 0; at <= relative.size();) {
        size_t end = relative.find(L'\\', at);
        if (end == std::wstring::npos) end = relative.size();
        if (!tovel::IsSafeFileName(relative.substr(at, end - at))) return false;
        at = end + 1;
    }
    return _wcsicmp(relative.substr(0, relative.find(L'\\')).c_str(), kHtmlArchiveStagingName) != 0;
}

JournalState ReadJournal(const std::wstring& staging, std::vector<Step>& plan, std::wstring& error) {
    std::string text;
    DWORD code = 0;
    if (!ReadAll(staging + kJournalName, text, code)) {
        if (code == ERROR_FILE_NOT_FOUND) return JournalState::Missing;
        error = ErrorText(code);
        return JournalState::Bad;
    }
    auto headed = [&text](const char* head) { return text.compare(0, strlen(head), head) == 0; };
    const bool v1 = headed(kJournalHeadV1), v2 = headed(kJournalHeadV2);
    if (!v1 && !v2 && !headed(kJournalHead)) {
        error = L"不是本工具的移入记录";
        return JournalState::Bad;
    }
    for (size_t at = sizeof(kJournalHead) - 1; at < text.size();) {
        const size_t end = text.find('\n', at);
        const size_t tab = text.find('\t', at);
        Step step;
        step.kind = text[at];
        bool ok = end != std::string::npos && tab < end && end - tab >= 2 &&
                  (step.kind == 'N' || step.kind == 'R' || (step.kind == 'O' && !v1));
        if (ok && step.kind == 'O') {
            std::string_view size = std::string_view(text).substr(at + 1, tab - at - 1);
            const size_t plus = size.find('+');
            if (plus != std::string_view::npos) {
                ok = !v2 && ParseNumber64(size.substr(plus + 1), 10, 20, step.keep) && step.keep > 0;
                size = size.substr(0, plus);
            }
            ok = ok && ParseNumber64(size, 10, 20, step.size) && step.keep <= step.size;
        } else if (ok) {
            ok = tab == at + 1;
        }
        if (!ok) {
            error = L"移入记录不完整";
            return JournalState::Bad;
        }
        step.relative = tovel::FromUtf8(text.substr(tab + 1, end - tab - 1));
        if (!IsArchivePath(step.relative)) {
            error = L"移入记录中的路径不安全";
            return JournalState::Bad;
        }
        plan.push_back(std::move(step));
        at = end + 1;
    }
    return JournalState::Read;
}

bool WriteHandle(HANDLE file, const std::string& data) {
    DWORD written = 0;
    return data.empty() ||
           (WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) && written == data.size());
}

// `size` bytes of an open file from `offset`.
bool ReadAt(HANDLE file, uint64_t offset, uint64_t size, std::string& data) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (size > (1ull << 31) || !SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return false;
    data.resize(static_cast<size_t>(size));
    DWORD read = 0;
    return data.empty() ||
           (ReadFile(file, &data[0], static_cast<DWORD>(data.size()), &read, nullptr) && read == data.size());
}

// Writes `bytes` over an open file of `size` bytes from `at` on, and ends
// the file there (one the bytes reach the end of needs no cutting, which
// saves a call to the server under Wine).
bool WriteFrom(HANDLE file, uint64_t size, uint64_t at, const std::string& bytes) {
    LARGE_INTEGER from{};
    from.QuadPart = static_cast<LONGLONG>(at);
    return SetFilePointerEx(file, from, nullptr, FILE_BEGIN) && WriteHandle(file, bytes) &&
           (at + bytes.size() >= size || SetEndOfFile(file));
}

// Takes one step of a move-in back, whatever part of it was done: the
// archive then holds what it held before the step (a replaced file's new
// version is dropped; a new file goes back into the staging folder).
bool UndoStep(const std::wstring& staging, const std::wstring& folder, const Step& step) {
    const std::wstring staged = staging + step.relative, placed = folder + step.relative;
    const bool stagedThere = Present(staged);
    if (step.kind == 'N') return stagedThere || !Present(placed) || Move(placed, staged, false);
    const std::wstring aside = staging + kAsideName + L"\\" + step.relative;
    if (step.kind == 'O') {
        // The copy of the archive's file is not whole (or not begun): the
        // file was not touched yet. Else it may have been written over.
        const std::wstring copies = staging + kAsideName + L"\\" + kAsideCopies;
        uint64_t size = 0;
        if (!tovel::GetFileSize64(copies, size)) return !Present(copies);
        if (size < step.aside + step.Copied()) return true;
        tovel::UniqueFile from(CreateFileW(tovel::ToLongPath(copies).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
        std::string bytes;
        if (!from || !ReadAt(from.Get(), step.aside, step.Copied(), bytes)) return false;
        // The bytes it keeps were never written: they must still be there.
        tovel::UniqueFile to(CreateFileW(tovel::ToLongPath(placed).c_str(), GENERIC_WRITE, 0, nullptr,
                                         step.keep > 0 ? OPEN_EXISTING : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        LARGE_INTEGER now{};
        if (!to || !GetFileSizeEx(to.Get(), &now)) return false;
        if (static_cast<uint64_t>(now.QuadPart) < step.keep) {
            SetLastError(ERROR_FILE_INVALID);
            return false;
        }
        return WriteFrom(to.Get(), static_cast<uint64_t>(now.QuadPart), step.keep, bytes);
    }
    if (!Present(aside)) return true;  // not begun: the archive's file is where it was
    if (Present(placed)) {
        if (stagedThere) {
            // Only the second name was made: the archive still holds its file.
            if (!SameFile(aside, placed)) {
                SetLastError(ERROR_FILE_EXISTS);
                return false;
            }
            return DeleteFileW(tovel::ToLongPath(aside).c_str()) != 0;
        }
        if (!Move(placed, staged, false)) return false;
    }
    return Move(aside, placed, false);
}

}  // namespace

// Appends to `missing` the ids of `ids` that `held` (ascending) lacks, in
// their order. A conversation's ids come mostly ascending (by time, and ids
// grow with time), so each is looked for from where the one before was
// found, in steps that double, and only one that goes back starts afresh.
void AppendIdsNotHeld(const std::vector<uint64_t>& ids, const std::vector<uint64_t>& held,
                      std::vector<uint64_t>& missing) {
    auto at = held.begin();
    uint64_t previous = 0;
    for (uint64_t id : ids) {
        if (id < previous) {
            at = std::lower_bound(held.begin(), held.end(), id);
        } else {
            size_t step = 1;
            auto from = at;
            while (static_cast<size_t>(held.end() - at) > step && at[step] < id) {
                from = at + step;
                step *= 2;
            }
            at = std::lower_bound(from, static_cast<size_t>(held.end() - at) > step ? at + step + 1 : held.end(), id);
        }
        previous = id;
        if (at == held.end() || *at != id) missing.push_back(id);
    }
}

bool DecodeHtmlArchiveIds(std::string_view text, std::vector<uint64_t>& ids) {
    ids.clear();
    uint64_t previous = 0;
    const char* const end = text.data() + text.size();
    for (const char* p = text.data(); p < end;) {
        if (!ids.empty() && *p++ != ' ') return false;
        // 1 to 16 lower-case hexadecimal digits, up to the next space or the end.
        uint64_t step = 0;
        size_t digits = 0;
        for (;; ++p, ++digits) {
            const char c = p < end ? *p : '\0';
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0) break;
            if (digits == 16) return false;
            step = step << 4 | static_cast<uint64_t>(digit);
        }
        if (digits == 0 || (p < end && *p != ' ')) return false;
        // Ascending, each once, and no sum past 64 bits.
        if ((step == 0 && !ids.empty()) || step > UINT64_MAX - previous) return false;
        previous += step;
        ids.push_back(previous);
    }
    return true;
}

bool ParseHtmlArchiveRecord(const std::string& text, HtmlArchiveRecord& record, std::wstring& error) {
    record = HtmlArchiveRecord();
    try {
        Json json;
        if (!json.Parse(text)) {
            error = L"存档记录不是有效的 JSON";
            return false;
        }
        if (ParseRecord(json, record, error)) return true;
    } catch (const std::bad_alloc&) {
        // A record larger than the memory left (a 32-bit process).
        error = L"内存不足，存档记录无法读入";
    }
    record = HtmlArchiveRecord();
    return false;
}

HtmlArchiveRecordState ReadHtmlArchiveRecord(const std::wstring& folder, HtmlArchiveRecord& record,
                                             std::wstring& error) {
    record = HtmlArchiveRecord();
    const std::wstring path = Slash(folder) + kHtmlArchiveRecordName;
    std::string text;
    DWORD code = 0;
    if (!ReadAll(path, text, code)) {
        if (code == ERROR_FILE_NOT_FOUND && !tovel::FolderExists(path)) return HtmlArchiveRecordState::Missing;
        error = path + L" 无法读取（" + ErrorText(code) + L"）";
        return HtmlArchiveRecordState::Bad;
    }
    std::wstring why;
    if (!ParseHtmlArchiveRecord(text, record, why)) {
        error = path + L" 无法读取：" + why;
        return HtmlArchiveRecordState::Bad;
    }
    return HtmlArchiveRecordState::Read;
}

namespace {

// A string of the record: JSON and JavaScript share their string literals.
void AppendJsonString(std::string& text, const std::wstring& value) {
    tovel::AppendJsString(text, tovel::ToUtf8(value));
}

// A comma before the next member or element, unless it is the first.
void Separate(std::string& text) {
    if (text.back() != '{' && text.back() != '[') text += ',';
}

// `"name":`, after a comma unless it opens the object.
void AppendKey(std::string& text, const char* name) {
    Separate(text);
    text += '"';
    text += name;
    text += "\":";
}

template <typename Number>
void AppendNumber(std::string& text, const char* name, Number value) {
    AppendKey(text, name);
    text += std::to_string(value);
}

}  // namespace

// The record's text, written directly: a large archive's record is megabytes
// (its ids above all), which a JSON tree would copy and print number by
// number.
std::string FormatHtmlArchiveRecord(const HtmlArchiveRecord& record) {
    // Reserved at once from an estimate (strings at three bytes a
    // character): growing a string of megabytes copies it and holds both
    // copies for a moment.
    size_t chars = 4096;
    for (const HtmlArchiveEntry& e : record.conversations) {
        chars += 512 + 3 * (e.stem.size() + e.title.size() + e.members.size()) + 24 * e.lastDigests.size();
        if (e.idsKnown) chars += IdsChars(e.ids);
        for (const HtmlArchivePage& page : e.pageList) chars += 24 + 11 * page.days.size();
    }
    for (const HtmlArchiveFileName& f : record.files) chars += 32 + 3 * (f.source.size() + f.name.size());
    for (const std::wstring& name : record.searchFiles) chars += 4 + 3 * name.size();
    std::string text;
    text.reserve(chars);
    text += '{';
    AppendKey(text, "format");
    tovel::AppendJsString(text, kFormat);
    AppendNumber(text, "version", 1);
    AppendKey(text, "allKinds");
    text += record.allKinds ? "true" : "false";
    AppendKey(text, "conversations");
    text += '[';
    for (const HtmlArchiveEntry& e : record.conversations) {
        Separate(text);
        text += '{';
        AppendNumber(text, "kind", e.kind);
        AppendKey(text, "id");
        tovel::AppendJsString(text, std::to_string(e.id));
        AppendNumber(text, "phone", e.isPhoneNumber ? 1 : 0);
        AppendKey(text, "stem");
        AppendJsonString(text, e.stem);
        AppendKey(text, "title");
        AppendJsonString(text, e.title);
        AppendKey(text, "members");
        AppendJsonString(text, e.members);
        AppendNumber(text, "pages", e.pages);
        AppendNumber(text, "messages", e.messages);
        AppendNumber(text, "first", e.first);
        AppendNumber(text, "last", e.last);
        AppendNumber(text, "lastTime", e.lastTime);
        if (e.unindexed) AppendNumber(text, "unindexed", e.unindexed);
        if (e.lastPageEnd > 0 && e.lastPageEnd < e.lastPageSize && e.lastPageTime >= kFileTimeSecond &&
            e.lastPageTime % kFileTimeSecond == 0 && e.pages > 0) {
            AppendKey(text, "lastPage");
            text += '[' + std::to_string(e.lastPageSize) + ',' + std::to_string(e.lastPageEnd) + ',' +
                    std::to_string(e.lastPageTime / kFileTimeSecond) + ']';
        }
        if (e.idsKnown) {
            AppendKey(text, "ids");
            text += '"';  // digits and spaces only
            AppendIds(text, e.ids);
            text += '"';
        }
        AppendKey(text, "lastDigests");
        text += '[';
        for (uint64_t d : e.lastDigests) {
            Separate(text);
            text += '"';
            AppendHex(text, d);
            text += '"';
        }
        text += ']';
        // Written whole or not at all (an archive from before the page lists
        // that this export did not add to).
        if (e.pageList.size() == static_cast<size_t>(e.pages)) {
            AppendKey(text, "pageList");
            text += '[';
            for (const HtmlArchivePage& page : e.pageList) {
                Separate(text);
                text += '[';
                text += std::to_string(page.messages);
                text += ",\"";  // days are digits and dashes: nothing to escape
                for (size_t i = 0; i < page.days.size(); ++i) {
                    if (i) text += ' ';
                    text += page.days[i];
                }
                text += "\"]";
            }
            text += ']';
        }
        text += '}';
    }
    text += ']';
    AppendKey(text, "files");
    text += '[';
    for (const HtmlArchiveFileName& f : record.files) {
        Separate(text);
        text += '{';
        AppendKey(text, "source");
        AppendJsonString(text, f.source);
        AppendKey(text, "name");
        AppendJsonString(text, f.name);
        text += '}';
    }
    text += ']';
    AppendKey(text, "search");
    text += '[';
    for (const std::wstring& name : record.searchFiles) {
        Separate(text);
        AppendJsonString(text, name);
    }
    text += "]}";
    return text;
}

bool WriteHtmlArchiveRecord(const std::wstring& folder, const HtmlArchiveRecord& record, std::wstring& error) {
    DWORD code = ERROR_NOT_ENOUGH_MEMORY;
    try {
        if (WriteFlushed(Slash(folder) + kHtmlArchiveRecordName, FormatHtmlArchiveRecord(record), code, false))
            return true;
    } catch (const std::bad_alloc&) {
        code = ERROR_NOT_ENOUGH_MEMORY;
    }
    error = ErrorText(code);
    return false;
}

bool ChooseHtmlArchiveFolder(const std::wstring& chosen, const std::wstring& newName, HtmlArchiveTarget& target,
                             std::wstring& error) {
    target = HtmlArchiveTarget();
    const std::wstring base = Slash(chosen);
    std::wstring name = tovel::SafeFileName(newName.empty() ? L"聊天记录" : newName);
    for (unsigned n = 0; n < 1000; ++n) {
        const std::wstring folder =
            n == 0 ? base : base + (n == 1 ? name : name + L" (" + std::to_wstring(n) + L")") + L"\\";
        if (!tovel::FolderExists(folder)) {
            if (tovel::FileExists(folder.substr(0, folder.size() - 1))) continue;  // a file of that name
            if (!tovel::CreateFolderTree(folder)) {
                error = folder + L" 无法创建（" + ErrorText(GetLastError()) + L"）";
                return false;
            }
            target.folder = folder;
            target.created = true;
            return true;
        }
        // A move-in cut off there is undone (or ended) before anything else.
        if (!RecoverHtmlArchiveMoveIn(folder, error)) return false;
        switch (ReadHtmlArchiveRecord(folder, target.record, error)) {
        case HtmlArchiveRecordState::Bad: return false;
        case HtmlArchiveRecordState::Read:
            target.folder = folder;
            target.existing = true;
            return true;
        case HtmlArchiveRecordState::Missing: break;
        }
        if (IsEmptyFolder(folder)) {
            target.folder = folder;
            return true;
        }
    }
    error = base + L" 中没有可用的文件夹";
    return false;
}

bool HoldsHtmlArchive(const std::wstring& folder) {
    return !folder.empty() && tovel::FileExists(Slash(folder) + kHtmlArchiveRecordName);
}

C_StagedMoveIn::C_StagedMoveIn(std::wstring staging, std::wstring folder)
    : m_staging(std::move(staging)), m_folder(std::move(folder)) {}

bool C_StagedMoveIn::Change(const std::wstring& relative) {
    if (beforeChange && !beforeChange(++m_changes, relative)) m_stopped = true;
    return !m_stopped;
}

bool C_StagedMoveIn::Place(size_t index) {
    const Step& step = m_plan[index];
    const std::wstring& relative = step.relative;
    const std::wstring from = m_staging + relative, to = m_folder + relative;
    if (relative == kHtmlArchiveRecordName && m_recordFlush) {
        std::vector<tovel::C_FlushQueue::Failure> failed;
        if (!m_recordFlush->WaitAll([] { return false; }, failed)) return false;
        if (!failed.empty()) {
            SetLastError(failed.front().error);
            return false;
        }
    }
    if (step.kind == 'N') {
        if (!Change(relative)) return false;
        C_Stopwatch watch(m_spent.rename);
        return Move(from, to, false);
    }
    if (step.kind == 'O') return WriteOver(step);
    // The file it replaces waits aside until the move-in is over. A hard
    // link keeps the new file's rename a plain replace (a rename to a
    // missing name costs a search of the whole folder under some file
    // systems).
    const std::wstring aside = m_staging + kAsideName + L"\\" + relative;
    const std::wstring asideFolder = aside.substr(0, aside.find_last_of(L'\\'));
    if (!m_asideFolders.count(asideFolder)) {
        if (!tovel::CreateFolderTree(asideFolder)) return false;
        m_asideFolders.insert(asideFolder);
    }
    if (!Change(relative)) return false;
    bool linked = false;
    {
        C_Stopwatch watch(m_spent.aside);
        linked = CreateHardLinkW(tovel::ToLongPath(aside).c_str(), tovel::ToLongPath(to).c_str(), nullptr) != 0;
        if (!linked && !Move(to, aside, false)) return false;
    }
    if (!Change(relative)) return false;
    C_Stopwatch watch(m_spent.rename);
    return Move(from, to, linked);
}

// The staging folder's file of what an update writes over, opened once.
bool C_StagedMoveIn::OpenOver() {
    if (!m_over)
        m_over.Reset(CreateFileW(tovel::ToLongPath(m_staging + kHtmlArchiveOverName).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    return static_cast<bool>(m_over);
}

// Copies the archive's file to the end of the copies, then writes the new
// content over it in place.
bool C_StagedMoveIn::WriteOver(const Step& step) {
    const std::wstring to = m_folder + step.relative;
    if (!m_aside) {
        const std::wstring folder = m_staging + kAsideName;
        if (!tovel::CreateFolderTree(folder)) return false;
        m_aside.Reset(CreateFileW(tovel::ToLongPath(folder + L"\\" + kAsideCopies).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!m_aside) return false;
    }
    if (!OpenOver() || !Change(step.relative)) return false;
    std::optional<C_Stopwatch> copying(std::in_place, m_spent.aside);
    tovel::UniqueFile placed(CreateFileW(tovel::ToLongPath(to).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                         nullptr, OPEN_EXISTING, 0, nullptr));
    std::string bytes;
    // Its size and number of names in one call (the standard information
    // only: the whole of it asks for the volume's too, which costs as much as
    // all the rest of the step under Wine).
    FILE_STANDARD_INFO info{};
    if (!placed || !GetFileInformationByHandleEx(placed.Get(), FileStandardInfo, &info, sizeof(info))) return false;
    if (static_cast<uint64_t>(info.EndOfFile.QuadPart) != step.size) {
        // Changed since it was planned: not ours to write over.
        SetLastError(ERROR_FILE_INVALID);
        return false;
    }
    if (!ReadAt(placed.Get(), step.keep, step.Copied(), bytes)) return false;
    if (bytes.compare(0, step.over->follows.size(), step.over->follows) != 0) {
        // Not the page the new content goes on from.
        SetLastError(ERROR_FILE_INVALID);
        return false;
    }
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(step.aside);
    if (!SetFilePointerEx(m_aside.Get(), at, nullptr, FILE_BEGIN) || !WriteHandle(m_aside.Get(), bytes)) return false;
    copying.reset();
    if (!Change(step.relative)) return false;
    C_Stopwatch watch(m_spent.over);
    if (!ReadAt(m_over.Get(), step.over->offset, step.over->size, bytes)) return false;
    if (info.NumberOfLinks != 1) {
        // Other names share the file (outside the archive, perhaps): they
        // keep what they hold, this name gets a new file.
        std::string kept;
        if (!ReadAt(placed.Get(), 0, step.keep, kept)) return false;
        placed.Reset();
        const std::wstring from = m_staging + step.relative;
        tovel::UniqueFile file(CreateFileW(tovel::ToLongPath(from).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file || !WriteHandle(file.Get(), kept) || !WriteHandle(file.Get(), bytes)) return false;
        if (step.over->stamp) StampHtmlArchiveFile(file.Get(), step.over->stamp);
        file.Reset();
        return Move(from, to, true);
    }
    if (!WriteFrom(placed.Get(), step.size, step.keep, bytes)) return false;
    if (step.over->stamp) StampHtmlArchiveFile(placed.Get(), step.over->stamp);
    return true;
}

bool C_StagedMoveIn::Run(std::vector<std::pair<std::wstring, std::wstring>>& failures) {
    const bool ran = RunSteps(failures);
    m_recordFlush.reset();
    // The staging folder's files are closed, so that it can be removed.
    m_aside.Reset();
    m_over.Reset();
    return ran;
}

bool C_StagedMoveIn::RunSteps(std::vector<std::pair<std::wstring, std::wstring>>& failures) {
    std::optional<C_Stopwatch> planning(std::in_place, m_spent.plan);
    std::vector<std::pair<std::wstring, bool>> top = Entries(m_staging);
    top.erase(std::remove_if(top.begin(), top.end(),
                             [](const auto& e) {
                                 return e.first == kAsideName || e.first == kJournalName ||
                                        e.first == std::wstring(kJournalName) + L".new" ||
                                        e.first == kHtmlArchiveOverName;
                             }),
              top.end());
    // Folders first (pages, attachments, emoticons, search index), then the
    // index, the record last: once it is in, the archive is the new one.
    std::stable_partition(top.begin(), top.end(), [](const auto& e) { return e.second; });
    std::stable_partition(top.begin(), top.end(), [](const auto& e) { return e.first != L"index.html"; });
    std::stable_partition(top.begin(), top.end(), [](const auto& e) { return e.first != kHtmlArchiveRecordName; });
    m_plan.clear();
    // What each folder of the archive holds, listed once, with the files' sizes.
    auto holds = [&](const std::wstring& folder) -> const std::unordered_map<std::wstring, HtmlArchiveFileState>& {
        auto found = listed.find(folder);
        if (found != listed.end()) return found->second;
        return listed[folder] = ListHtmlArchiveFolder(m_folder + folder + L"\\");
    };
    bool oversPlanned = false;
    auto planOvers = [&] {
        if (oversPlanned) return true;
        oversPlanned = true;
        uint64_t aside = 0;
        for (const Over& over : overs) {
            const size_t cut = over.relative.find_last_of(L'\\');
            if (cut == std::wstring::npos || !IsArchivePath(over.relative)) continue;
            const auto& files = holds(over.relative.substr(0, cut));
            const auto found = files.find(tovel::FoldedName(over.relative.substr(cut + 1)));
            Step step{over.relative};
            if (over.keep > 0 && (found == files.end() || found->second.size != over.was)) {
                // What it keeps is not what the new content was made from.
                failures.push_back({over.relative, L"原有的页面在导出期间被改动或移走"});
                return false;
            }
            if (found != files.end()) {
                step.kind = 'O';
                step.size = found->second.size;
                step.keep = over.keep;
                step.aside = aside;
                step.over = &over;
                aside += step.Copied();
            } else {
                // The archive lacks it (removed by hand): a new file after all.
                const bool opened = OpenOver();
                std::string bytes;
                tovel::UniqueFile file(CreateFileW(tovel::ToLongPath(m_staging + over.relative).c_str(), GENERIC_WRITE,
                                                   0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
                if (!opened || !ReadAt(m_over.Get(), over.offset, over.size, bytes) || !file ||
                    !WriteHandle(file.Get(), bytes)) {
                    failures.push_back({over.relative, ErrorText(GetLastError())});
                    return false;
                }
            }
            m_plan.push_back(std::move(step));
        }
        return true;
    };
    for (const auto& [name, isFolder] : top) {
        // The pages written over follow the folders' new files.
        if (!isFolder && !planOvers()) return false;
        if (!isFolder || !tovel::FolderExists(m_folder + name)) {
            m_plan.push_back({name, !isFolder && tovel::FileExists(m_folder + name) ? 'R' : 'N'});
            continue;
        }
        const bool pages = name.size() == 1 && name[0] >= L'0' && name[0] <= L'7';
        const bool emoticons = name == L"emoticons";
        const bool search = name == L"search";
        const auto& files = holds(name);
        std::vector<std::pair<std::wstring, bool>> staged = Entries(m_staging + name + L"\\");
        // The search index's new files never replace one (their names are
        // new); its list, which names them, comes last and replaces its own.
        if (search)
            std::stable_partition(staged.begin(), staged.end(), [](const auto& e) { return e.first != L"index.js"; });
        for (const auto& [file, sub] : staged) {
            if (sub) continue;
            const bool exists = files.count(tovel::FoldedName(file)) > 0;
            // An emoticon of that name is already there: the same picture.
            if (emoticons && exists) continue;
            // Anything else that is there and may not be replaced (an
            // attachment's copy) fails its step, and the move-in is undone.
            m_plan.push_back({name + L"\\" + file, exists && (pages || (search && file == L"index.js")) ? 'R' : 'N'});
        }
    }
    if (!planOvers()) return false;
    planning.reset();
    DWORD error = 0;
    std::optional<C_Stopwatch> journal(std::in_place, m_spent.journal);
    if (!WriteJournal(m_staging, m_plan, error)) {
        failures.push_back({m_staging + kJournalName, ErrorText(error)});
        return false;
    }
    journal.reset();
    // After the journal (whose own flush would otherwise wait for it).
    if (std::any_of(m_plan.begin(), m_plan.end(),
                    [](const Step& step) { return step.relative == kHtmlArchiveRecordName; })) {
        m_recordFlush.emplace(flushRecord ? flushRecord : tovel::C_FlushQueue::FlushFile(tovel::FlushFileToDisk), 1);
        m_recordFlush->Add(m_staging + kHtmlArchiveRecordName);
    }
    for (size_t step = 0; step < m_plan.size(); ++step) {
        if (Place(step)) continue;
        const DWORD code = GetLastError();
        m_aside.Reset();
        m_over.Reset();
        if (m_stopped) return false;
        failures.push_back({m_plan[step].relative, ErrorText(code)});
        // Back in reverse order, from the step that failed (it may be half done).
        for (size_t undo = step + 1; undo-- > 0;) {
            if (UndoStep(m_staging, m_folder, m_plan[undo])) continue;
            failures.push_back({m_plan[undo].relative, L"未能恢复原有的文件（" + ErrorText(GetLastError()) + L"）"});
            m_unfinished = true;
        }
        return false;
    }
    return true;
}

bool C_StagedMoveIn::Finish() {
    if (!Change(kJournalName)) return false;
    C_Stopwatch watch(m_spent.finish);
    DeleteFileW(tovel::ToLongPath(m_staging + kJournalName).c_str());
    tovel::RemoveTree(m_staging);
    return true;
}

uint64_t HtmlArchivePageStamp() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const uint64_t value = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return value - value % (2 * kFileTimeSecond);
}

std::unordered_map<std::wstring, HtmlArchiveFileState> ListHtmlArchiveFolder(const std::wstring& folder) {
    std::unordered_map<std::wstring, HtmlArchiveFileState> files;
    ForEachEntry(folder, [&](const WIN32_FIND_DATAW& data) {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return;
        files[tovel::FoldedName(data.cFileName)] = {
            (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
            (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime};
    });
    return files;
}

bool StampHtmlArchiveFile(HANDLE file, uint64_t fileTime) {
    FILETIME time{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
    return SetFileTime(file, nullptr, nullptr, &time) != 0;
}

bool RecoverHtmlArchiveMoveIn(const std::wstring& folder, std::wstring& error) {
    const std::wstring staging = Slash(folder) + kHtmlArchiveStagingName + L"\\";
    if (!tovel::FolderExists(staging)) return true;
    std::vector<Step> plan;
    switch (ReadJournal(staging, plan, error)) {
    case JournalState::Bad:
        error = staging + kJournalName + L" 无法读取（" + error + L"），" + staging + L" 保留未动";
        return false;
    case JournalState::Missing:
        // No move-in began: the staging folder holds only new content. A
        // replaced file without a journal (left by an earlier version of the
        // tool) may be the only copy of a page: it stays for the user.
        if (HoldsAnyFile(staging + kAsideName + L"\\")) {
            error = staging + kAsideName + L" 中有一次中断的导出换下的原有文件，请先查看并移走它们";
            return false;
        }
        tovel::RemoveTree(staging);
        return true;
    case JournalState::Read: break;
    }
    // Where each page written over has its copy.
    uint64_t aside = 0;
    for (Step& step : plan)
        if (step.kind == 'O') {
            step.aside = aside;
            aside += step.Copied();
        }
    // Steps run in order, and are undone in reverse: when the last one (the
    // record) is in, every step is, and the archive is the new one.
    const bool complete = !plan.empty() && !Present(staging + plan.back().relative);
    if (!complete) {
        std::wstring failed;
        for (auto step = plan.rbegin(); step != plan.rend(); ++step)
            if (!UndoStep(staging, Slash(folder), *step)) failed += (failed.empty() ? L"" : L"、") + step->relative;
        if (!failed.empty()) {
            error = L"上次中断的导出未能撤回（" + failed + L"），" + staging + L" 保留未动";
            return false;
        }
    }
    if (!DeleteFileW(tovel::ToLongPath(staging + kJournalName).c_str())) {
        error = staging + kJournalName + L" 无法删除（" + ErrorText(GetLastError()) + L"）";
        return false;
    }
    tovel::RemoveTree(staging);
    return true;
}

uint64_t HtmlMessageDigest(const char* text) {
    uint64_t hash = 1469598103934665603ull;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
        hash ^= *p;
        hash *= 1099511628211ull;
    }
    return hash;
}
