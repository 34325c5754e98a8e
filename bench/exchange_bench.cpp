// exchange_bench DATA_ROOT USER_ID OUT_FOLDER ROUNDS
// On demo data: the RTF transcript of the largest session against reading the
// same messages' XML through the engine, and one export package of the user's
// databases. Prints medians in milliseconds and the RTF ratio; the script
// times the package's reference (cp + zip) natively.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "exchange/ExchangeJobs.h"
#include "exchange/MsgToRtf.h"
#include "exchange/MsgXmlDocument.h"
#include "exchange/RtfWriter.h"
#include "base/Convert.h"
#include "base/PathTokens.h"

namespace {

double Now() {
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return 1000.0 * static_cast<double>(t.QuadPart) / static_cast<double>(f.QuadPart);
}

// Takes the vector by value, so sorting leaves the caller's samples in their order. It returns the
// element at size/2, which for an even count is the upper middle value: four samples give index 2.
// The vector must not be empty, which holds because rounds is at least 1.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Enumeration callback: the context must be a std::vector<uint64_t>, and each id is appended to
// it. Returns 1 every time.
int CollectId(uint64_t id, void* context) {
    static_cast<std::vector<uint64_t>*>(context)->push_back(id);
    return 1;
}

// Copies each XML text into a std::string owned by the vector and returns the running count.
int CollectText(const char* xml, void* context) {
    auto* texts = static_cast<std::vector<std::string>*>(context);
    texts->emplace_back(xml);
    return static_cast<int>(texts->size());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 5) {
        fwprintf(stderr, L"usage: exchange_bench DATA_ROOT USER_ID OUT_FOLDER ROUNDS\n");
        return 2;
    }
    // _wtoi yields 0 for text that is not a number. For rounds, std::max turns 0 or a negative
    // value into one round.
    const uint32_t userId = static_cast<uint32_t>(_wtoi(argv[2]));
    const std::wstring out = std::wstring(argv[3]) + L"\\";
    const int rounds = std::max(1, _wtoi(argv[4]));
    SetEnvironmentVariableW(L"Yvo_Data", argv[1]);
    SetLoginTokens(L"bench", userId);

    // If the DLL or its export is missing, create stays null and the first test of the chained
    // condition sends the run to the error exit.
    HMODULE engineDll = LoadLibraryW(L"YvoEngine.dll");
    auto create = engineDll ? reinterpret_cast<PFN_YvoCreateInterface>(
                                  reinterpret_cast<void*>(GetProcAddress(engineDll, "YvoCreateInterface")))
                            : nullptr;
    I_YVOEngine* engine = nullptr;
    I_YVOMsgMgr* messages = nullptr;
    I_YVOSessionMgr* sessions = nullptr;
    if (!create || create(YVO_IID_ENGINE, reinterpret_cast<void**>(&engine)) != YVO_OK ||
        engine->SetAttributeInt(L"$(LoginId)", static_cast<int>(userId)) != YVO_OK ||
        engine->QueryInterface(YVO_IID_ENGINE_MSGMGR, reinterpret_cast<void**>(&messages)) != YVO_OK ||
        engine->QueryInterface(YVO_IID_ENGINE_SESSIONMGR, reinterpret_cast<void**>(&sessions)) != YVO_OK) {
        fwprintf(stderr, L"engine not available\n");
        return 1;
    }

    // The largest one-to-one or multi-person session.
    SessionQuery query{};
    query.flags = kQueryNoTimeLimit;
    // One vector collects the one-to-one sessions and then the group and discussion sessions,
    // reusing the same query with only kind changed.
    std::vector<uint64_t> ids;
    query.kind = kSessionKindSingle;
    sessions->GetSessions(&query, CollectId, &ids);
    query.kind = kSessionKindGroup;
    sessions->GetMultiSessions(&query, kSessionKindDiscussion, CollectId, &ids);
    // The strict comparison keeps the first session among equal counts. If no session has any
    // message, largest stays 0.
    uint64_t largest = 0;
    uint32_t largestCount = 0;
    for (uint64_t id : ids) {
        MessageQuery count{};
        count.sessionId = id;
        count.flags = kQueryNoTimeLimit;
        uint32_t n = messages->CountMessages(&count);
        if (n > largestCount) {
            largestCount = n;
            largest = id;
        }
    }

    // Each round times the engine read and the transcript separately. readCount and rtfCount keep
    // only the last round's values.
    std::vector<double> readTimes, rtfTimes;
    size_t readCount = 0;
    int rtfCount = 0;
    for (int i = 0; i < rounds; ++i) {
        std::vector<std::string> texts;
        double t0 = Now();
        // The reference cost: every message's XML is handed to CollectText and copied.
        messages->GetSessionMessageTexts(largest, CollectText, &texts);
        readTimes.push_back(Now() - t0);
        readCount = texts.size();

        ExportRequest request;
        request.path = out + L"bench.rtf";
        request.pMsgMgr = messages;
        request.sessionId = largest;
        request.mode = kExportModeRtf;
        request.headerFormat = L"%s%s%s%s%s%s%s";
        t0 = Now();
        // The returned count is printed as the number of exported messages, and the exit code
        // needs it above 0.
        rtfCount = WriteRtfTranscript(request);
        rtfTimes.push_back(Now() - t0);
    }
    const double read = Median(readTimes), rtf = Median(rtfTimes);
    // Any sixth argument, whatever its value, turns on the breakdown.
    if (argc > 5) {  // where the transcript's time goes, piece by piece
        std::vector<std::string> texts;
        double t0 = Now();
        messages->GetSessionMessageTexts(largest, CollectText, &texts);
        double t1 = Now();
        std::vector<std::string> wrapped;
        wrapped.reserve(texts.size());
        // Each text is put inside a MsgRich element before the parse steps below, so they all work
        // on the same strings.
        for (const std::string& text : texts) wrapped.push_back("<MsgRich>" + text + "</MsgRich>");
        double t2 = Now();
        C_MsgXmlDocument document;
        size_t quick = 0;
        for (const std::string& text : wrapped) quick += document.ParseFast(text.c_str()) ? 1 : 0;
        double t3 = Now();
        // Only the first 20,000 texts, which bounds this slower step. Its time is not comparable
        // to the quick parse when the session is larger.
        for (size_t i = 0; i < 20000 && i < wrapped.size(); ++i) (void)document.ParseWithTinyXml(wrapped[i].c_str());
        double t4 = Now();
        // The t4 to t5 span also covers constructing and opening the writer. The t5 to t6 span
        // covers Close alone.
        C_RtfWriter writer(out + L"pieces.rtf");
        (void)writer.Open();
        C_MsgToRtf converter(0);
        for (const std::string& text : wrapped) converter.Add(text.c_str(), &writer);
        double t5 = Now();
        (void)writer.Close();
        double t6 = Now();
        std::string escaped;
        size_t escapedBytes = 0;
        // One output string is cleared and reused for every text, while escapedBytes adds up the
        // escaped sizes.
        for (const std::string& text : wrapped) {
            escaped.clear();
            AppendRtfEscaped(text.data(), text.size(), escaped);
            escapedBytes += escaped.size();
        }
        double t7 = Now();
        wprintf(L"escape of the wrapped texts: %.1f ms (%u bytes)\n", t7 - t6, static_cast<unsigned>(escapedBytes));
        wprintf(
            L"pieces: read %.1f ms, wrap %.1f ms, quick parse %.1f ms (%u of %u), TinyXML parse of 20000 %.1f ms, "
            L"parse + convert + escape %.1f ms, close %.1f ms\n",
            t1 - t0, t2 - t1, t3 - t2, static_cast<unsigned>(quick), static_cast<unsigned>(wrapped.size()), t4 - t3,
            t5 - t4, t6 - t5);
    }
    wprintf(
        L"rtf: session of %u messages (%d exported), engine read %.1f ms, transcript %.1f ms, ratio %.2f (goal <= 3)\n",
        static_cast<unsigned>(readCount), rtfCount, read, rtf, rtf / read);

    ExportRequest package;
    package.path = out + L"bench.zip";
    package.pMsgMgr = messages;
    package.pSessionMgr = sessions;
    package.mode = 0;
    // Removes any archive from an earlier run before the timed WritePackage call.
    DeleteFileW(package.path.c_str());
    double t0 = Now();
    bool packed = WritePackage(package);
    wprintf(L"package_ms %.1f %s\n", Now() - t0, packed ? L"ok" : L"FAILED");

    sessions->Release();
    messages->Release();
    engine->Release();
    // Exit 0 needs both a written package and a positive transcript count from the last round.
    return packed && rtfCount > 0 ? 0 : 1;
}
