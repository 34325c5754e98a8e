// html_bench.exe DATA_ROOT USER_ID OUT_FOLDER [DEMO_ROOT]
//
// DEMO_ROOT: the folder TovelDemo --root wrote; its received and sent files
// are exported as the viewer's export does (copied into the archive), and an
// Emoticon folder beside OUT_FOLDER gives the emoticons their pictures.
//
// The web page export of every session of every kind against reading the same
// messages through the engine's calls (every conversation streamed to a sink
// that only counts), in the same run; prints both times, the ratio and the
// process's peak working set after the export.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "exchange/HtmlArchive.h"

namespace {

template <class I>
I* Query(I_YVOEngine* engine, const wchar_t* iid) {
    I* p = nullptr;
    return engine->QueryInterface(iid, reinterpret_cast<void**>(&p)) == YVO_OK ? p : nullptr;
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
            source.ReadMessages(c, [&](const char* xml) {
                ++readMessages;
                readBytes += strlen(xml);
                return true;
            });
    };
    double start = bench::NowMs();
    readAll();
    double read1 = bench::NowMs() - start;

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
        HANDLE file = CreateFileW((emoticons + L"\\smile.png").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                  nullptr);
        DWORD written = 0;
        if (file != INVALID_HANDLE_VALUE) {
            WriteFile(file, kPicture, sizeof(kPicture), &written, nullptr);
            CloseHandle(file);
        }
        options.emoticonFolder = emoticons;
    }
    C_HtmlArchiveProgress progress;
    start = bench::NowMs();
    const HtmlArchiveResult r = WriteHtmlArchive(source, options, progress);
    const double exportMs = bench::NowMs() - start;
    const double peak = bench::PeakWorkingSetMb();

    start = bench::NowMs();
    readAll();
    const double read = std::min(read1, bench::NowMs() - start);

    wprintf(L"read: %llu messages (%llu MB of XML) in %.0f ms\n", static_cast<unsigned long long>(readMessages),
            static_cast<unsigned long long>(readBytes >> 20), read);
    wprintf(L"export: %d conversations, %d pages, %llu messages, %d attachments and emoticons, %u failures in %.0f ms\n",
            r.conversations, r.pages, static_cast<unsigned long long>(r.messages), r.attachments,
            static_cast<unsigned>(r.failures.size()), exportMs);
    wprintf(L"ratio export/read %.2f (goal <= 3), peak working set %.1f MB (goal < 150)\n", exportMs / read, peak);
    return r.written && r.messages == readMessages ? 0 : 1;
}
