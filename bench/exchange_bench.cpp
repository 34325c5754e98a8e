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

#include <tinyxml.h>

#include "exchange/ExchangeJobs.h"
#include "exchange/MsgToRtf.h"
#include "host/Convert.h"
#include "host/PathTokens.h"

namespace {

double Now() {
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return 1000.0 * static_cast<double>(t.QuadPart) / static_cast<double>(f.QuadPart);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int CollectId(uint64_t id, void* context) {
    static_cast<std::vector<uint64_t>*>(context)->push_back(id);
    return 1;
}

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
    const uint32_t userId = static_cast<uint32_t>(_wtoi(argv[2]));
    const std::wstring out = std::wstring(argv[3]) + L"\\";
    const int rounds = std::max(1, _wtoi(argv[4]));
    SetEnvironmentVariableW(L"Yvo_Data", argv[1]);
    SetLoginTokens(L"bench", userId);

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
    std::vector<uint64_t> ids;
    query.kind = kSessionKindSingle;
    sessions->GetSessions(&query, CollectId, &ids);
    query.kind = kSessionKindGroup;
    sessions->GetMultiSessions(&query, kSessionKindDiscussion, CollectId, &ids);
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

    std::vector<double> readTimes, rtfTimes;
    size_t readCount = 0;
    int rtfCount = 0;
    for (int i = 0; i < rounds; ++i) {
        std::vector<std::string> texts;
        double t0 = Now();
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
        rtfCount = WriteRtfTranscript(request);
        rtfTimes.push_back(Now() - t0);
    }
    const double read = Median(readTimes), rtf = Median(rtfTimes);
    if (argc > 5) {  // where the transcript's time goes, piece by piece
        std::vector<std::string> texts;
        messages->GetSessionMessageTexts(largest, CollectText, &texts);
        double t0 = Now();
        for (const std::string& text : texts) {
            TiXmlDocument document;
            document.Parse(("<MsgRich>" + text + "</MsgRich>").c_str(), nullptr, TIXML_ENCODING_UTF8);
        }
        double t1 = Now();
        for (const std::string& text : texts)
            (void)tovel::ToRtfCodePage(tovel::FromUtf8(text));
        double t2 = Now();
        for (size_t i = 0; i < texts.size(); ++i)
            (void)tovel::FormatSendTime(1700000000u + static_cast<uint32_t>(i) * 60);
        double t3 = Now();
        C_RtfWriter writer(out + L"pieces.rtf");
        (void)writer.Open();
        for (const std::string& text : texts)
            writer.WriteLine(text, true);
        writer.Close();
        double t4 = Now();
        wprintf(L"pieces: parse %.1f ms, convert %.1f ms, time %.1f ms, write %.1f ms\n", t1 - t0, t2 - t1, t3 - t2, t4 - t3);
    }
    wprintf(L"rtf: session of %u messages (%d exported), engine read %.1f ms, transcript %.1f ms, ratio %.2f (goal <= 3)\n",
            static_cast<unsigned>(readCount), rtfCount, read, rtf, rtf / read);

    ExportRequest package;
    package.path = out + L"bench.zip";
    package.pMsgMgr = messages;
    package.pSessionMgr = sessions;
    package.mode = 0;
    DeleteFileW(package.path.c_str());
    double t0 = Now();
    bool packed = WritePackage(package);
    wprintf(L"package_ms %.1f %s\n", Now() - t0, packed ? L"ok" : L"FAILED");

    sessions->Release();
    messages->Release();
    engine->Release();
    return packed && rtfCount > 0 ? 0 : 1;
}
