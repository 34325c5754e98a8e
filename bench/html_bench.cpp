// html_bench.exe DATA_ROOT USER_ID OUT_FOLDER [DEMO_ROOT]
//
// DEMO_ROOT: the folder TovelDemo --root wrote; its received and sent files
// are exported as the viewer's export does (copied into the archive), and an
// Emoticon folder beside OUT_FOLDER gives the emoticons their pictures.
//
// The web page export of every session of every kind against reading the same
// messages through the engine's calls (every conversation streamed to a sink
// that only counts), in the same run; then an update in place adding the
// newest 1 % of the messages against that export. Prints the times of each
// round, the medians, the ratios and the process's peak working set.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "base/FileSystem.h"
#include "exchange/HtmlArchive.h"

namespace {

template <class I>
I* Query(I_YVOEngine* engine, const wchar_t* iid) {
    I* p = nullptr;
    return engine->QueryInterface(iid, reinterpret_cast<void**>(&p)) == YVO_OK ? p : nullptr;
}

// The send time in a message's top element, 0 without one.
uint32_t SendTime(const char* xml) {
    const char* end = strchr(xml, '>');
    const char* at = strstr(xml, " SendTime=\"");
    return at && end && at < end ? static_cast<uint32_t>(strtoul(at + 11, nullptr, 10)) : 0;
}

// The source without the messages sent after `cutOff`.
class C_HeldBack final : public I_HtmlArchiveSource {
public:
    C_HeldBack(I_HtmlArchiveSource& inner, uint32_t cutOff) : m_inner(inner), m_cutOff(cutOff) {}
    void ListConversations(int kind, std::vector<HtmlConversation>& out) override {
        m_inner.ListConversations(kind, out);
    }
    bool ReadMessages(const HtmlConversation& c, const std::function<bool(const HtmlSourceMessage&)>& sink) override {
        return m_inner.ReadMessages(
            c, [&](const HtmlSourceMessage& message) { return SendTime(message.xml) > m_cutOff || sink(message); });
    }

private:
    I_HtmlArchiveSource& m_inner;
    uint32_t m_cutOff;
};

// Lets the files written so far reach the disk before a timed phase, so it
// does not pay for the writes of the one before (the untimed first export
// of the update's archive writes as much as the full export): the file
// HTML_BENCH_SETTLE names is made, and the script removes it once `sync`
// has run. Without the variable it returns at once.
void Settle() {
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableW(L"HTML_BENCH_SETTLE", path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    CloseHandle(file);
    for (int i = 0; i < 3000 && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
}

int Fail(const char* what) {
    fprintf(stderr, "html_bench: %s\n", what);
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) return Fail("usage: html_bench DATA_ROOT USER_ID OUT_FOLDER [DEMO_ROOT]");
    const uint32_t userId = static_cast<uint32_t>(wcstoul(argv[2], nullptr, 10));
    I_YVOEngine* root = bench::OpenEngine(argv[1], userId);
    if (!root) return Fail("YvoEngine.dll not usable");
    C_EngineArchiveSource::Services s;
    s.contacts = Query<I_YVOContacts>(root, YVO_IID_ENGINE_CONTACTS);
    s.msgMgr = Query<I_YVOMsgMgr>(root, YVO_IID_ENGINE_MSGMGR);
    s.sessionMgr = Query<I_YVOSessionMgr>(root, YVO_IID_ENGINE_SESSIONMGR);
    s.fileMgr = Query<I_YVOFileMgr>(root, YVO_IID_ENGINE_FILEMGR);
    s.smsMgr = Query<I_YVOSmsMgr>(root, YVO_IID_ENGINE_SMSMGR);
    if (!s.contacts || !s.msgMgr || !s.sessionMgr || !s.fileMgr || !s.smsMgr) return Fail("engine services missing");
    s.contacts->Initialize(1);
    C_EngineArchiveSource source(s, userId);

    // Reference: the same conversations listed and every message read.
    uint64_t readMessages = 0, readBytes = 0;
    auto readAll = [&] {
        readMessages = readBytes = 0;
        std::vector<HtmlConversation> all;
        for (int kind = 0; kind < 8; ++kind) source.ListConversations(kind, all);
        for (const HtmlConversation& c : all)
            source.ReadMessages(c, [&](const HtmlSourceMessage& m) {
                ++readMessages;
                readBytes += strlen(m.xml);
                return true;
            });
    };
    double start = bench::NowMs();
    readAll();
    double read = bench::NowMs() - start;  // the fastest read

    HtmlArchiveOptions options;
    options.folder = argv[3];
    options.kinds = {0, 1, 2, 3, 4, 5, 6, 7};
    options.ownUserId = userId;
    if (argc > 4) {
        std::wstring demo = argv[4];
        if (demo.back() != L'\\') demo += L'\\';
        // TovelDemo's layout below its root folder.
        const std::wstring filesRoot = demo + L"Documents\\Yvo_Files\\";
        options.filesFolder = filesRoot + std::to_wstring(userId) + L"\\";
        options.trustedFolders = {filesRoot, demo + L"Received Files\\", demo + L"Documents\\工作资料\\"};
        std::wstring emoticons = options.folder;
        while (!emoticons.empty() && emoticons.back() == L'\\') emoticons.pop_back();
        emoticons += L"-emoticons";
        CreateDirectoryW(emoticons.c_str(), nullptr);
        // Any picture will do: the export copies it as it is.
        static const unsigned char kPicture[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0};
        HANDLE file =
            CreateFileW((emoticons + L"\\smile.png").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        if (file != INVALID_HANDLE_VALUE) {
            WriteFile(file, kPicture, sizeof(kPicture), &written, nullptr);
            CloseHandle(file);
        }
        options.emoticonFolder = emoticons;
    }
    // The newest 1 % of the messages (by send time), which the update adds.
    std::vector<uint32_t> times;
    times.reserve(static_cast<size_t>(readMessages));
    {
        std::vector<HtmlConversation> all;
        for (int kind = 0; kind < 8; ++kind) source.ListConversations(kind, all);
        for (const HtmlConversation& c : all)
            source.ReadMessages(c, [&](const HtmlSourceMessage& message) {
                times.push_back(SendTime(message.xml));
                return true;
            });
    }
    std::vector<uint32_t> sorted = times;
    const size_t cut = sorted.size() - std::max<size_t>(1, sorted.size() / 100);
    std::nth_element(sorted.begin(), sorted.begin() + cut, sorted.end());
    const uint32_t cutOff = sorted[cut] ? sorted[cut] - 1 : 0;
    const uint64_t newer = std::count_if(times.begin(), times.end(), [&](uint32_t t) { return t > cutOff; });
    const double newerShare = 100.0 * newer / std::max<size_t>(1, times.size());
    // Not held through the timed rounds: their peak working set is the export's.
    std::vector<uint32_t>().swap(times);
    std::vector<uint32_t>().swap(sorted);
    HtmlArchiveOptions updateOptions = options;
    updateOptions.folder = std::wstring(argv[3]) + L"-update\\";
    C_HeldBack heldBack(source, cutOff);

    // Each round: the full export, timed; a first export into a folder of
    // its own without the newest 1 %, untimed; then the update that adds
    // them, timed against that round's full export (the two close in time,
    // on a machine whose speed drifts). Medians of HTML_BENCH_ROUNDS rounds
    // (3 unless set); the read is the fastest of one before the rounds and
    // one after each export.
    wchar_t roundsText[16] = {};
    GetEnvironmentVariableW(L"HTML_BENCH_ROUNDS", roundsText, 16);
    const int rounds = std::max(1, roundsText[0] ? _wtoi(roundsText) : 3);
    std::vector<double> exports, updateRatios;
    bool allWritten = true;
    double exportPeak = 0;  // after the first export
    HtmlArchiveResult r, update;
    for (int round = 1; round <= rounds; ++round) {
        tovel::RemoveTree(options.folder);
        tovel::RemoveTree(updateOptions.folder);
        C_HtmlArchiveProgress progress, firstProgress, updateProgress;
        Settle();
        start = bench::NowMs();
        r = WriteHtmlArchive(source, options, progress);
        const double exportMs = bench::NowMs() - start;
        if (round == 1) exportPeak = bench::PeakWorkingSetMb();
        start = bench::NowMs();
        readAll();
        read = std::min(read, bench::NowMs() - start);
        const HtmlArchiveResult before = WriteHtmlArchive(heldBack, updateOptions, firstProgress);
        Settle();
        start = bench::NowMs();
        update = WriteHtmlArchive(source, updateOptions, updateProgress);
        const double updateMs = bench::NowMs() - start;
        allWritten = allWritten && r.written && r.messages == readMessages && before.written && update.written &&
                     update.updated && update.messages == newer && before.messages + update.messages == readMessages;
        PROCESS_MEMORY_COUNTERS memory{};
        memory.cb = sizeof(memory);
        GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory));
        wprintf(L"round %d: export %.0f ms, update %.0f ms (%.3f); private bytes %.1f MB, peak working set %.1f MB\n",
                round, exportMs, updateMs, updateMs / exportMs, memory.PagefileUsage / 1048576.0,
                memory.PeakWorkingSetSize / 1048576.0);
        exports.push_back(exportMs);
        updateRatios.push_back(updateMs / exportMs);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    const double exportMs = median(exports);
    wprintf(L"read: %llu messages (%llu MB of XML) in %.0f ms\n", static_cast<unsigned long long>(readMessages),
            static_cast<unsigned long long>(readBytes >> 20), read);
    wprintf(
        L"export: %d conversations, %d pages, %llu messages, %d attachments and emoticons, %u failures in %.0f ms "
        L"(median of %d)\n",
        r.conversations, r.pages, static_cast<unsigned long long>(r.messages), r.attachments,
        static_cast<unsigned>(r.failures.size()), exportMs, rounds);
    wprintf(
        L"ratio export/read %.2f (goal <= 3), peak working set %.1f MB after the first export (goal < 150), "
        L"%.1f MB after every round\n",
        exportMs / read, exportPeak, bench::PeakWorkingSetMb());
    wprintf(L"update: %llu new messages (%.2f %%), %d pages, %u failures\n",
            static_cast<unsigned long long>(update.messages), newerShare, update.pages,
            static_cast<unsigned>(update.failures.size()));
    wprintf(L"ratio update/export %.3f, median of %d (goal <= 0.10)\n", median(updateRatios), rounds);
    for (const auto* run : {&r, &update}) {
        wprintf(run == &r ? L"export parts:" : L"update parts:");
        for (const auto& [phase, ms] : run->phases) wprintf(L" %ls %.0f ms", phase, ms);
        wprintf(L"\n");
    }
    return allWritten ? 0 : 1;
}
