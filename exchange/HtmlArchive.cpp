#include "exchange/HtmlArchive.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <deque>
#include <thread>
#include <ctime>
#include <map>
#include <memory>
#include <unordered_map>

#include "base/Convert.h"
#include "base/FileSystem.h"
#include "base/Log.h"
#include "exchange/HtmlPageParts.h"
#include "exchange/HtmlSearchIndex.h"
#include "exchange/HtmlText.h"
#include "exchange/MsgXmlDocument.h"
#include "base/Convert.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "records/RecvPath.h"

using tovel::AppendHtmlText;
using tovel::FileExists;

namespace {

constexpr size_t kMaxListedFailures = 500;
constexpr uint64_t kMaxLongTextBytes = 4u << 20;

const wchar_t* const kKindCaptions[] = {L"会话消息", L"多人会话消息", L"接收的文件", L"发送的文件",
                                        L"系统广播", L"广播消息",     L"手机短信",   L"通知"};

std::string U8(const std::wstring& text) { return tovel::ToUtf8(text); }

std::wstring LongPath(const std::wstring& path) {
    if (path.size() >= 240 && path.size() > 2 && path[1] == L':' && path.compare(0, 4, L"\\\\?\\") != 0)
        return L"\\\\?\\" + path;
    return path;
}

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

bool MakeFolder(const std::wstring& folder) {
    if (CreateDirectoryW(LongPath(folder).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return true;
    // Missing parents: make them one level at a time.
    for (size_t pos = folder.find_first_of(L"\\/", 3); pos != std::wstring::npos;
         pos = folder.find_first_of(L"\\/", pos + 1)) {
        CreateDirectoryW(LongPath(folder.substr(0, pos)).c_str(), nullptr);
    }
    return CreateDirectoryW(LongPath(folder).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool WriteWholeFile(const std::wstring& path, const std::string& data, std::wstring& reason) {
    tovel::UniqueFile file(
        CreateFileW(LongPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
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
    return ok;
}

bool ReadSmallFile(const std::wstring& path, uint64_t limit, std::string& data) {
    tovel::UniqueFile file(
        CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return false;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(file.Get(), &size) && static_cast<uint64_t>(size.QuadPart) <= limit;
    if (ok) {
        data.resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        ok = data.empty() ||
             (ReadFile(file.Get(), &data[0], static_cast<DWORD>(data.size()), &read, nullptr) && read == data.size());
    }
    return ok;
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

struct ConversationSummary {
    int kind = 0;
    std::wstring title, members;
    std::string link;  // relative to the export folder
    std::string key;   // "<kind>-<stem>": the conversation's list page and search files
    std::wstring stem;
    int pages = 0;
    uint64_t messages = 0;
    uint32_t first = 0, last = 0;
};

// Everything the pages point to outside themselves: attachments and emoticons.
class C_LinkedFiles {
public:
    C_LinkedFiles(const HtmlArchiveOptions& options, HtmlArchiveResult& result)
        : m_options(options), m_result(result) {}

    // Link (relative to the export folder, or a file: address in link mode)
    // of the file a message names; empty when it cannot be had (listed).
    std::string Attachment(std::string_view filePathUtf8, std::string_view nameUtf8) {
        std::wstring path = tovel::FromUtf8(std::string(filePathUtf8));
        if (path.empty()) return "";
        std::wstring key = path;
        for (auto& c : key) c = static_cast<wchar_t>(towlower(c));
        auto found = m_attachments.find(key);
        if (found != m_attachments.end()) return found->second;
        std::string& link = m_attachments[key];
        std::wstring reason;
        const std::wstring source = Resolve(path, reason);
        std::wstring display = tovel::FromUtf8(std::string(nameUtf8));
        if (display.empty()) display = path.substr(path.find_last_of(L"\\/") + 1);
        if (source.empty()) {
            Fail(display, reason);
            return link;
        }
        if (!m_options.copyAttachments) {
            link = tovel::LocalFileUrl(source);
            if (link.empty())
                Fail(display, L"路径无法链接");
            else
                ++m_result.attachments;
            return link;
        }
        if (!m_filesFolderMade) {
            m_filesFolderMade = MakeFolder(m_options.folder + L"files");
            if (!m_filesFolderMade) {
                Fail(L"files", LastErrorText());
                return link;
            }
        }
        // The copy takes the name the message gives the file (made safe), else the file's own.
        const std::wstring given = tovel::FromUtf8(std::string(nameUtf8));
        const std::wstring name = m_fileNames.Take(
            tovel::SafeFileName(given.empty() ? source.substr(source.find_last_of(L"\\/") + 1) : given));
        if (!CopyFileW(LongPath(source).c_str(), LongPath(m_options.folder + L"files\\" + name).c_str(), FALSE)) {
            Fail(display, LastErrorText());
            return link;
        }
        ++m_result.attachments;
        link = tovel::RelativeLink(0, {L"files", name});
        return link;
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
        std::wstring folder = m_options.emoticonFolder;
        if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
        for (const wchar_t* ext : {L".png", L".gif", L".jpg", L".bmp"}) {
            const std::wstring file = tovel::FromUtf8(name) + ext;
            if (!FileExists(folder + file)) continue;
            if (!m_emoticonFolderMade) m_emoticonFolderMade = MakeFolder(m_options.folder + L"emoticons");
            if (m_emoticonFolderMade && CopyFileW(LongPath(folder + file).c_str(),
                                                  LongPath(m_options.folder + L"emoticons\\" + file).c_str(), FALSE)) {
                link = tovel::RelativeLink(0, {L"emoticons", file});
            } else {
                Fail(file, LastErrorText());
            }
            break;
        }
        return link;
    }

    // The text of a long message's file, when it lies where attachments may.
    bool LongText(std::string_view filePathUtf8, std::string& text) {
        std::wstring reason;
        const std::wstring source = Resolve(tovel::FromUtf8(std::string(filePathUtf8)), reason);
        if (source.empty() || !ReadSmallFile(source, kMaxLongTextBytes, text)) return false;
        if (text.size() > 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
        text.resize(strnlen(text.c_str(), text.size()));
        return true;
    }

    void SetFromSelf(bool fromSelf) { m_fromSelf = fromSelf; }

    void Fail(const std::wstring& what, const std::wstring& reason) {
        if (m_result.failures.size() < kMaxListedFailures)
            m_result.failures.push_back({what, reason});
        else
            ++m_unlisted;
    }
    uint64_t Unlisted() const { return m_unlisted; }
    void CountUnlisted(uint64_t n) { m_unlisted += n; }

private:
    // A file a message names, only inside the data's files folders: as it
    // stands when it lies inside one of them, else where the backup put it.
    std::wstring Resolve(const std::wstring& path, std::wstring& reason) {
        if (path.find(L"..") == std::wstring::npos) {
            if (m_fromSelf && path.size() > 3 && iswalpha(path[0]) && path[1] == L':' && path[2] == L'\\' &&
                FileExists(path))
                return path;
            for (const std::wstring& trusted : m_options.trustedFolders) {
                if (!trusted.empty() && path.size() > trusted.size() &&
                    _wcsnicmp(path.c_str(), trusted.c_str(), trusted.size()) == 0 && FileExists(path))
                    return path;
            }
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

    const HtmlArchiveOptions& m_options;
    HtmlArchiveResult& m_result;
    std::unordered_map<std::wstring, std::string> m_attachments;
    std::unordered_map<std::string, std::string> m_emoticons;
    tovel::C_UniqueNames m_fileNames;
    bool m_filesFolderMade = false, m_emoticonFolderMade = false, m_fromSelf = false;
    uint64_t m_unlisted = 0;
};

// Writes finished pages on threads of their own, so that file creation (slow
// under some file systems and under Wine, where each create, first write and
// close waits for the server) overlaps reading and rendering, and several
// pages are on their way at once. At most kMaxQueued pages (and
// kMaxQueuedBytes) wait; Write blocks beyond that, so memory stays bounded.
// Waking a thread costs about as much as writing a page under Wine, so an
// idle thread is only woken once kWakeAt pages wait (or at the end), and then
// writes until the queue is empty. Without threads, pages are written at once.
class C_PageWriter {
public:
    static constexpr size_t kThreads = 4;
    static constexpr size_t kMaxQueued = 32;
    static constexpr size_t kWakeAt = 8;
    static constexpr size_t kMaxQueuedBytes = 32u << 20;

    C_PageWriter() {
        try {
            for (size_t i = 0; i < kThreads; ++i) m_threads.emplace_back([this] { Run(); });
        } catch (...) {
            // Fewer threads (or none: then pages are written at once).
        }
    }
    ~C_PageWriter() { Finish(); }

    // `page` false: a file beside the pages (page list, search index), not counted in `written`.
    void Write(std::wstring path, std::string data, std::wstring what, bool page = true) {
        if (m_threads.empty()) {
            std::wstring reason;
            if (WriteWholeFile(path, data, reason))
                written += page ? 1 : 0;
            else
                Failed(m_next++, std::move(what), std::move(reason));
            return;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_queue.size() >= kMaxQueued || m_queuedBytes >= kMaxQueuedBytes) {
            m_producerWaits = true;
            m_space.wait(lock, [&] { return m_queue.size() < kMaxQueued && m_queuedBytes < kMaxQueuedBytes; });
            m_producerWaits = false;
        }
        m_queuedBytes += data.size();
        m_queue.push_back({m_next++, std::move(path), std::move(data), std::move(what), page});
        const bool wake = m_idle > 0 && m_queue.size() >= kWakeAt;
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
            const bool ok = WriteWholeFile(item.path, item.data, reason);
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
};

// The buffers every conversation's pages are made in, kept from one
// conversation to the next so that their memory is reused.
struct PageScratch {
    explicit PageScratch(tovel::C_HtmlSearchParts& searchIndex) : search(searchIndex) {}
    C_MsgXmlDocument document;
    std::string wrapped, body, text;
    std::string exportLine;  // the same on every page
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
          m_document(scratch.document),
          m_wrapped(scratch.wrapped),
          m_body(scratch.body),
          m_text(scratch.text),
          m_exportLine(scratch.exportLine),
          m_search(scratch.search) {
        m_summary.kind = conversation.kind;
        m_summary.stem = stem;
        m_summary.key = U8(HtmlKindFolder(conversation.kind)) + "-" + U8(stem);
        m_summary.title = conversation.title;
        m_summary.members = conversation.members;
        m_title = U8(conversation.title.empty() ? HtmlKindCaption(conversation.kind) : conversation.title);
        if (options.ownUserId) m_ownId = std::to_string(options.ownUserId);
        m_body.clear();
    }

    void Add(const char* xml) {
        if (m_onPage == m_options.messagesPerPage && m_options.messagesPerPage > 0) Flush(true);
        if (m_onPage == 0) m_lastDay[0] = 0;
        ++m_onPage;
        ++m_summary.messages;
        m_anchor = m_summary.messages;
        m_wrapped.assign("<MsgRich>").append(xml ? xml : "").append("</MsgRich>");
        if (!m_document.ParseFast(m_wrapped.c_str()) && !m_document.ParseWithTinyXml(m_wrapped.c_str())) {
            m_body += "<article class=\"m bad\"" + Anchor() + "><div class=\"b note\">（无法读取的消息）</div></article>\n";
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
            m_body += "<article class=\"m bad\"" + Anchor() + "><div class=\"b note\">（无法读取的消息）</div></article>\n";
    }

    // Writes the last page; the summary for the index (no link when the
    // conversation had no message).
    ConversationSummary Finish() {
        if (m_onPage > 0) Flush(false);
        m_summary.pages = m_page;
        if (m_page > 1) ListPage();
        return m_summary;
    }

private:
    struct PageDays {
        std::string first, last;  // days of its first and last message
        int messages = 0;
    };
    struct DayStart {
        std::string day;
        int page = 0;  // the page where the day begins
    };

    std::wstring PageName(int n) const { return m_stem + L"-" + std::to_wstring(n) + L".html"; }
    std::wstring ListName() const { return m_stem + L"-list.html"; }

    // The id of the next article: the message's number in the conversation,
    // given to its first article only.
    std::string Anchor() {
        if (!m_anchor) return "";
        const std::string id = " id=\"m" + std::to_string(m_anchor) + "\"";
        m_anchor = 0;
        return id;
    }

    void AddText(std::string_view text) {
        if (m_text.size() >= tovel::C_HtmlSearchParts::kMaxTextBytes) return;
        if (!m_text.empty()) m_text += ' ';
        m_text.append(text.substr(0, tovel::C_HtmlSearchParts::kMaxTextBytes));
    }

    // The conversation's page list: every page with its dates, the jump to
    // a date and every day linked to the page where it begins.
    void ListPage() {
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
        if (!m_days.empty()) {
            page += "<form id=\"datejump\" hidden><label>跳到日期 <input id=\"date\" type=\"date\" min=\"" +
                    m_days.front().day + "\" max=\"" + m_days.back().day +
                    "\"></label> <button type=\"submit\">跳转</button></form>\n";
        }
        page += "<table id=\"pages\">\n<thead><tr><th>页</th><th>日期</th><th>消息数</th></tr></thead>\n<tbody>\n";
        for (size_t i = 0; i < m_pageList.size(); ++i) {
            const PageDays& p = m_pageList[i];
            page += "<tr><td><a href=\"" + tovel::RelativeLink(0, {PageName(static_cast<int>(i) + 1)}) + "\">第 " +
                    std::to_string(i + 1) + " 页</a></td><td>" + p.first;
            if (p.last != p.first) page += " – " + p.last;
            page += "</td><td class=\"n\">" + std::to_string(p.messages) + "</td></tr>\n";
        }
        page += "</tbody>\n</table>\n";
        if (!m_days.empty()) {
            page += "<h2>按日期</h2>\n<ul class=\"days\">\n";
            for (const DayStart& d : m_days) {
                page += "<li><a data-day=\"" + d.day + "\" href=\"" + tovel::RelativeLink(0, {PageName(d.page)}) +
                        "#d" + d.day + "\">" + d.day + "</a></li>\n";
            }
            page += "</ul>\n";
        }
        page += "</main>\n" + tovel::HtmlPageScript() + "</body>\n</html>\n";
        const std::wstring path = m_options.folder + HtmlKindFolder(m_conversation.kind) + L"\\" + ListName();
        m_writer.Write(path, std::move(page), m_conversation.title + L" (" + ListName() + L")", false);
    }

    void Message(const C_MsgXmlDocument::Element& ui) {
        const std::string_view* name = m_document.Attribute(ui, "SenderName");
        const std::string_view* code = m_document.Attribute(ui, "UserCode");
        const std::string_view* timeText = m_document.Attribute(ui, "SendTime");
        const std::string_view* senderId = m_document.Attribute(ui, "SenderId");
        const bool fromSelf = !m_ownId.empty() && senderId && *senderId == m_ownId;
        m_files.SetFromSelf(fromSelf);
        const uint32_t t = timeText ? ParseTime(*timeText) : 0;
        if (t) {
            m_summary.first = m_summary.first ? std::min(m_summary.first, t) : t;
            m_summary.last = std::max(m_summary.last, t);
        }
        char day[16], minute[8];
        m_time.Format(t, day, minute);
        if (strcmp(day, m_lastDay) != 0) {
            memcpy(m_lastDay, day, sizeof(day));
            m_body.append("<h2 class=\"day\" id=\"d").append(day).append("\"><a href=\"#d").append(day);
            m_body.append("\">").append(day).append("</a></h2>\n");
            if (m_days.empty() || m_days.back().day != day) m_days.push_back({day, m_page + 1});
            m_pageDays.push_back(day);
        }
        if (m_pageFirstDay.empty()) m_pageFirstDay = day;
        m_pageLastDay = day;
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
        const uint64_t anchor = m_anchor;
        m_body += Anchor();
        m_body += "><header>";
        if (!alert) {
            m_body += "<span class=\"who\" dir=\"auto\">";
            if (name && !name->empty())
                AppendHtmlText(m_body, *name);
            else if (code && !code->empty())
                AppendHtmlText(m_body, *code);
            else
                m_body += "无效用户";
            m_body += "</span>";
            if (code && !code->empty() && name && !name->empty()) {
                m_body += " <span class=\"code\" dir=\"auto\">(";
                AppendHtmlText(m_body, *code);
                m_body += ")</span>";
            }
        }
        m_body.append("<a class=\"ln\" href=\"#m").append(std::to_string(anchor ? anchor : m_summary.messages));
        m_body.append("\"><time datetime=\"").append(day).append("T").append(minute).append("\">");
        m_body.append(day).append(" ").append(minute).append("</time></a></header>");
        if (failed) m_body += "<div class=\"note\">（未发送成功）</div>";
        m_text.clear();
        if (bodyIndex != C_MsgXmlDocument::kNone) Body(m_document.At(bodyIndex));
        m_body += "</article>\n";
        const std::string_view who = name && !name->empty() ? *name : code ? *code : std::string_view();
        m_search.Add(m_summary.key, m_page + 1, anchor ? anchor : m_summary.messages, std::string(day) + " " + minute, who, m_text);
    }

    void Body(const C_MsgXmlDocument::Element& body) {
        for (uint32_t i = body.firstChild; i != C_MsgXmlDocument::kNone; i = m_document.At(i).nextSibling) {
            const C_MsgXmlDocument::Element& e = m_document.At(i);
            const std::string_view n = e.name;
            const std::string_view* nameAttr = m_document.Attribute(e, "Name");
            const std::string_view* pathAttr = m_document.Attribute(e, "FilePath");
            const std::string_view fileName = nameAttr ? *nameAttr : std::string_view();
            if (n == "MsgText" || n == "SmsText" || n == "AlertText" || n == "BroText" || n == "MsgAuto") {
                m_body += "<div class=\"b t\" dir=\"auto\">";
                if (e.firstNodeIsText) {
                    AppendHtmlText(m_body, e.text);
                    AddText(e.text);
                }
                m_body += "</div>";
            } else if (n == "MsgLong") {
                std::string text;
                m_body += "<div class=\"b t\" dir=\"auto\">";
                if (pathAttr && m_files.LongText(*pathAttr, text)) {
                    AppendHtmlText(m_body, text);
                    AddText(text);
                } else
                    m_body += "<span class=\"note\">（长消息的文件不在）</span>";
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
                const std::string link = pathAttr ? Link(m_files.Attachment(*pathAttr, fileName)) : "";
                if (!link.empty()) {
                    m_body += "<a href=\"" + link + "\"><img class=\"pic\" loading=\"lazy\" src=\"" + link + "\" alt=\"";
                    AppendHtmlText(m_body, fileName);
                    m_body += "\"></a>";
                } else {
                    m_body += "<div class=\"b\">[图片 ";
                    AppendHtmlText(m_body, fileName);
                    m_body += "]</div>";
                }
            } else if (n == "MsgAnnex" || n == "MsgP2P" || n == "MsgVoice" || n == "MsgVideo") {
                AddText(fileName);
                const std::string link = pathAttr ? Link(m_files.Attachment(*pathAttr, fileName)) : "";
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

    // A conversation of one page has no page list; its days are on the page.
    void Nav(std::string& page, bool next) const {
        page += "<nav class=\"pager\"><a href=\"../index.html\">全部会话</a>";
        if (next || m_page > 1) page += "<a href=\"" + tovel::RelativeLink(0, {ListName()}) + "\">页面列表</a>";
        if (m_page > 1) page += "<a href=\"" + tovel::RelativeLink(0, {PageName(1)}) + "\">第一页</a>";
        if (m_page > 1)
            page += "<a rel=\"prev\" href=\"" + tovel::RelativeLink(0, {PageName(m_page - 1)}) + "\">上一页</a>";
        page += "<span>第 " + std::to_string(m_page) + " 页</span>";
        if (next) page += "<a rel=\"next\" href=\"" + tovel::RelativeLink(0, {PageName(m_page + 1)}) + "\">下一页</a>";
        page += "</nav>\n";
    }

    void Flush(bool next) {
        ++m_page;
        tovel::HtmlPageHeadOptions head;
        head.title = m_title + " - 第 " + std::to_string(m_page) + " 页";
        head.up = 1;
        head.localFiles = !m_options.copyAttachments;
        std::string page = tovel::HtmlPageHead(head);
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
        if (!m_pageDays.empty()) {
            page += "<details class=\"days\"><summary>本页日期</summary>";
            for (const std::string& day : m_pageDays) page += " <a href=\"#d" + day + "\">" + day + "</a>";
            page += "</details>\n";
        }
        page += "<main>\n";
        page += m_body;
        page += "</main>\n";
        Nav(page, next);
        page += "</body>\n</html>\n";
        const std::wstring path = m_options.folder + HtmlKindFolder(m_conversation.kind) + L"\\" + PageName(m_page);
        m_writer.Write(path, std::move(page), m_conversation.title + L" (" + PageName(m_page) + L")");
        if (m_page == 1) m_summary.link = tovel::RelativeLink(0, {HtmlKindFolder(m_conversation.kind), PageName(1)});
        m_pageList.push_back({m_pageFirstDay, m_pageLastDay, m_onPage});
        m_body.clear();
        m_onPage = 0;
        m_pageFirstDay.clear();
        m_pageLastDay.clear();
        m_pageDays.clear();
    }

    const HtmlArchiveOptions& m_options;
    C_LinkedFiles& m_files;
    C_PageWriter& m_writer;
    C_TimeFormatter& m_time;
    const HtmlConversation& m_conversation;
    std::wstring m_stem;
    std::string m_title, m_ownId;
    ConversationSummary m_summary;
    C_MsgXmlDocument& m_document;
    std::string &m_wrapped, &m_body, &m_text;
    const std::string& m_exportLine;
    tovel::C_HtmlSearchParts& m_search;
    uint64_t m_anchor = 0;
    std::vector<PageDays> m_pageList;
    std::vector<DayStart> m_days;
    std::string m_pageFirstDay, m_pageLastDay;
    std::vector<std::string> m_pageDays;  // the day headings of the page being made
    char m_lastDay[16] = {};
    int m_onPage = 0, m_page = 0;
};

std::string IndexPage(const std::vector<ConversationSummary>& summaries, bool localFiles, C_TimeFormatter& time,
                      const std::string& exportLine) {
    tovel::HtmlPageHeadOptions head;
    head.title = "聊天记录";
    head.script = true;
    head.localFiles = localFiles;
    std::string page = tovel::HtmlPageHead(head);
    page += "<header><h1>聊天记录</h1><p class=\"meta\">共 " + std::to_string(summaries.size()) + " 个会话</p>\n" +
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
            page += " · <a href=\"" + tovel::RelativeLink(0, {folder, s.stem + L"-" + std::to_wstring(s.pages) + L".html"}) +
                    "\">最新</a>";
        page += "</td></tr>\n";
    }
    page += "</tbody>\n</table>\n</main>\n" + tovel::HtmlPageScript() + "</body>\n</html>\n";
    return page;
}

// search\index.js: the conversations in the order of the index.
std::string SearchList(const std::vector<ConversationSummary>& summaries, const std::vector<std::string>& files) {
    std::vector<tovel::HtmlSearchConversation> list;
    list.reserve(summaries.size());
    for (const ConversationSummary& s : summaries) {
        tovel::HtmlSearchConversation c;
        c.key = s.key;
        c.pagePrefix = tovel::RelativeLink(0, {HtmlKindFolder(s.kind), s.stem + L"-"});
        c.title = U8(s.title.empty() ? HtmlKindCaption(s.kind) : s.title);
        c.caption = U8(HtmlKindCaption(s.kind));
        list.push_back(std::move(c));
    }
    return tovel::HtmlSearchList(list, files);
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

HtmlArchiveResult RunArchive(I_HtmlArchiveSource& source, const HtmlArchiveOptions& options,
                             C_HtmlArchiveProgress& progress) {
    HtmlArchiveResult result;
    HtmlArchiveOptions o = options;
    if (o.folder.empty()) {
        result.failures.push_back({L"", L"没有选择导出文件夹"});
        return result;
    }
    if (o.folder.back() != L'\\' && o.folder.back() != L'/') o.folder += L'\\';
    if (!MakeFolder(o.folder)) {
        result.failures.push_back({o.folder, LastErrorText()});
        return result;
    }
    if (o.filesFolder.size() && o.filesFolder.back() != L'\\') o.filesFolder += L'\\';
    for (std::wstring& trusted : o.trustedFolders)
        if (trusted.size() && trusted.back() != L'\\') trusted += L'\\';

    std::vector<HtmlConversation> conversations;
    if (o.oneConversation) {
        conversations.push_back(o.conversation);
    } else {
        for (int kind : o.kinds) {
            if (progress.stop) break;
            if (kind >= 0 && kind < 8) source.ListConversations(kind, conversations);
        }
    }

    C_LinkedFiles files(o, result);
    std::wstring reason;
    if (!WriteWholeFile(o.folder + L"style.css", tovel::kHtmlArchiveStyleSheet, reason)) files.Fail(L"style.css", reason);
    if (!MakeFolder(o.folder + L"search")) files.Fail(L"search", LastErrorText());
    std::vector<ConversationSummary> summaries;
    std::vector<tovel::C_UniqueNames> stems(8);
    C_PageWriter writer;
    C_TimeFormatter time;
    tovel::C_HtmlSearchParts search([&writer, &o](const std::wstring& name, std::string data) {
        writer.Write(o.folder + L"search\\" + name, std::move(data), L"search\\" + name, false);
    });
    PageScratch scratch(search);
    scratch.wrapped.reserve(4096);
    scratch.body.reserve(1 << 20);
    scratch.exportLine = tovel::HtmlExportLine(AccountText(o));
    bool folderMade[8] = {};
    const int total = static_cast<int>(conversations.size());
    for (int i = 0; i < total && !progress.stop; ++i) {
        const HtmlConversation& c = conversations[i];
        progress.Set(i, total, c.title.empty() ? HtmlKindCaption(c.kind) : c.title);
        if (c.kind < 0 || c.kind >= 8) continue;
        if (!folderMade[c.kind] && !(folderMade[c.kind] = MakeFolder(o.folder + HtmlKindFolder(c.kind)))) {
            files.Fail(HtmlKindFolder(c.kind), LastErrorText());
            continue;
        }
        const std::wstring stem = stems[c.kind].Take((c.isPhoneNumber ? L"p" : L"") + std::to_wstring(c.id));
        C_ConversationPages pages(o, files, writer, time, scratch, c, stem);
        uint64_t sinceReport = 0;
        const bool read = source.ReadMessages(c, [&](const char* xml) {
            if (progress.stop) return false;
            pages.Add(xml);
            if (++sinceReport == 256) {
                progress.AddMessages(sinceReport);
                sinceReport = 0;
            }
            return true;
        });
        progress.AddMessages(sinceReport);
        ConversationSummary summary = pages.Finish();
        result.messages += summary.messages;
        if (!read) files.Fail(c.title.empty() ? HtmlKindCaption(c.kind) : c.title, L"无法读取记录");
        if (summary.messages > 0 && !summary.link.empty()) {
            summaries.push_back(std::move(summary));
            ++result.conversations;
        }
    }
    result.cancelled = progress.stop;
    progress.Set(total, total, L"index.html");
    const std::vector<std::string> searchFiles = search.Finish();
    writer.Finish();
    result.pages = writer.written;
    for (HtmlArchiveFailure& failure : writer.failures) files.Fail(failure.what, failure.reason);
    files.CountUnlisted(writer.unlisted);
    std::stable_sort(summaries.begin(), summaries.end(),
                     [](const ConversationSummary& a, const ConversationSummary& b) { return a.last > b.last; });
    if (!WriteWholeFile(o.folder + L"search\\index.js", SearchList(summaries, searchFiles), reason)) files.Fail(L"search\\index.js", reason);
    if (WriteWholeFile(o.folder + L"index.html", IndexPage(summaries, !o.copyAttachments, time, scratch.exportLine),
                       reason))
        result.written = true;
    else
        files.Fail(L"index.html", reason);
    if (files.Unlisted())
        result.failures.push_back({L"……", L"另有 " + std::to_wstring(files.Unlisted()) + L" 项未列出"});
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
