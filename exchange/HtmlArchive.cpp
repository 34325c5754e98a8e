#include "exchange/HtmlArchive.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <deque>
#include <thread>
#include <ctime>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <tuple>
#include <unordered_map>

#include "base/Convert.h"
#include "base/FileSystem.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "exchange/HtmlArchiveStore.h"
#include "exchange/HtmlPageParts.h"
#include "exchange/HtmlSearchIndex.h"
#include "exchange/HtmlText.h"
#include "exchange/MsgXmlDocument.h"
#include "records/RecvPath.h"

using tovel::AppendHtmlText;
using tovel::FileExists;
using tovel::ToLongPath;

namespace {

constexpr size_t kMaxListedFailures = 500;
// Long messages are inlined up to these many bytes of their file per message
// and per page (escaping can make the page several times larger); the rest
// is reached through a link to the copied file.
constexpr size_t kLongTextPerMessage = 256u << 10;
constexpr size_t kLongTextPerPage = 1u << 20;

const wchar_t* const kKindCaptions[] = {L"会话消息", L"多人会话消息", L"接收的文件", L"发送的文件",
                                        L"系统广播", L"广播消息",     L"手机短信",   L"通知"};

std::string U8(const std::wstring& text) { return tovel::ToUtf8(text); }

std::wstring LastErrorText() {
    const DWORD code = GetLastError();
    wchar_t* buffer = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = buffer ? buffer : L"";
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return L"错误 " + std::to_wstring(code) + (text.empty() ? L"" : L"：" + text);
}

// `stamp`: the file's last-write time (a FILETIME value; 0: when written).
bool WriteWholeFile(const std::wstring& path, const std::string& data, std::wstring& reason, uint64_t stamp = 0) {
    tovel::UniqueFile file(CreateFileW(ToLongPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        reason = LastErrorText();
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (done < data.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 24)), written = 0;
        if (!WriteFile(file.Get(), data.data() + done, chunk, &written, nullptr) || written == 0) {
            reason = LastErrorText();
            ok = false;
            break;
        }
        done += written;
    }
    // (A time that cannot be set only costs the next update a read.)
    if (ok && stamp) StampHtmlArchiveFile(file.Get(), stamp);
    return ok;
}

// The first `limit` bytes of a file, cut after a whole UTF-8 character;
// `size` is the whole file's.
bool ReadFilePrefix(const std::wstring& path, size_t limit, std::string& data, uint64_t& size) {
    tovel::UniqueFile file(
        CreateFileW(ToLongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return false;
    LARGE_INTEGER whole{};
    if (!GetFileSizeEx(file.Get(), &whole)) return false;
    size = static_cast<uint64_t>(whole.QuadPart);
    data.resize(static_cast<size_t>(std::min<uint64_t>(size, limit)));
    DWORD read = 0;
    if (!data.empty() && !ReadFile(file.Get(), &data[0], static_cast<DWORD>(data.size()), &read, nullptr)) return false;
    data.resize(data.empty() ? 0 : read);
    if (data.size() < size) {
        // Drop a character the cut went through.
        size_t end = data.size(), back = 0;
        while (end > 0 && back < 3 && (static_cast<unsigned char>(data[end - 1]) & 0xC0) == 0x80) --end, ++back;
        if (end > 0 && static_cast<unsigned char>(data[end - 1]) >= 0xC0) data.resize(end - 1);
    }
    return true;
}

// SendTime: decimal, or hexadecimal after "0x" or "#"; 0 when unreadable.
uint32_t ParseTime(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (!text.empty() && text[0] == '#') {
        base = 16;
        text.remove_prefix(1);
    }
    uint64_t value = 0;
    for (char c : text) {
        int digit = c >= '0' && c <= '9'                 ? c - '0'
                    : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : -1;
        if (digit < 0) break;
        value = value * base + digit;
        if (value > 0xFFFFFFFFu) return 0;
    }
    return static_cast<uint32_t>(value);
}

// Local date and minute of a time. The offset from UTC is looked up once per
// hour of UTC time (clock changes fall on whole hours), so most messages need
// no calendar conversion; the date comes from the day number.
// Local date and minute of a time. The calendar conversion of the C library
// is slow (it reads the time zone each time), so the offset from UTC is
// looked up at the start and the end of each UTC day, once per day: when both
// agree the day has no clock change and every time in it takes that offset;
// otherwise each time of that day is converted on its own.
class C_TimeFormatter {
public:
    void Format(uint32_t t, char (&day)[16], char (&minute)[8]) {
        const int64_t utcDay = t / 86400;
        auto found = m_days.find(utcDay);
        if (found == m_days.end()) {
            const int64_t first = Offset(utcDay * 86400), last = Offset(utcDay * 86400 + 86399);
            found = m_days.emplace(utcDay, first == last ? first : kMixed).first;
        }
        m_offset = found->second == kMixed ? Offset(t) : found->second;
        const int64_t localSeconds = static_cast<int64_t>(t) + m_offset;
        const int64_t days = localSeconds >= 0 ? localSeconds / 86400 : (localSeconds - 86399) / 86400;
        const int64_t into = localSeconds - days * 86400;
        if (days != m_day) {
            m_day = days;
            int y, mo, d;
            CivilFromDays(days, y, mo, d);
            snprintf(m_dayText, sizeof(m_dayText), "%04d-%02d-%02d", y, mo, d);
        }
        memcpy(day, m_dayText, sizeof(m_dayText));
        minute[0] = static_cast<char>('0' + into / 36000);
        minute[1] = static_cast<char>('0' + (into / 3600) % 10);
        minute[2] = ':';
        minute[3] = static_cast<char>('0' + (into % 3600) / 600);
        minute[4] = static_cast<char>('0' + (into % 600) / 60);
        minute[5] = 0;
    }

private:
    // Days since 1970-01-01 of a proleptic Gregorian date, and back.
    static int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
        y -= m <= 2;
        const int64_t era = (y >= 0 ? y : y - 399) / 400;
        const unsigned yoe = static_cast<unsigned>(y - era * 400);
        const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + static_cast<int64_t>(doe) - 719468;
    }
    static void CivilFromDays(int64_t z, int& y, int& m, int& d) {
        z += 719468;
        const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
        const unsigned doe = static_cast<unsigned>(z - era * 146097);
        const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const unsigned mp = (5 * doy + 2) / 153;
        d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
        m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
        y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
    }

    static constexpr int64_t kMixed = INT64_MIN;

    // Local time minus UTC time at the moment t, in seconds.
    static int64_t Offset(int64_t t) {
        __time64_t value = t;
        tm local{};
        if (_localtime64_s(&local, &value) != 0) return 0;
        const int64_t days = DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
        return days * 86400 + local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec - t;
    }

    std::unordered_map<int64_t, int64_t> m_days;  // UTC day -> offset, or kMixed
    int64_t m_offset = 0;
    int64_t m_day = INT64_MIN;
    char m_dayText[16] = {};
};

std::string FormatDateTime(C_TimeFormatter& formatter, uint32_t t) {
    if (t == 0) return "";
    char day[16], minute[8];
    formatter.Format(t, day, minute);
    return std::string(day) + " " + minute;
}

// The last page of a conversation has this in place of its "next" link; an
// update that adds pages puts the link there.
const char kNextSlot[] = "<!--next-->";
// How a page's list of its days begins.
const char kDaysList[] = "<details class=\"days\">";
// What follows a page's messages.
const char kMessagesEnd[] = "</main>\n";

std::string NextLink(const std::wstring& stem, int page) {
    return "<a rel=\"next\" href=\"" + tovel::RelativeLink(0, {stem + L"-" + std::to_wstring(page) + L".html"}) +
           "\">下一页</a>";
}

std::string ListLink(const std::wstring& stem) {
    return "<a href=\"" + tovel::RelativeLink(0, {stem + L"-list.html"}) + "\">页面列表</a>";
}

struct ConversationSummary {
    int kind = 0;
    std::wstring title, members;
    std::string link;  // relative to the export folder
    std::wstring stem;
    int pages = 0;
    uint64_t messages = 0;
    uint32_t first = 0, last = 0;
};

// "<kind>-<stem>": the key of a conversation's rows in the search index.
std::string SearchKey(int kind, const std::wstring& stem) { return U8(HtmlKindFolder(kind)) + "-" + U8(stem); }

// The last name of a path.
std::wstring LastName(const std::wstring& path) {
    const size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// True when `name` is `original` as the backup renames a file that met
// another of its name: "report.docx" -> "report(2).docx".
bool IsRenamedCopy(const std::wstring& name, const std::wstring& original) {
    const size_t dot = original.rfind(L'.');
    const std::wstring stem = dot == std::wstring::npos ? original : original.substr(0, dot);
    const std::wstring ext = dot == std::wstring::npos ? L"" : original.substr(dot);
    if (name.size() < stem.size() + ext.size() + 3 || name.compare(0, stem.size(), stem) != 0 ||
        name.compare(name.size() - ext.size(), ext.size(), ext) != 0 || name[stem.size()] != L'(')
        return false;
    const size_t close = name.size() - ext.size() - 1;
    if (name[close] != L')' || close == stem.size() + 1) return false;
    for (size_t i = stem.size() + 1; i < close; ++i)
        if (!iswdigit(name[i])) return false;
    return true;
}

// True when every name of `path` after the first `rootChars` characters is a
// plain one: no "." or "..", no stream or drive colon, no device name, no
// character Windows forbids.
bool IsPlainBelow(const std::wstring& path, size_t rootChars, std::wstring& reason) {
    if (path.size() <= rootChars) {
        reason = L"路径不完整";
        return false;
    }
    // The check of mapped paths does this for a path below its root.
    const std::wstring root = path.substr(0, rootChars);
    return IsSafeMappedPath(path, root, reason);
}

// Everything the pages point to outside themselves: attachments and emoticons.
class C_LinkedFiles {
public:
    C_LinkedFiles(const HtmlArchiveOptions& options, HtmlArchiveResult& result)
        : m_options(options), m_result(result) {}

    // The message whose elements are being written: only the files its
    // records name can be reached.
    void SetMessage(const HtmlSourceMessage* message) { m_message = message; }

    // Link (relative to the export folder, or a file: address in link mode)
    // of the file a message names; empty when it cannot be had (listed) or
    // when no record of the message ties the file to it.
    std::string Attachment(std::string_view filePathUtf8, std::string_view nameUtf8) {
        const std::wstring claimed = tovel::FromUtf8(std::string(filePathUtf8));
        if (claimed.empty()) return "";
        std::wstring display = tovel::WithoutFormatCharacters(tovel::FromUtf8(std::string(nameUtf8)));
        if (display.empty()) display = tovel::WithoutFormatCharacters(LastName(claimed));
        std::wstring reason;
        const HtmlMessageFile* record = nullptr;
        const std::wstring source = Tied(claimed, reason, record);
        if (source.empty()) {
            if (record) Fail(display, reason);
            return "";
        }
        return Place(source, tovel::FromUtf8(std::string(nameUtf8)), display);
    }

    // The text of a long message's file, at most `limit` bytes; `rest` is
    // the link to the whole file when the text was cut. False when the file
    // cannot be had.
    bool LongText(std::string_view filePathUtf8, size_t limit, std::string& text, bool& cut, std::string& rest) {
        const std::wstring claimed = tovel::FromUtf8(std::string(filePathUtf8));
        std::wstring reason;
        const HtmlMessageFile* record = nullptr;
        const std::wstring source = claimed.empty() ? L"" : Tied(claimed, reason, record);
        uint64_t size = 0;
        if (source.empty() || !ReadFilePrefix(source, limit + 3, text, size)) return false;
        size_t skip = text.size() > 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        cut = size - skip > limit;
        text.erase(0, skip);
        if (cut) {
            text.resize(std::min(text.size(), limit));
            while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
            if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
            rest = Place(source, LastName(source), LastName(source));
        }
        text.resize(strnlen(text.c_str(), text.size()));
        return true;
    }

    // Link of an emoticon's picture, empty when the Emoticon folder has none.
    std::string Emoticon(std::string_view nameUtf8) {
        std::string name(nameUtf8);
        auto found = m_emoticons.find(name);
        if (found != m_emoticons.end()) return found->second;
        std::string& link = m_emoticons[name];
        if (name.empty() || name.size() > 64 || m_options.emoticonFolder.empty()) return link;
        for (char c : name)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
                return link;
        // "nul", "COM1": device names, not pictures.
        if (!tovel::IsSafeFileName(tovel::FromUtf8(name))) return link;
        std::wstring folder = m_options.emoticonFolder;
        if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
        for (const wchar_t* ext : {L".png", L".gif", L".jpg", L".bmp"}) {
            const std::wstring file = tovel::FromUtf8(name) + ext;
            if (!FileExists(folder + file)) continue;
            if (!m_emoticonFolderMade) m_emoticonFolderMade = tovel::CreateFolderTree(m_options.folder + L"emoticons");
            if (m_emoticonFolderMade &&
                CopyFileW(ToLongPath(folder + file).c_str(),
                          ToLongPath(m_options.folder + L"emoticons\\" + file).c_str(), FALSE)) {
                link = tovel::RelativeLink(0, {L"emoticons", file});
            } else {
                Fail(file, LastErrorText());
            }
            break;
        }
        return link;
    }

    // An update: the copies the archive already has (by folded source path),
    // and every name its files folder holds, which new copies must not take.
    void Known(const std::wstring& source, const std::wstring& name) {
        m_known.emplace(tovel::FoldedName(source), name);
    }
    void Reserve(const std::wstring& name) { m_fileNames.Take(name); }
    // The copies made by this export.
    const std::vector<HtmlArchiveFileName>& Copied() const { return m_copied; }

    void Fail(const std::wstring& what, const std::wstring& reason) {
        if (m_result.failures.size() < kMaxListedFailures)
            m_result.failures.push_back({what, reason});
        else
            ++m_unlisted;
    }
    uint64_t Unlisted() const { return m_unlisted; }
    void CountUnlisted(uint64_t n) { m_unlisted += n; }

private:
    // The file a message names, when one of the message's file records ties
    // it to the message: the record's own file when the names agree in full,
    // else (the backup may have renamed the copy) the named file inside the
    // data's folders. Empty with `record` null when no record ties it.
    std::wstring Tied(const std::wstring& claimed, std::wstring& reason, const HtmlMessageFile*& record) {
        record = nullptr;
        if (!m_message) return L"";
        const std::wstring claimedName = tovel::FoldedName(LastName(claimed));
        const std::wstring claimedPath = tovel::FoldedName(claimed);
        const HtmlMessageFile* byName = nullptr;
        for (const HtmlMessageFile& file : m_message->files) {
            if (tovel::FoldedName(file.path) == claimedPath) {
                record = &file;
                break;
            }
            const std::wstring recordName = tovel::FoldedName(LastName(file.path));
            if (!byName && (recordName == claimedName || tovel::FoldedName(file.name) == claimedName ||
                            IsRenamedCopy(claimedName, recordName)))
                byName = &file;
        }
        if (record) return Resolve(record->path, record->sent, reason);
        if (!byName) return L"";
        record = byName;
        const std::wstring named = Resolve(claimed, false, reason);
        return named.empty() ? Resolve(byName->path, byName->sent, reason) : named;
    }

    // Where a file lies: as it stands when the user sent it (any plain local
    // path) or when it lies inside one of the trusted folders, else where the
    // backup put it inside the data's files folder.
    std::wstring Resolve(const std::wstring& path, bool sentByUser, std::wstring& reason) {
        reason = L"文件不存在";
        if (sentByUser && path.size() > 3 && iswalpha(path[0]) && path[1] == L':' && path[2] == L'\\' &&
            IsPlainBelow(path, 3, reason) && FileExists(path))
            return path;
        for (const std::wstring& trusted : m_options.trustedFolders) {
            if (!trusted.empty() && path.size() > trusted.size() &&
                tovel::FoldedName(path.substr(0, trusted.size())) == tovel::FoldedName(trusted) &&
                IsPlainBelow(path, trusted.size(), reason) && FileExists(path))
                return path;
        }
        if (m_options.filesFolder.empty()) {
            reason = L"文件不在数据文件夹中";
            return L"";
        }
        const std::wstring mapped = MapRecvPath(path, m_options.filesFolder);
        if (!IsSafeMappedPath(mapped, m_options.filesFolder, reason)) return L"";
        if (!FileExists(mapped)) {
            reason = L"文件不存在";
            return L"";
        }
        return mapped;
    }

    // Copies (or links) a file once; later messages naming it share the link.
    std::string Place(const std::wstring& source, const std::wstring& given, const std::wstring& display) {
        const std::wstring key = tovel::FoldedName(source);
        auto found = m_attachments.find(key);
        if (found != m_attachments.end()) return found->second;
        std::string link;
        if (!m_options.copyAttachments) {
            link = tovel::LocalFileUrl(source);
            if (link.empty()) {
                Fail(display, L"路径无法链接");
                return link;
            }
            ++m_result.attachments;
            return m_attachments[key] = link;
        }
        // The same file as an earlier export of this archive: its copy is there.
        if (auto known = m_known.find(key); known != m_known.end()) {
            ++m_result.attachments;
            return m_attachments[key] = tovel::RelativeLink(0, {L"files", known->second});
        }
        if (!m_filesFolderMade) {
            m_filesFolderMade = tovel::CreateFolderTree(m_options.folder + L"files");
            if (!m_filesFolderMade) {
                Fail(L"files", LastErrorText());
                return link;
            }
        }
        // The copy takes the name the message gives the file (made safe, with
        // the file's own extension), never replacing a file that is there:
        // the next free name is taken.
        const std::wstring wanted = tovel::CopyFileName(given, LastName(source));
        for (int attempt = 0;; ++attempt) {
            const std::wstring name = m_fileNames.Take(wanted);
            if (CopyFileW(ToLongPath(source).c_str(), ToLongPath(m_options.folder + L"files\\" + name).c_str(), TRUE)) {
                ++m_result.attachments;
                m_known.emplace(key, name);
                m_copied.push_back({key, name});
                return m_attachments[key] = tovel::RelativeLink(0, {L"files", name});
            }
            const DWORD error = GetLastError();
            if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 1000) {
                Fail(display, LastErrorText());
                return link;
            }
        }
    }

    const HtmlArchiveOptions& m_options;
    HtmlArchiveResult& m_result;
    const HtmlSourceMessage* m_message = nullptr;
    std::unordered_map<std::wstring, std::string> m_attachments;  // by folded source path
    std::unordered_map<std::string, std::string> m_emoticons;
    std::unordered_map<std::wstring, std::wstring> m_known;  // folded source path -> name in files
    std::vector<HtmlArchiveFileName> m_copied;
    tovel::C_UniqueNames m_fileNames;
    bool m_filesFolderMade = false, m_emoticonFolderMade = false;
    uint64_t m_unlisted = 0;
};

// How C_PageWriter::Write puts a file in.
struct WriteAs {
    bool over = false;  // it writes over the archive's file of that name (see WriteOverInto)
    // That file (`was` bytes long, holding `follows` at `keep`) keeps its
    // first `keep` bytes, and the data is what follows them.
    uint64_t keep = 0, was = 0;
    const char* follows = "";
    uint64_t stamp = 0;  // its last-write time (a FILETIME value; 0: when written)
};

// Writes finished pages on threads of their own, so that file creation (slow
// under some file systems and under Wine, where each create, first write and
// close waits for the server) overlaps reading and rendering, and several
// pages are on their way at once. At most kMaxQueued pages (and
// kMaxQueuedBytes) wait; Write blocks beyond that, so memory stays bounded.
// Waking a thread costs about as much as writing a page under Wine, so an
// idle thread is only woken once kWakeAt pages or kWakeAtBytes wait (or
// before Write blocks, or at the end), and then writes until the queue is
// empty. Without threads, pages are written at once.
class C_PageWriter {
public:
    static constexpr size_t kThreads = 4;
    static constexpr size_t kMaxQueued = 32;
    static constexpr size_t kWakeAt = 8;
    static constexpr size_t kMaxQueuedBytes = 32u << 20;
    static constexpr size_t kWakeAtBytes = kMaxQueuedBytes / 4;

    C_PageWriter() {
        try {
            for (size_t i = 0; i < kThreads; ++i) m_threads.emplace_back([this] { Run(); });
        } catch (...) {
            // Fewer threads (or none: then pages are written at once).
        }
    }
    ~C_PageWriter() { Finish(); }

    // An update: the files that write over the archive's own go one after
    // another into one file, `over` below `staging`, instead of a file each
    // (the move-in writes them over the archive's files in place).
    void WriteOverInto(const std::wstring& staging, const std::wstring& over) {
        m_staging = staging;
        m_overPath = staging + over;
    }
    // Where each of them lies in that file.
    const std::vector<C_StagedMoveIn::Over>& Overs() const { return m_overs; }

    // `page` false: a file beside the pages (page list, search index), not
    // counted in `written`.
    void Write(std::wstring path, std::string data, std::wstring what, bool page = true, const WriteAs& as = WriteAs()) {
        const bool over = as.over && !m_overPath.empty() && path.compare(0, m_staging.size(), m_staging) == 0;
        if (as.keep > 0 && !over) {  // only a file written over can keep bytes
            SetLastError(ERROR_INVALID_PARAMETER);
            std::wstring reason = LastErrorText();
            std::lock_guard<std::mutex> failures(m_mutex);
            Failed(m_next++, std::move(what), std::move(reason));
            return;
        }
        if (over) {
            std::wstring reason;
            std::lock_guard<std::mutex> lock(m_overMutex);
            if (!m_over) {
                m_over.Reset(CreateFileW(ToLongPath(m_overPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
                if (!m_over) reason = LastErrorText();
            }
            DWORD done = 0;
            if (m_over && (data.empty() ||
                           (WriteFile(m_over.Get(), data.data(), static_cast<DWORD>(data.size()), &done, nullptr) &&
                            done == data.size()))) {
                m_overs.push_back({path.substr(m_staging.size()), m_overBytes, data.size(), as.keep, as.was,
                                   as.keep > 0 ? as.follows : "", as.stamp});
                m_overBytes += data.size();
                std::lock_guard<std::mutex> failures(m_mutex);
                written += page ? 1 : 0;
                return;
            }
            if (reason.empty()) reason = LastErrorText();
            std::lock_guard<std::mutex> failures(m_mutex);
            Failed(m_next++, std::move(what), std::move(reason));
            return;
        }
        if (m_threads.empty()) {
            std::wstring reason;
            if (WriteWholeFile(path, data, reason, as.stamp))
                written += page ? 1 : 0;
            else
                Failed(m_next++, std::move(what), std::move(reason));
            return;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_queue.size() >= kMaxQueued || m_queuedBytes >= kMaxQueuedBytes) {
            // The queue is full by pages or by bytes (a few large pages fill
            // it long before kWakeAt pages wait): every idle thread must work
            // now, or nobody would ever make room.
            if (m_idle > 0) m_work.notify_all();
            m_producerWaits = true;
            m_space.wait(lock, [&] { return m_queue.size() < kMaxQueued && m_queuedBytes < kMaxQueuedBytes; });
            m_producerWaits = false;
        }
        m_queuedBytes += data.size();
        m_queue.push_back({m_next++, std::move(path), std::move(data), std::move(what), page, as.stamp});
        const bool wake = m_idle > 0 && (m_queue.size() >= kWakeAt || m_queuedBytes >= kWakeAtBytes);
        lock.unlock();
        if (wake) m_work.notify_one();
    }

    // Waits for every page; then `written`, `failures` (in the order of the
    // pages) and `unlisted` are final.
    void Finish() {
        if (!m_threads.empty()) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_done = true;
            }
            m_work.notify_all();
            for (std::thread& thread : m_threads) thread.join();
            m_threads.clear();
        }
        m_over.Reset();
        std::sort(m_failures.begin(), m_failures.end(),
                  [](const Failure& a, const Failure& b) { return a.sequence < b.sequence; });
        failures.clear();
        for (Failure& f : m_failures) failures.push_back(std::move(f.failure));
        m_failures.clear();
    }

    int written = 0;
    std::vector<HtmlArchiveFailure> failures;
    uint64_t unlisted = 0;  // failures beyond kMaxListedFailures

private:
    struct Item {
        uint64_t sequence = 0;
        std::wstring path;
        std::string data;
        std::wstring what;
        bool page = true;
        uint64_t stamp = 0;
    };
    struct Failure {
        uint64_t sequence;
        HtmlArchiveFailure failure;
    };

    // Keeps the first kMaxListedFailures failures by page order (called
    // under the lock when threads write).
    void Failed(uint64_t sequence, std::wstring what, std::wstring reason) {
        if (m_failures.size() < kMaxListedFailures) {
            m_failures.push_back({sequence, {std::move(what), std::move(reason)}});
            return;
        }
        ++unlisted;
        auto last = std::max_element(m_failures.begin(), m_failures.end(),
                                     [](const Failure& a, const Failure& b) { return a.sequence < b.sequence; });
        if (last->sequence > sequence) *last = {sequence, {std::move(what), std::move(reason)}};
    }

    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            while (!m_done && m_queue.empty()) {
                ++m_idle;
                m_work.wait(lock);
                --m_idle;
            }
            if (m_queue.empty()) return;
            Item item = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            std::wstring reason;
            const bool ok = WriteWholeFile(item.path, item.data, reason, item.stamp);
            lock.lock();
            m_queuedBytes -= item.data.size();
            if (ok)
                written += item.page ? 1 : 0;
            else
                Failed(item.sequence, std::move(item.what), std::move(reason));
            if (m_producerWaits) m_space.notify_one();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_work, m_space;
    std::deque<Item> m_queue;
    size_t m_queuedBytes = 0;
    size_t m_idle = 0;
    uint64_t m_next = 0;
    bool m_done = false, m_producerWaits = false;
    std::vector<Failure> m_failures;
    std::vector<std::thread> m_threads;
    std::mutex m_overMutex;
    std::wstring m_staging, m_overPath;
    tovel::UniqueFile m_over;
    uint64_t m_overBytes = 0;
    std::vector<C_StagedMoveIn::Over> m_overs;
};

// The buffers every conversation's pages are made in, kept from one
// conversation to the next so that their memory is reused.
struct PageScratch {
    explicit PageScratch(tovel::C_HtmlSearchParts& searchIndex) : search(searchIndex) {}
    C_MsgXmlDocument document;
    std::string wrapped, body, text;
    std::string exportLine;  // the same on every page
    std::string updateLine;  // at the end of a page that an update added messages to
    uint64_t stamp = 0;      // the last-write time of each conversation's last page (a FILETIME value)
    tovel::C_HtmlSearchParts& search;
};

// The pages of one conversation.
class C_ConversationPages {
public:
    C_ConversationPages(const HtmlArchiveOptions& options, C_LinkedFiles& files, C_PageWriter& writer,
                        C_TimeFormatter& time, PageScratch& scratch, const HtmlConversation& conversation,
                        const std::wstring& stem)
        : m_options(options),
          m_files(files),
          m_writer(writer),
          m_time(time),
          m_conversation(conversation),
          m_stem(stem),
          m_key(SearchKey(conversation.kind, stem)),
          m_document(scratch.document),
          m_wrapped(scratch.wrapped),
          m_body(scratch.body),
          m_text(scratch.text),
          m_exportLine(scratch.exportLine),
          m_updateLine(scratch.updateLine),
          m_stamp(scratch.stamp),
          m_search(scratch.search) {
        m_summary.kind = conversation.kind;
        m_summary.stem = stem;
        m_summary.title = conversation.title;
        m_summary.members = conversation.members;
        m_title = U8(conversation.title.empty() ? HtmlKindCaption(conversation.kind) : conversation.title);
        m_body.clear();
    }

    void Add(const HtmlSourceMessage& message) {
        if (m_before) TakePageList();
        if (!m_reopenFrom.empty()) Reopen();
        // A page taken up again that fills is written whole, with the link to
        // the next (one that cannot be read again just grows past the count).
        if (m_onPage == m_options.messagesPerPage && m_options.messagesPerPage > 0 &&
            (m_keptBytes == 0 || ReadKeptPage(true, true)))
            Flush(true);
        if (m_onPage == 0) m_lastDay[0] = 0;
        ++m_onPage;
        ++m_summary.messages;
        m_anchor = m_summary.messages;
        m_message = &message;
        m_files.SetMessage(&message);
        m_wrapped.assign("<MsgRich>").append(message.xml ? message.xml : "").append("</MsgRich>");
        if (!m_document.ParseFast(m_wrapped.c_str()) && !m_document.ParseWithTinyXml(m_wrapped.c_str())) {
            m_body +=
                "<article class=\"m bad\"" + Anchor() + "><div class=\"b note\">（无法读取的消息）</div></article>\n";
            return;
        }
        if (m_document.Empty() || m_document.At(0).name != "MsgRich") return;
        bool any = false;
        for (uint32_t i = m_document.At(0).firstChild; i != C_MsgXmlDocument::kNone; i = m_document.At(i).nextSibling) {
            if (m_document.At(i).name == "MsgUI") {
                Message(m_document.At(i));
                any = true;
            }
        }
        if (!any)
            m_body +=
                "<article class=\"m bad\"" + Anchor() + "><div class=\"b note\">（无法读取的消息）</div></article>\n";
    }

    // Writes the last page and, for a conversation of several pages, its
    // page list; the summary for the index (no link when the conversation
    // had no message).
    ConversationSummary Finish() {
        if (m_onPage > 0) Flush(false);
        m_summary.pages = m_page;
        if (m_page > 1 && (m_page > m_pagesBefore || m_reopened)) ListPage();
        return m_summary;
    }

    // An update: the pages already in the archive are counted in; messages
    // are numbered on from theirs, the page list goes on from theirs.
    // `archive`: the archive's folder, whose last page of the conversation
    // takes the first new messages while it has room; `lastPage`: that page
    // on the disk now (0: not there); `newAtMost`: how many messages the
    // update may add at most (SIZE_MAX: not known).
    void Continue(const HtmlArchiveEntry& before, const std::wstring& archive, const HtmlArchiveFileState& lastPage,
                  size_t newAtMost) {
        m_page = m_pagesBefore = before.pages;
        m_summary.messages = before.messages;
        m_summary.first = before.first;
        m_summary.last = before.last;
        m_before = &before;  // its page list is copied once a message comes
        if (m_page > 0) m_summary.link = tovel::RelativeLink(0, {HtmlKindFolder(m_conversation.kind), PageName(1)});
        m_reopenFrom = m_page > 0 ? archive : std::wstring();
        // The record's word on the page holds while the page has that size
        // and time (a page changed since would have another time).
        if (before.lastPageEnd > 0 && before.lastPageSize == lastPage.size && before.lastPageTime == lastPage.written) {
            m_recordedEnd = before.lastPageEnd;
            m_recordedSize = before.lastPageSize;
        }
        m_newAtMost = newAtMost;
    }
    // The last page as this export left it: its size, and where its messages end.
    uint64_t LastPageSize() const { return m_lastSize; }
    uint64_t LastPageEnd() const { return m_lastEnd; }
    int Pages() const { return m_page; }
    // The archive's last page was written again with the new messages (no
    // earlier page needs a link to a new one).
    bool Reopened() const { return m_reopened; }
    // Every page so far (those of earlier exports included), for the record.
    const std::vector<HtmlArchivePage>& PageList() const { return m_pageList; }

private:
    std::wstring PageName(int n) const { return m_stem + L"-" + std::to_wstring(n) + L".html"; }
    std::wstring ListName() const { return m_stem + L"-list.html"; }

    // The page list of the archive's pages, which new pages go on from (most
    // conversations of an update have nothing new: they copy nothing).
    void TakePageList() {
        m_pageList = m_before->pageList;
        m_pageList.resize(static_cast<size_t>(std::max(0, m_page)));
        m_before = nullptr;
    }

    // The id of the next article: the message's number in the conversation,
    // given to its first article only.
    std::string Anchor() {
        if (!m_anchor) return "";
        const std::string id = " id=\"m" + std::to_string(m_anchor) + "\"";
        m_anchor = 0;
        return id;
    }

    // The text of the message the search index holds.
    void AddText(std::string_view text) {
        if (m_text.size() >= tovel::C_HtmlSearchParts::kMaxTextBytes) return;
        if (!m_text.empty()) m_text += ' ';
        m_text.append(text.substr(0, tovel::C_HtmlSearchParts::kMaxTextBytes));
    }

    // Takes the archive's last page up again when it has room: its messages
    // as they stand there (also those the client has since deleted) go
    // before the new ones, instead of a new page that the old one would have
    // to link. The page keeps its beginning, up to the end of its messages,
    // unless it lists its days there (as earlier versions wrote pages): only
    // what follows is written again. (The title and members it names stay
    // those of the export that began it.) A page the new messages cannot fill
    // is taken up unread where the record says where its messages end. Nothing
    // changes when the page cannot be read or is not of the form this export
    // writes.
    void Reopen() {
        const std::wstring archive = std::move(m_reopenFrom);
        m_reopenFrom.clear();
        if (m_page <= 0 || m_pageList.size() != static_cast<size_t>(m_page) || m_options.messagesPerPage <= 0) return;
        const HtmlArchivePage& last = m_pageList.back();
        if (last.messages <= 0 || last.messages >= m_options.messagesPerPage ||
            (!last.days.empty() && last.days.back().size() >= sizeof(m_lastDay)))
            return;
        m_keptPath = archive + HtmlKindFolder(m_conversation.kind) + L"\\" + PageName(m_page);
        if (m_recordedEnd > 0 && m_newAtMost < static_cast<size_t>(m_options.messagesPerPage - last.messages)) {
            m_keptBytes = m_recordedEnd;
            m_keptSize = m_recordedSize;
        } else if (!ReadKeptPage(false)) {
            return;
        }
        m_onPage = last.messages;
        m_pageDays = last.days;
        const std::string_view lastDay = last.days.empty() ? std::string_view() : last.days.back();
        memcpy(m_lastDay, lastDay.data(), lastDay.size());
        m_lastDay[lastDay.size()] = 0;
        m_pageList.pop_back();
        --m_page;
        m_reopened = true;
    }

    // Reads the page taken up again (m_keptPath). `known`: the page is
    // taken up from the record's word, whose messages end at m_keptBytes of
    // m_keptSize bytes: the page must be just that. The page then keeps its
    // beginning (m_keptBytes), or (earlier layout, or `whole`) its messages
    // go before the new ones in m_body and it is written whole.
    bool ReadKeptPage(bool known, bool whole = false) {
        static const char kOpen[] = "\n<main>\n";
        std::string page;
        uint64_t size = 0;
        if (!ReadFilePrefix(m_keptPath, 64u << 20, page, size) || size > page.size()) return false;
        const size_t begin = page.find(kOpen), end = page.rfind(kMessagesEnd);
        if (begin == std::string::npos || end == std::string::npos || end < begin + sizeof(kOpen) - 1 ||
            (known && (size != m_keptSize || end != m_keptBytes)))
            return false;
        if (!whole && page.find(kDaysList) > begin) {
            m_keptBytes = end;
            m_keptSize = page.size();
        } else {
            m_body.insert(0, page, begin + sizeof(kOpen) - 1, end - begin - (sizeof(kOpen) - 1));
            m_keptBytes = m_keptSize = 0;
        }
        return true;
    }

    // The conversation's page list: every page with its dates, the jump to
    // a date and every day linked to the page where it begins.
    void ListPage() {
        struct DayStart {
            std::string_view day;
            int page;
        };
        std::vector<DayStart> days;
        for (size_t i = 0; i < m_pageList.size(); ++i)
            for (std::string_view day : m_pageList[i].days)
                if (days.empty() || days.back().day != day) days.push_back({day, static_cast<int>(i) + 1});
        tovel::HtmlPageHeadOptions head;
        head.title = m_title + " - 页面列表";
        head.up = 1;
        head.script = true;
        std::string page = tovel::HtmlPageHead(head);
        page += "<header><h1 dir=\"auto\">";
        AppendHtmlText(page, m_title);
        page += "</h1><p class=\"meta\">";
        AppendHtmlText(page, U8(HtmlKindCaption(m_conversation.kind)));
        page += " · " + std::to_string(m_summary.messages) + " 条消息 · " + std::to_string(m_page) + " 页</p>\n";
        page += m_exportLine + "</header>\n";
        page += "<nav class=\"pager\"><a href=\"../index.html\">全部会话</a><a href=\"" +
                tovel::RelativeLink(0, {PageName(1)}) + "\">第一页（最早）</a><a href=\"" +
                tovel::RelativeLink(0, {PageName(m_page)}) + "\">最后一页（最新）</a></nav>\n<main>\n";
        if (!days.empty()) {
            page.append("<form id=\"datejump\" hidden><label>跳到日期 <input id=\"date\" type=\"date\" min=\"")
                .append(days.front().day)
                .append("\" max=\"")
                .append(days.back().day)
                .append("\"></label> <button type=\"submit\">跳转</button></form>\n");
        }
        page += "<table id=\"pages\">\n<thead><tr><th>页</th><th>日期</th><th>消息数</th></tr></thead>\n<tbody>\n";
        for (size_t i = 0; i < m_pageList.size(); ++i) {
            const HtmlArchivePage& p = m_pageList[i];
            page += "<tr><td><a href=\"" + tovel::RelativeLink(0, {PageName(static_cast<int>(i) + 1)}) + "\">第 " +
                    std::to_string(i + 1) + " 页</a></td><td>";
            if (!p.days.empty()) {
                page += p.days.front();
                if (p.days.back() != p.days.front()) page.append(" – ").append(p.days.back());
            }
            page += "</td><td class=\"n\">" + (p.messages > 0 ? std::to_string(p.messages) : std::string()) +
                    "</td></tr>\n";
        }
        page += "</tbody>\n</table>\n";
        if (!days.empty()) {
            page += "<h2>按日期</h2>\n<ul class=\"days\">\n";
            for (const DayStart& d : days) {
                page.append("<li><a data-day=\"")
                    .append(d.day)
                    .append("\" href=\"")
                    .append(tovel::RelativeLink(0, {PageName(d.page)}))
                    .append("#d")
                    .append(d.day)
                    .append("\">")
                    .append(d.day)
                    .append("</a></li>\n");
            }
            page += "</ul>\n";
        }
        page += "</main>\n" + tovel::HtmlPageScript() + "</body>\n</html>\n";
        const std::wstring path = m_options.folder + HtmlKindFolder(m_conversation.kind) + L"\\" + ListName();
        // An update's page list writes over the one the archive has.
        WriteAs as;
        as.over = m_pagesBefore > 1;
        m_writer.Write(path, std::move(page), m_conversation.title + L" (" + ListName() + L")", false, as);
    }

    void Message(const C_MsgXmlDocument::Element& ui) {
        const std::string_view* name = m_document.Attribute(ui, "SenderName");
        const std::string_view* code = m_document.Attribute(ui, "UserCode");
        const std::string_view* timeText = m_document.Attribute(ui, "SendTime");
        // The sender as the contacts name it (the record's sender), else
        // as the message itself says.
        std::string_view contactName, contactCode;
        if (!m_message->senderName.empty()) {
            m_senderName = U8(m_message->senderName);
            m_senderCode = U8(m_message->senderCode);
            name = &(contactName = m_senderName);
            code = &(contactCode = m_senderCode);
        }
        // The user's own messages, by the database's sender (never the XML's).
        const bool fromSelf =
            m_options.ownUserId != 0 && m_message->senderKnown && m_message->senderId == m_options.ownUserId;
        const uint32_t t = timeText ? ParseTime(*timeText) : 0;
        char day[16] = {}, minute[8] = {};
        // A message without a time shows none (not the first day of 1970).
        if (t) {
            m_summary.first = m_summary.first ? std::min(m_summary.first, t) : t;
            m_summary.last = std::max(m_summary.last, t);
            m_time.Format(t, day, minute);
            if (strcmp(day, m_lastDay) != 0) {
                memcpy(m_lastDay, day, sizeof(day));
                m_body.append("<h2 class=\"day\" id=\"d").append(day).append("\"><a href=\"#d").append(day);
                m_body.append("\">").append(day).append("</a></h2>\n");
                m_pageDays.push_back(day);
            }
        }
        uint32_t bodyIndex = C_MsgXmlDocument::kNone;
        for (uint32_t i = ui.firstChild; i != C_MsgXmlDocument::kNone; i = m_document.At(i).nextSibling) {
            const std::string_view n = m_document.At(i).name;
            if (n == "Message" || n == "SmsMsg" || n == "BroMsg" || n == "AlertMsg") {
                bodyIndex = i;
                break;
            }
        }
        const bool alert = bodyIndex != C_MsgXmlDocument::kNone && m_document.At(bodyIndex).name == "AlertMsg";
        const bool failed = bodyIndex != C_MsgXmlDocument::kNone && m_document.At(bodyIndex).name == "Message" &&
                            m_document.FirstChild(m_document.At(bodyIndex), "MsgError") != C_MsgXmlDocument::kNone;
        m_body += failed ? "<article class=\"m err" : "<article class=\"m";
        if (fromSelf) m_body += " me";
        m_body += '"';
        const uint64_t anchor = m_anchor ? m_anchor : m_summary.messages;
        m_body += Anchor();
        m_body += "><header>";
        std::string who;
        if (!alert) {
            m_body += "<span class=\"who\" dir=\"auto\">";
            if (name && !name->empty())
                who = tovel::WithoutFormatCharacters(*name);
            else if (code && !code->empty())
                who = tovel::WithoutFormatCharacters(*code);
            if (who.empty())
                m_body += "无效用户";
            else
                AppendHtmlText(m_body, who);
            m_body += "</span>";
            if (code && !code->empty() && name && !name->empty()) {
                m_body += " <span class=\"code\" dir=\"auto\">(";
                AppendHtmlText(m_body, tovel::WithoutFormatCharacters(*code));
                m_body += ")</span>";
            }
        }
        const std::string number = std::to_string(anchor);
        m_body.append("<a class=\"ln\" href=\"#m").append(number).append("\">");
        if (t) {
            m_body.append("<time datetime=\"").append(day).append("T").append(minute).append("\">");
            m_body.append(day).append(" ").append(minute).append("</time>");
        } else {
            m_body.append("#").append(number);
        }
        m_body += "</a></header>";
        m_text.clear();
        if (!m_message->title.empty()) {
            const std::string title = U8(m_message->title);
            m_body += "<div class=\"b title\" dir=\"auto\"><strong>";
            AppendHtmlText(m_body, title);
            m_body += "</strong></div>";
            AddText(title);
        }
        if (failed) m_body += "<div class=\"note\">（未发送成功）</div>";
        m_longInMessage = 0;
        if (bodyIndex != C_MsgXmlDocument::kNone) Body(m_document.At(bodyIndex));
        m_body += "</article>\n";
        m_search.Add(m_key, m_page + 1, anchor, t ? std::string(day) + " " + minute : std::string(), who, m_text);
    }

    void Body(const C_MsgXmlDocument::Element& body) {
        for (uint32_t i = body.firstChild; i != C_MsgXmlDocument::kNone; i = m_document.At(i).nextSibling) {
            const C_MsgXmlDocument::Element& e = m_document.At(i);
            const std::string_view n = e.name;
            const std::string_view* nameAttr = m_document.Attribute(e, "Name");
            const std::string_view* pathAttr = m_document.Attribute(e, "FilePath");
            const std::string fileName = tovel::WithoutFormatCharacters(nameAttr ? *nameAttr : std::string_view());
            if (n == "MsgText" || n == "SmsText" || n == "AlertText" || n == "BroText" || n == "MsgAuto") {
                m_body += "<div class=\"b t\" dir=\"auto\">";
                if (e.firstNodeIsText) {
                    AppendHtmlText(m_body, e.text);
                    AddText(e.text);
                }
                m_body += "</div>";
            } else if (n == "MsgLong") {
                std::string text, rest;
                bool cut = false;
                const size_t limit = std::min(kLongTextPerMessage - std::min(kLongTextPerMessage, m_longInMessage),
                                              kLongTextPerPage - std::min(kLongTextPerPage, m_longOnPage));
                m_body += "<div class=\"b t\" dir=\"auto\">";
                if (pathAttr && m_files.LongText(*pathAttr, limit, text, cut, rest)) {
                    m_longInMessage += text.size();
                    m_longOnPage += text.size();
                    AppendHtmlText(m_body, text);
                    AddText(text);
                    if (!rest.empty())
                        m_body +=
                            "<span class=\"note\">……（<a class=\"file\" href=\"" + Link(rest) + "\">全文</a>）</span>";
                    else if (cut)
                        m_body += "<span class=\"note\">……（未完）</span>";
                } else {
                    m_body += "<span class=\"note\">（长消息的文件不在）</span>";
                }
                m_body += "</div>";
            } else if (n == "MsgEmot") {
                const std::string link = Link(m_files.Emoticon(fileName));
                if (!link.empty()) {
                    m_body += "<img class=\"emot\" src=\"" + link + "\" alt=\"[";
                    AppendHtmlText(m_body, fileName);
                    m_body += "]\">";
                } else {
                    m_body += "<span class=\"emot\">[";
                    AppendHtmlText(m_body, fileName);
                    m_body += "]</span>";
                }
            } else if (n == "MsgImage") {
                AddText(fileName);
                const std::string link = pathAttr ? Link(m_files.Attachment(*pathAttr, nameAttr ? *nameAttr : "")) : "";
                if (!link.empty()) {
                    m_body +=
                        "<a href=\"" + link + "\"><img class=\"pic\" loading=\"lazy\" src=\"" + link + "\" alt=\"";
                    AppendHtmlText(m_body, fileName);
                    m_body += "\"></a>";
                } else {
                    m_body += "<div class=\"b\">[图片 ";
                    AppendHtmlText(m_body, fileName);
                    m_body += "]</div>";
                }
            } else if (n == "MsgAnnex" || n == "MsgP2P" || n == "MsgVoice" || n == "MsgVideo") {
                AddText(fileName);
                const std::string link = pathAttr ? Link(m_files.Attachment(*pathAttr, nameAttr ? *nameAttr : "")) : "";
                m_body += "<div class=\"b\">";
                if (!link.empty())
                    m_body += "<a class=\"file\" href=\"" + link + "\">";
                else
                    m_body += "<span class=\"file\">[文件] ";
                AppendHtmlText(m_body, fileName);
                m_body += link.empty() ? "</span>" : "</a>";
                if (const std::string_view* size = m_document.Attribute(e, "Size")) {
                    m_body += " <span class=\"code\">(";
                    AppendHtmlText(m_body, *size);
                    m_body += " B)</span>";
                }
                m_body += "</div>";
            } else if (n == "MsgAnnexAck") {
                if (const std::string_view* ack = m_document.Attribute(e, "Ack")) {
                    m_body += "<div class=\"b note\" dir=\"auto\">";
                    AppendHtmlText(m_body, *ack);
                    m_body += "</div>";
                }
            }
        }
    }

    // Pages lie one folder down: links into the export folder go up once;
    // file: addresses (link mode) stay as they are.
    static std::string Link(const std::string& link) {
        if (link.empty() || link.compare(0, 8, "file:///") == 0) return link;
        return "../" + link;
    }

    // A conversation of one page has no page list (its days are on the
    // page); an update that adds pages puts the list's link into the slot.
    void Nav(std::string& page, bool next) const {
        page += "<nav class=\"pager\"><a href=\"../index.html\">全部会话</a>";
        if (next || m_page > 1) page += ListLink(m_stem);
        if (m_page > 1) page += "<a href=\"" + tovel::RelativeLink(0, {PageName(1)}) + "\">第一页</a>";
        if (m_page > 1)
            page += "<a rel=\"prev\" href=\"" + tovel::RelativeLink(0, {PageName(m_page - 1)}) + "\">上一页</a>";
        page += "<span>第 " + std::to_string(m_page) + " 页</span>";
        if (next)
            page += NextLink(m_stem, m_page + 1);
        else
            page += kNextSlot;  // where an update links its first new page
        page += "</nav>\n";
    }

    void Flush(bool next) {
        ++m_page;
        // The archive's last page taken up again keeps its first `keep`
        // bytes: `page` is what follows them.
        const uint64_t keep = m_keptBytes, was = m_keptSize;
        m_keptBytes = m_keptSize = 0;
        std::string page;
        if (keep > 0) {
            page.reserve(m_body.size() + 4096);
        } else {
            tovel::HtmlPageHeadOptions head;
            head.title = m_title + " - 第 " + std::to_string(m_page) + " 页";
            head.up = 1;
            head.localFiles = !m_options.copyAttachments;
            page = tovel::HtmlPageHead(head);
            page.reserve(page.size() + m_body.size() + 4096);
            page += "<header><h1 dir=\"auto\">";
            AppendHtmlText(page, m_title);
            page += "</h1><p class=\"meta\">";
            AppendHtmlText(page, U8(HtmlKindCaption(m_conversation.kind)));
            if (!m_conversation.members.empty()) {
                page += " · <span dir=\"auto\">";
                AppendHtmlText(page, U8(m_conversation.members));
                page += "</span>";
            }
            page += "</p>\n" + m_exportLine + "</header>\n";
            Nav(page, next);
            page += "<main>\n";
        }
        page += m_body;
        m_lastEnd = keep + page.size();
        page += kMessagesEnd;
        // The page's days follow its messages, so that an update that adds
        // messages leaves everything before them as it was.
        if (!m_pageDays.empty()) {
            page += kDaysList;
            page += "<summary>本页日期</summary>";
            for (std::string_view day : m_pageDays)
                page.append(" <a href=\"#d").append(day).append("\">").append(day).append("</a>");
            page += "</details>\n";
        }
        if (keep > 0) page += m_updateLine;
        Nav(page, next);
        page += "</body>\n</html>\n";
        m_lastSize = keep + page.size();
        const std::wstring path = m_options.folder + HtmlKindFolder(m_conversation.kind) + L"\\" + PageName(m_page);
        // The archive's last page taken up again is written over.
        WriteAs as;
        as.over = m_page <= m_pagesBefore;
        as.keep = keep;
        as.was = was;
        as.follows = kMessagesEnd;
        // The last page: the next update knows it by its size and this time.
        as.stamp = next ? 0 : m_stamp;
        m_writer.Write(path, std::move(page), m_conversation.title + L" (" + PageName(m_page) + L")", true, as);
        if (m_page == 1) m_summary.link = tovel::RelativeLink(0, {HtmlKindFolder(m_conversation.kind), PageName(1)});
        m_pageList.push_back({m_onPage, std::move(m_pageDays)});
        m_pageDays.clear();
        m_body.clear();
        m_onPage = 0;
        m_longOnPage = 0;
    }

    const HtmlArchiveOptions& m_options;
    C_LinkedFiles& m_files;
    C_PageWriter& m_writer;
    C_TimeFormatter& m_time;
    const HtmlConversation& m_conversation;
    std::wstring m_stem;
    std::string m_key;  // of its rows in the search index
    std::string m_title, m_senderName, m_senderCode;
    const HtmlSourceMessage* m_message = nullptr;
    size_t m_longInMessage = 0, m_longOnPage = 0;  // long text inlined so far
    ConversationSummary m_summary;
    C_MsgXmlDocument& m_document;
    std::string &m_wrapped, &m_body, &m_text;
    const std::string &m_exportLine, &m_updateLine;
    const uint64_t m_stamp;
    tovel::C_HtmlSearchParts& m_search;
    uint64_t m_anchor = 0;
    std::vector<HtmlArchivePage> m_pageList;
    const HtmlArchiveEntry* m_before = nullptr;  // an update's entry whose page list is not copied yet
    HtmlArchiveDays m_pageDays;                  // the day headings of the page being made
    int m_page = 0, m_pagesBefore = 0;
    std::wstring m_reopenFrom;  // the archive whose last page the first new message reopens
    std::wstring m_keptPath;    // that page
    uint64_t m_keptBytes = 0, m_keptSize = 0;        // what of that page stays as it is (0: none); its size
    uint64_t m_recordedEnd = 0, m_recordedSize = 0;  // the same as the record has them (0: not known)
    size_t m_newAtMost = SIZE_MAX;
    uint64_t m_lastSize = 0, m_lastEnd = 0;  // the last page written: its size, where its messages end
    bool m_reopened = false;
    char m_lastDay[16] = {};
    int m_onPage = 0;
};

std::string IndexPage(const std::vector<ConversationSummary>& summaries, bool localFiles, C_TimeFormatter& time,
                      const std::string& exportLine) {
    tovel::HtmlPageHeadOptions head;
    head.title = "聊天记录";
    head.script = true;
    head.localFiles = localFiles;
    std::string page = tovel::HtmlPageHead(head);
    page +=
        "<header><h1>聊天记录</h1><p class=\"meta\">共 " + std::to_string(summaries.size()) + " 个会话</p>\n" +
        exportLine +
        "</header>\n<main>\n"
        "<form id=\"search\" role=\"search\" hidden><input id=\"s\" type=\"search\" "
        "placeholder=\"搜索全部消息的文字、发送人、文件名\" aria-label=\"搜索全部消息\"> "
        "<button type=\"submit\">搜索</button></form>\n"
        "<p id=\"status\" class=\"meta\" role=\"status\"></p>\n<ol id=\"results\"></ol>\n"
        "<input id=\"q\" type=\"search\" placeholder=\"筛选会话：标题、成员、类型……\" aria-label=\"筛选会话\" hidden>\n"
        "<table id=\"list\">\n<thead><tr><th>类型</th><th>标题</th><th>成员</th><th>消息数</th><th>时间</th>"
        "<th>页</th></tr></thead>\n<tbody>\n";
    for (const ConversationSummary& s : summaries) {
        page += "<tr><td>";
        AppendHtmlText(page, U8(HtmlKindCaption(s.kind)));
        page += "</td><td dir=\"auto\"><a href=\"" + s.link + "\">";
        AppendHtmlText(page, U8(s.title.empty() ? HtmlKindCaption(s.kind) : s.title));
        page += "</a></td><td dir=\"auto\">";
        AppendHtmlText(page, U8(s.members));
        page += "</td><td class=\"n\">" + std::to_string(s.messages) + "</td><td>";
        page += FormatDateTime(time, s.first);
        if (s.last && s.last != s.first) page += " – " + FormatDateTime(time, s.last);
        const wchar_t* folder = HtmlKindFolder(s.kind);
        // Conversations of several pages have a page list.
        page += "</td><td class=\"n\"><a href=\"" +
                (s.pages > 1 ? tovel::RelativeLink(0, {folder, s.stem + L"-list.html"}) : s.link) + "\">" +
                std::to_string(s.pages) + " 页</a>";
        if (s.pages > 1)
            page += " · <a href=\"" +
                    tovel::RelativeLink(0, {folder, s.stem + L"-" + std::to_wstring(s.pages) + L".html"}) +
                    "\">最新</a>";
        page += "</td></tr>\n";
    }
    page += "</tbody>\n</table>\n</main>\n" + tovel::HtmlPageScript() + "</body>\n</html>\n";
    return page;
}

// search\index.js: the conversations in the order of the index, and every
// file of the index.
std::string SearchList(const std::vector<ConversationSummary>& summaries, const std::vector<std::wstring>& files,
                       uint64_t unindexed) {
    std::vector<tovel::HtmlSearchConversation> list;
    list.reserve(summaries.size());
    for (const ConversationSummary& s : summaries) {
        tovel::HtmlSearchConversation c;
        c.key = SearchKey(s.kind, s.stem);
        c.pagePrefix = tovel::RelativeLink(0, {HtmlKindFolder(s.kind), s.stem + L"-"});
        c.title = U8(s.title.empty() ? HtmlKindCaption(s.kind) : s.title);
        c.caption = U8(HtmlKindCaption(s.kind));
        list.push_back(std::move(c));
    }
    std::vector<std::string> links;
    links.reserve(files.size());
    for (const std::wstring& f : files) links.push_back(tovel::RelativeLink(0, {L"search", f}));
    return tovel::HtmlSearchList(list, links, unindexed);
}

// The account the pages name: the one given, else the signed-in user of the
// process (its login variables).
std::string AccountText(const HtmlArchiveOptions& options) {
    if (!options.account.empty()) return U8(options.account);
    wchar_t name[256] = {}, id[64] = {};
    GetEnvironmentVariableW(L"$(LoginName)", name, 256);
    GetEnvironmentVariableW(L"$(LoginId)", id, 64);
    std::wstring text = name;
    if (id[0]) text += text.empty() ? std::wstring(id) : L" (" + std::wstring(id) + L")";
    if (text.empty() && options.ownUserId) text = std::to_wstring(options.ownUserId);
    return U8(text);
}

// The send time a stored message gives in its top element (0 when none).
uint32_t MessageSendTime(const char* xml) {
    const char* end = xml ? strchr(xml, '>') : nullptr;
    if (!end) return 0;
    const std::string_view head(xml, static_cast<size_t>(end - xml));
    for (size_t at = head.find("SendTime="); at != std::string_view::npos; at = head.find("SendTime=", at + 1)) {
        if (at == 0 || !isspace(static_cast<unsigned char>(head[at - 1])) || at + 9 >= head.size()) continue;
        const char quote = head[at + 9];
        const size_t close = head.find(quote, at + 10);
        if ((quote != '"' && quote != '\'') || close == std::string_view::npos) return 0;
        return ParseTime(head.substr(at + 10, close - at - 10));
    }
    return 0;
}

// Which of a conversation's messages an archive does not hold yet. A
// message with a database id is new when the archive holds no message of
// that id, whatever its time says (one imported or delivered late, one
// without a send time). One without an id, and every message of an archive
// written before it kept ids, is new when sent after the newest the archive
// took, or in that same second with no digest of it kept. What the client
// has since deleted is simply not seen again. A send time is the message's
// own word: one after `now` (a forged message, or a clock that was wrong)
// does not move the newest time the record keeps, or every message after
// it would be taken for an old one for good; such a message is known by its
// digest instead, kept with those of the newest second, so that it is not
// taken again either.
class C_NewMessages {
public:
    C_NewMessages(const HtmlArchiveEntry& before, uint32_t now)
        : m_since(before.lastTime),
          m_now(now),
          m_known(before.lastDigests.begin(), before.lastDigests.end()),
          m_held(before.idsKnown ? &before.ids : nullptr),
          m_newest(before.lastTime),
          m_newestDigests(m_known) {}

    bool Take(const HtmlSourceMessage& message) {
        const uint32_t t = MessageSendTime(message.xml);
        const uint64_t digest = HtmlMessageDigest(message.xml);
        const bool take = m_held && message.id != 0 ? !Holds(message.id) : t >= m_since && !m_known.count(digest);
        // An archive without ids holds every message it passes over here.
        if (message.id != 0 && (take || !m_held)) m_ids.push_back(message.id);
        if (t < m_since) return take;
        if (t > m_now && t > m_since) {
            m_ahead.insert(digest);
        } else {
            if (t > m_newest) {
                m_newest = t;
                m_newestDigests.clear();
            }
            if (t == m_newest) m_newestDigests.insert(digest);
        }
        return take;
    }
    // The archive holds a message of this id (false where it kept no ids).
    bool Holds(uint64_t id) const { return m_held && std::binary_search(m_held->begin(), m_held->end(), id); }
    // The ids of the messages taken so far, ascending (where the archive keeps ids).
    std::vector<uint64_t> Taken() const {
        std::vector<uint64_t> ids = m_held ? m_ids : std::vector<uint64_t>();
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // An archive without ids: these messages (stored before its newest)
    // are taken for held.
    void Hold(const std::vector<uint64_t>& ids) { m_ids.insert(m_ids.end(), ids.begin(), ids.end()); }

    // What the record keeps for the next update.
    uint32_t Newest() const { return m_newest; }
    std::vector<uint64_t> NewestDigests() const {
        std::set<uint64_t> all = m_newestDigests;
        all.insert(m_ahead.begin(), m_ahead.end());
        return {all.begin(), all.end()};
    }
    std::vector<uint64_t> Ids() const {
        std::vector<uint64_t> taken = m_ids;
        std::sort(taken.begin(), taken.end());
        taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
        if (!m_held) return taken;
        // The held ones are ascending already, and the taken ones few.
        std::vector<uint64_t> ids;
        ids.reserve(m_held->size() + taken.size());
        std::set_union(m_held->begin(), m_held->end(), taken.begin(), taken.end(), std::back_inserter(ids));
        return ids;
    }

private:
    const uint32_t m_since, m_now;
    const std::set<uint64_t> m_known;
    const std::vector<uint64_t>* m_held;  // the ids the archive holds, ascending (null: it kept none)
    uint32_t m_newest;
    std::set<uint64_t> m_newestDigests;
    std::set<uint64_t> m_ahead;  // sent after `now`
    std::vector<uint64_t> m_ids;  // taken (or, without ids, passed over as held)
};

using ConversationKey = std::tuple<int, uint64_t, uint32_t>;

// Puts the link to its first new page where the archive's last page of a
// conversation has none (and, when that was its only page, the link to the
// page list it now has); the page goes to the staging folder. True when it
// was queued.
bool LinkNewPages(const std::wstring& archive, const std::wstring& staging, const HtmlArchiveEntry& e, int lastPage,
                  C_LinkedFiles& files, C_PageWriter& writer) {
    const std::wstring relative =
        std::wstring(HtmlKindFolder(e.kind)) + L"\\" + e.stem + L"-" + std::to_wstring(lastPage) + L".html";
    std::string page;
    uint64_t size = 0;
    if (!ReadFilePrefix(archive + relative, 256u << 20, page, size) || size > page.size()) {
        files.Fail(relative, L"原有的页面无法读取，新页面只能从目录打开");
        return false;
    }
    const std::string link = (lastPage == 1 ? ListLink(e.stem) : std::string()) + NextLink(e.stem, lastPage + 1);
    size_t found = 0;
    for (size_t at = page.find(kNextSlot); at != std::string::npos; at = page.find(kNextSlot, at + link.size())) {
        page.replace(at, sizeof(kNextSlot) - 1, link);
        ++found;
    }
    WriteAs as;
    as.over = true;
    if (found) writer.Write(staging + relative, std::move(page), relative, true, as);
    return found > 0;
}

HtmlArchiveResult RunArchive(I_HtmlArchiveSource& source, const HtmlArchiveOptions& options,
                             C_HtmlArchiveProgress& progress) {
    HtmlArchiveResult result;
    HtmlArchiveOptions o = options;
    if (o.folder.empty()) {
        result.failures.push_back({L"", L"没有选择导出文件夹"});
        return result;
    }
    auto lastLap = std::chrono::steady_clock::now();
    auto lap = [&](const wchar_t* phase) {
        result.phases.push_back({phase, MillisecondsSince(lastLap)});
        lastLap = std::chrono::steady_clock::now();
    };
    HtmlArchiveTarget target;
    std::wstring reason;
    if (!ChooseHtmlArchiveFolder(o.folder, o.newFolderName, target, reason)) {
        result.failures.push_back({o.folder, reason});
        return result;
    }
    const std::wstring archive = target.folder;
    result.folder = archive;
    result.updated = target.existing;
    lap(L"record");
    // Everything is written aside and moved in only when complete.
    const std::wstring staging = archive + kHtmlArchiveStagingName + L"\\";
    if ((tovel::FolderExists(staging) && !tovel::RemoveTree(staging)) || !tovel::CreateFolderTree(staging)) {
        result.failures.push_back({staging, LastErrorText()});
        return result;
    }
    SetFileAttributesW(ToLongPath(archive + kHtmlArchiveStagingName).c_str(), FILE_ATTRIBUTE_HIDDEN);
    auto discard = [&] {
        tovel::RemoveTree(staging);
        if (target.created) RemoveDirectoryW(ToLongPath(archive).c_str());
    };
    o.folder = staging;
    if (o.filesFolder.size() && o.filesFolder.back() != L'\\') o.filesFolder += L'\\';
    for (std::wstring& trusted : o.trustedFolders)
        if (trusted.size() && trusted.back() != L'\\') trusted += L'\\';

    std::vector<HtmlConversation> conversations;
    if (o.oneConversation) {
        conversations.push_back(o.conversation);
    } else {
        for (int kind : o.kinds) {
            if (progress.stop) break;
            if (kind < 0 || kind >= 8) continue;
            // An update names only the conversations it writes.
            if (target.existing)
                source.ListUnnamedConversations(kind, conversations);
            else
                source.ListConversations(kind, conversations);
        }
    }

    // What the archive holds already: its conversations keep their page
    // names, its copies their names.
    HtmlArchiveRecord record = std::move(target.record);
    record.allKinds = record.allKinds || !o.oneConversation;
    std::map<ConversationKey, size_t> held;
    std::vector<tovel::C_UniqueNames> stems(8);
    for (size_t i = 0; i < record.conversations.size(); ++i) {
        const HtmlArchiveEntry& e = record.conversations[i];
        held[{e.kind, e.id, e.isPhoneNumber}] = i;
        stems[e.kind].Take(e.stem);
    }
    C_LinkedFiles files(o, result);
    if (target.existing) {
        // A recorded copy is used again only while it is there; a new copy
        // takes none of the names the files folder holds.
        std::set<std::wstring> present;
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW(ToLongPath(archive + L"files\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
                files.Reserve(data.cFileName);
                present.insert(tovel::FoldedName(data.cFileName));
            } while (FindNextFileW(find, &data));
            FindClose(find);
        }
        std::vector<HtmlArchiveFileName> kept;
        for (HtmlArchiveFileName& f : record.files) {
            if (!present.count(tovel::FoldedName(f.name))) continue;
            files.Known(f.source, f.name);
            kept.push_back(std::move(f));
        }
        record.files = std::move(kept);
    }

    // The search index: the archive's files stay (they hold the messages of
    // its pages, also of those the client has since deleted); the new
    // messages go into new files numbered past every file of its search
    // folder, and search\index.js lists them all.
    uint64_t searchNumber = 1;
    auto numberOf = [](const std::wstring& name) -> uint64_t {
        if (name.size() < 4 || name.size() > 23 || _wcsicmp(name.c_str() + name.size() - 3, L".js") != 0) return 0;
        uint64_t n = 0;
        for (size_t i = 0; i + 3 < name.size(); ++i) {
            if (!iswdigit(name[i])) return 0;
            n = n * 10 + (name[i] - L'0');
        }
        return n;
    };
    for (const std::wstring& name : record.searchFiles) searchNumber = std::max(searchNumber, numberOf(name) + 1);
    if (target.existing) {
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW(ToLongPath(archive + L"search\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do searchNumber = std::max(searchNumber, numberOf(data.cFileName) + 1);
            while (FindNextFileW(find, &data));
            FindClose(find);
        }
    }
    if (!tovel::CreateFolderTree(o.folder + L"search")) {
        discard();
        result.failures.push_back({archive + L"search", LastErrorText()});
        return result;
    }

    lap(L"folders");
    C_PageWriter writer;
    if (target.existing) writer.WriteOverInto(staging, kHtmlArchiveOverName);
    C_TimeFormatter time;
    // Send times after this are not taken for the newest a record keeps.
    const __time64_t clock = _time64(nullptr);
    const uint32_t now = clock > 0 && clock < UINT32_MAX ? static_cast<uint32_t>(clock) : UINT32_MAX;
    tovel::C_HtmlSearchParts search(
        [&writer, &o](const std::wstring& name, std::string data) {
            writer.Write(o.folder + L"search\\" + name, std::move(data), L"search\\" + name, false);
        },
        searchNumber);
    PageScratch scratch(search);
    scratch.wrapped.reserve(4096);
    scratch.body.reserve(1 << 20);
    scratch.exportLine = tovel::HtmlExportLine(AccountText(o));
    scratch.updateLine = tovel::HtmlExportLine(AccountText(o), true);
    scratch.stamp = HtmlArchivePageStamp();
    bool folderMade[8] = {};
    std::vector<std::pair<size_t, int>> extended;  // entry, its last page before this export
    const int total = static_cast<int>(conversations.size());
    double unchangedMs = 0, changedMs = 0;  // time spent on conversations without and with new messages
    std::vector<uint64_t> stored;           // the ids a conversation's messages have in the source
    std::vector<uint64_t> missing;          // those of them the archive lacks
    // The sizes and last-write times of the archive's pages, by kind.
    std::vector<std::unordered_map<std::wstring, HtmlArchiveFileState>> pageFiles(8);
    for (int kind = 0; kind < 8 && target.existing; ++kind)
        pageFiles[kind] = ListHtmlArchiveFolder(archive + HtmlKindFolder(kind) + L"\\");
    for (int i = 0; i < total && !progress.stop; ++i) {
        const auto started = std::chrono::steady_clock::now();
        HtmlConversation& c = conversations[i];
        if (c.kind < 0 || c.kind >= 8) continue;
        auto found = held.find({c.kind, c.id, c.isPhoneNumber});
        const std::wstring& title =
            c.named || found == held.end() ? c.title : record.conversations[found->second].title;
        progress.Set(i, total, title.empty() ? HtmlKindCaption(c.kind) : title);
        if (!folderMade[c.kind] && !(folderMade[c.kind] = tovel::CreateFolderTree(o.folder + HtmlKindFolder(c.kind)))) {
            files.Fail(HtmlKindFolder(c.kind), LastErrorText());
            continue;
        }
        HtmlArchiveEntry fresh;
        if (found == held.end()) {
            fresh.kind = c.kind;
            fresh.id = c.id;
            fresh.isPhoneNumber = c.isPhoneNumber;
            fresh.idsKnown = true;
            fresh.stem = stems[c.kind].Take((c.isPhoneNumber ? L"p" : L"") + std::to_wstring(c.id));
        }
        const HtmlArchiveEntry& before = found == held.end() ? fresh : record.conversations[found->second];
        // Where the archive knows the ids it holds, a conversation whose every
        // stored message it holds has nothing new: it is passed over unread.
        size_t newAtMost = SIZE_MAX;
        bool missingKnown = false;  // `missing` holds every stored id the archive lacks
        missing.clear();
        if (found != held.end() && before.idsKnown) {
            stored.clear();
            if (source.MessageIds(c, stored)) {
                AppendIdsNotHeld(stored, before.ids, missing);
                if (missing.empty()) {
                    unchangedMs += MillisecondsSince(started);
                    continue;
                }
                newAtMost = missing.size();
                missingKnown = std::find(missing.begin(), missing.end(), 0) == missing.end();
            }
        }
        if (!c.named) source.Name(c);
        C_ConversationPages pages(o, files, writer, time, scratch, c, before.stem);
        HtmlArchiveFileState lastPage;  // as it is now (0: not there)
        if (before.pages > 0) {
            const auto there = pageFiles[c.kind].find(
                tovel::FoldedName(before.stem + L"-" + std::to_wstring(before.pages) + L".html"));
            if (there != pageFiles[c.kind].end()) lastPage = there->second;
        }
        pages.Continue(before, archive, lastPage, newAtMost);
        C_NewMessages fresher(before, now);
        uint64_t sinceReport = 0;
        // A page too large for the memory left (a 32-bit process) ends this
        // conversation, listed, not the export; nothing may be thrown
        // through the engine's callback.
        bool outOfMemory = false;
        auto take = [&](const HtmlSourceMessage& message) {
            if (progress.stop || outOfMemory) return false;
            if (!fresher.Take(message)) return true;
            try {
                pages.Add(message);
            } catch (const std::bad_alloc&) {
                outOfMemory = true;
                return false;
            }
            if (++sinceReport == 256) {
                progress.AddMessages(sinceReport);
                sinceReport = 0;
            }
            return true;
        };
        // Messages stored with a time before the newest the archive holds
        // (imported, or delivered late) are found by their ids. Where the
        // ids the archive lacks are known, those the read by time did not
        // bring are the late ones, read after it; otherwise they are the
        // ones stored before that time, read before it.
        bool read = true;
        if (missingKnown) {
            read = source.ReadMessagesSince(c, before.lastTime, take);
            const std::vector<uint64_t> taken = fresher.Taken();
            std::vector<uint64_t> late;
            AppendIdsNotHeld(missing, taken, late);
            if (!late.empty() && !progress.stop) read = source.ReadMessagesById(c, late, take) && read;
        } else {
            std::vector<uint64_t> older;
            if (source.MessageIdsBefore(c, before.lastTime, older)) {
                if (before.idsKnown) {
                    std::vector<uint64_t> late;
                    AppendIdsNotHeld(older, before.ids, late);
                    if (!late.empty()) read = source.ReadMessagesById(c, late, take);
                } else {
                    fresher.Hold(older);
                }
            }
            read = source.ReadMessagesSince(c, before.lastTime, take) && read;
        }
        progress.AddMessages(sinceReport);
        ConversationSummary summary;
        try {
            summary = pages.Finish();
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
        const std::wstring shownTitle = c.title.empty() ? HtmlKindCaption(c.kind) : c.title;
        if (!read) files.Fail(shownTitle, L"无法读取记录");
        if (outOfMemory) {
            // Its record stays as it was: the next update writes its new pages again.
            files.Fail(shownTitle, L"内存不足，这个会话没有全部导出");
            continue;
        }
        result.messages += summary.messages - before.messages;
        // An archive written before it kept ids learns them, once all was
        // read: ids learnt from a read cut short would leave messages out
        // for good.
        const bool idsKnown = before.idsKnown || (read && !progress.stop);
        if (summary.messages == before.messages) {  // nothing new
            if (found != held.end() && idsKnown && !before.idsKnown) {
                HtmlArchiveEntry& kept = record.conversations[found->second];
                kept.ids = fresher.Ids();
                kept.idsKnown = true;
            }
            unchangedMs += MillisecondsSince(started);
            continue;
        }
        HtmlArchiveEntry e = before;
        e.title = c.title;
        e.members = c.members;
        e.pages = pages.Pages();
        e.messages = summary.messages;
        e.first = summary.first;
        e.last = summary.last;
        e.lastTime = fresher.Newest();
        e.lastDigests = fresher.NewestDigests();
        e.idsKnown = idsKnown;
        e.ids = idsKnown ? fresher.Ids() : std::vector<uint64_t>();
        e.pageList = pages.PageList();
        // Unless the last page is one of the archive's that no new message reached.
        if (pages.LastPageSize() > 0) {
            e.lastPageSize = pages.LastPageSize();
            e.lastPageEnd = pages.LastPageEnd();
            e.lastPageTime = scratch.stamp;
        }
        if (found == held.end()) {
            held[{e.kind, e.id, e.isPhoneNumber}] = record.conversations.size();
            record.conversations.push_back(std::move(e));
        } else {
            if (before.pages > 0 && !pages.Reopened()) extended.push_back({found->second, before.pages});
            record.conversations[found->second] = std::move(e);
        }
        changedMs += MillisecondsSince(started);
    }
    lap(L"conversations");
    result.phases.push_back({L"(unchanged", unchangedMs});
    result.phases.push_back({L"changed)", changedMs});
    result.cancelled = progress.stop;
    progress.Set(total, total, L"index.html");
    int relinked = 0;  // earlier pages written again with their new "next" link
    if (!progress.stop) {
        for (const auto& [entry, lastPage] : extended)
            relinked += LinkNewPages(archive, staging, record.conversations[entry], lastPage, files, writer);
    }
    lap(L"relink");
    const std::vector<std::wstring> searchFiles = search.Finish();
    writer.Finish();
    lap(L"writer");
    result.pages = std::max(0, writer.written - relinked);
    const bool pagesWritten = writer.failures.empty() && writer.unlisted == 0;
    for (HtmlArchiveFailure& failure : writer.failures) files.Fail(failure.what, failure.reason);
    files.CountUnlisted(writer.unlisted);
    auto listUnlisted = [&] {
        if (files.Unlisted())
            result.failures.push_back({L"……", L"另有 " + std::to_wstring(files.Unlisted()) + L" 项未列出"});
    };
    // A cancelled export, or one whose pages could not all be written, leaves
    // the archive as it was.
    if (result.cancelled || !pagesWritten) {
        discard();
        if (!pagesWritten) result.failures.push_back({archive, L"页面未能全部写入，原有内容未改动"});
        listUnlisted();
        return result;
    }
    for (const HtmlArchiveFileName& f : files.Copied()) record.files.push_back(f);
    record.searchFiles.insert(record.searchFiles.end(), searchFiles.begin(), searchFiles.end());

    std::vector<ConversationSummary> summaries;
    uint64_t unindexed = 0;
    for (const HtmlArchiveEntry& e : record.conversations) {
        if (e.pages <= 0 || e.messages == 0) continue;
        unindexed += e.unindexed;
        ConversationSummary s;
        s.kind = e.kind;
        s.title = e.title;
        s.members = e.members;
        s.link = tovel::RelativeLink(0, {HtmlKindFolder(e.kind), e.stem + L"-1.html"});
        s.stem = e.stem;
        s.pages = e.pages;
        s.messages = e.messages;
        s.first = e.first;
        s.last = e.last;
        summaries.push_back(std::move(s));
    }
    result.conversations = static_cast<int>(summaries.size());
    std::stable_sort(summaries.begin(), summaries.end(),
                     [](const ConversationSummary& a, const ConversationSummary& b) { return a.last > b.last; });
    if (!WriteWholeFile(o.folder + L"style.css", tovel::kHtmlArchiveStyleSheet, reason) ||
        !WriteWholeFile(o.folder + L"search\\index.js", SearchList(summaries, record.searchFiles, unindexed), reason) ||
        !WriteWholeFile(o.folder + L"index.html", IndexPage(summaries, !o.copyAttachments, time, scratch.exportLine),
                        reason)) {
        discard();
        result.failures.push_back({archive + L"index.html", reason + L"，原有内容未改动"});
        listUnlisted();
        return result;
    }
    // The record is staged too and moves in last, once it is on the disk (it
    // is flushed while the pages move in); a move-in that fails is undone,
    // and one cut off is undone by the next export.
    if (!WriteHtmlArchiveRecord(staging, record, reason)) {
        discard();
        result.failures.push_back({archive + kHtmlArchiveRecordName, reason + L"，原有内容未改动"});
        listUnlisted();
        return result;
    }
    lap(L"index");
    std::vector<std::pair<std::wstring, std::wstring>> unmoved;
    C_StagedMoveIn moveIn(staging, archive);
    moveIn.overs = writer.Overs();
    for (int kind = 0; kind < 8 && target.existing; ++kind)
        moveIn.listed[HtmlKindFolder(kind)] = std::move(pageFiles[kind]);
    moveIn.beforeChange = o.moveInHook;
    moveIn.flushRecord = o.flushRecord;
    if (moveIn.Run(unmoved) && moveIn.Finish()) {
        result.written = true;
    } else if (moveIn.Stopped()) {
        return result;
    } else if (moveIn.KeepsStaging()) {
        result.failures.push_back({archive, L"新内容未能移入存档，原有文件未能全部恢复，换下的文件保留在 " + staging});
    } else {
        result.failures.push_back({archive, L"新内容未能移入存档，原有内容未改动"});
    }
    lap(L"move-in");
    // Its parts, by kind of work.
    const C_StagedMoveIn::Times& spent = moveIn.Spent();
    result.phases.push_back({L"(plan", spent.plan});
    result.phases.push_back({L"journal", spent.journal});
    result.phases.push_back({L"aside", spent.aside});
    result.phases.push_back({L"rename", spent.rename});
    result.phases.push_back({L"over", spent.over});
    result.phases.push_back({L"finish)", spent.finish});
    for (const auto& [what, why] : unmoved) files.Fail(what, why);
    if (!result.written && !moveIn.KeepsStaging()) discard();
    listUnlisted();
    return result;
}

}  // namespace

const wchar_t* HtmlKindFolder(int kind) {
    static const wchar_t* const kFolders[] = {L"0", L"1", L"2", L"3", L"4", L"5", L"6", L"7"};
    return kind >= 0 && kind < 8 ? kFolders[kind] : L"x";
}

const wchar_t* HtmlKindCaption(int kind) { return kind >= 0 && kind < 8 ? kKindCaptions[kind] : L""; }

HtmlArchiveResult WriteHtmlArchive(I_HtmlArchiveSource& source, const HtmlArchiveOptions& options,
                                   C_HtmlArchiveProgress& progress) noexcept {
    HtmlArchiveResult result;
    try {
        result = RunArchive(source, options, progress);
    } catch (...) {
        YVO_LOG_AT("WriteHtmlArchive", L"The web page export stopped on an unexpected error");
        result.failures.push_back({options.folder, L"意外错误"});
    }
    progress.Finish();
    return result;
}
