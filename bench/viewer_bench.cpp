// viewer_bench.exe DATA_ROOT USER_ID [ROUNDS]
//
// Times the viewer's data side (C_RecordPages, as the viewer window runs it)
// against the engine's own calls for the same rows, in the same run, and
// prints medians and ratios:
//   open:  the first query of the viewer (one-to-one sessions, all time): the
//          session ids, the rows of list page 1 and the newest message page of
//          its first row;
//   next:  list page 2;
//   page:  the newest message page of the largest session.
// Then the peak working set of the process.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "base/EngineInterfaces.h"
#include "viewer/RecordPages.h"

namespace {

using bench::Median;

int CollectId(uint64_t id, void* c) {
    static_cast<std::vector<uint64_t>*>(c)->push_back(id);
    return 1;
}
int CollectUser(uint32_t id, void* c) {
    static_cast<std::vector<uint32_t>*>(c)->push_back(id);
    return 1;
}
int CountMessage(uint64_t, uint64_t, uint64_t, const wchar_t*, void* c) {
    ++*static_cast<int*>(c);
    return 1;
}

int Fail(const char* what) {
    fprintf(stderr, "viewer_bench: %s\n", what);
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return Fail("usage: viewer_bench DATA_ROOT USER_ID [ROUNDS]");
    const std::wstring dataRoot = argv[1];
    const uint32_t userId = static_cast<uint32_t>(wcstoul(argv[2], nullptr, 10));
    const int rounds = argc > 3 ? _wtoi(argv[3]) : 15;
    I_YVOEngine* root = bench::OpenEngine(dataRoot, userId);
    if (!root) return Fail("YvoEngine.dll not usable");
    ViewerServices s;
    void** outs[] = {reinterpret_cast<void**>(&s.pContacts),   reinterpret_cast<void**>(&s.pMsgMgr),
                     reinterpret_cast<void**>(&s.pSessionMgr), reinterpret_cast<void**>(&s.pFileMgr),
                     reinterpret_cast<void**>(&s.pSmsMgr),     reinterpret_cast<void**>(&s.pMsgReadMgr)};
    const wchar_t* ids[] = {YVO_IID_ENGINE_CONTACTS, YVO_IID_ENGINE_MSGMGR, YVO_IID_ENGINE_SESSIONMGR,
                            YVO_IID_ENGINE_FILEMGR,  YVO_IID_ENGINE_SMSMGR, YVO_IID_ENGINE_MSGREADMGR};
    for (int i = 0; i < 6; ++i)
        if (root->QueryInterface(ids[i], outs[i]) != YVO_OK) return Fail("engine services missing");

    // Contexts as the viewer has them, so every message goes through the
    // message normalisation as it does in the window.
    UserDataContext live, browsed;
    live.userFilesFolder = L"C:\\Yvo_Files\\" + std::to_wstring(userId) + L"\\";
    browsed = live;
    browsed.loginId = std::to_wstring(userId);
    browsed.loginName = L"bench";
    browsed.contactsDbPath = browsed.messageDbPath = browsed.cacheDbPath = L"x";

    // The largest session, found once through the engine.
    uint64_t largest = 0;
    uint32_t largestCount = 0;
    {
        SessionQuery query{};
        query.flags = kQueryNoTimeLimit;
        std::vector<uint64_t> all;
        s.pSessionMgr->GetSessions(&query, CollectId, &all);
        query.kind = kSessionKindGroup;
        s.pSessionMgr->GetMultiSessions(&query, kSessionKindDiscussion, CollectId, &all);
        for (uint64_t id : all) {
            MessageQuery mq{};
            mq.flags = kQueryNoTimeLimit;
            mq.sessionId = id;
            uint32_t n = s.pMsgMgr->CountMessages(&mq);
            if (n > largestCount) {
                largestCount = n;
                largest = id;
            }
        }
    }
    printf("sessions' largest: %u messages\n", largestCount);

    C_RecordPages pages(s, live, browsed, userId);
    auto viewerOpen = [&] {
        pages.SetKind(kKindSession);
        pages.SetNoTimeLimit();
        pages.SetContact(L"");
        pages.SetContent(L"");
        pages.PrepareFileQuery();
        int n = pages.GetSessionData();
        pages.ListPager() = ClampPager(1, PageCount(static_cast<uint32_t>(n), kListPageRows));
        pages.GetSessionListData(1);
        if (const SessionRow* row = pages.SessionRowAt(kKindSession, 0)) {
            int count = pages.BeginSessionMessages(row->sessionId);
            pages.GetMessagePage(count);
        }
    };
    // The engine's calls for the same rows, without the viewer.
    auto bareRows = [&](const std::vector<uint64_t>& all, size_t first) {
        for (size_t i = first; i < all.size() && i < first + kListPageRows; ++i) {
            MessageQuery mq{};
            mq.flags = kQueryNoTimeLimit;
            mq.sessionId = all[i];
            s.pMsgMgr->CountMessages(&mq);
            std::vector<uint32_t> members;
            s.pSessionMgr->GetListMembers(all[i], CollectUser, &members);
            for (uint32_t m : members)
                if (m != userId) {
                    s.pContacts->GetUserNameById(m);
                    break;
                }
            SessionInfo info{};
            s.pSessionMgr->GetSessionInfo(all[i], &info);
        }
    };
    auto barePage = [&](uint64_t id) {
        MessageQuery mq{};
        mq.flags = kQueryNoTimeLimit;
        mq.sessionId = id;
        uint32_t n = s.pMsgMgr->CountMessages(&mq);
        mq.offset = n == 0 ? 0 : (n - 1) / kMessagePageRows * kMessagePageRows;
        mq.limit = kMessagePageRows;
        int delivered = 0;
        s.pMsgMgr->GetMessagePage(&mq, CountMessage, &delivered);
    };
    std::vector<uint64_t> ids0;
    auto bareOpen = [&] {
        ids0.clear();
        SessionQuery query{};
        query.flags = kQueryNoTimeLimit;
        s.pSessionMgr->GetSessions(&query, CollectId, &ids0);
        bareRows(ids0, 0);
        if (!ids0.empty()) barePage(ids0.front());
    };

    struct Step {
        const char* name;
        double viewer, bare;
    } steps[] = {
        {"open", Median(rounds, viewerOpen), Median(rounds, bareOpen)},
        {"next", Median(rounds, [&] { pages.GetSessionListData(2); }),
         Median(rounds, [&] { bareRows(ids0, kListPageRows); })},
        {"page", Median(rounds, [&] { pages.GetMessagePage(pages.BeginSessionMessages(largest)); }),
         Median(rounds, [&] { barePage(largest); })},
    };
    bool ok = true;
    for (const Step& step : steps) {
        const double ratio = step.bare > 0 ? step.viewer / step.bare : 0;
        const bool good = step.viewer < 150 && ratio <= 3.0;
        ok = ok && good;
        printf("%-5s viewer %8.2f ms  engine %8.2f ms  ratio %.2f  %s\n", step.name, step.viewer, step.bare, ratio,
               good ? "ok" : "SLOW");
    }
    const double peakMb = bench::PeakWorkingSetMb();
    printf("peak working set %.1f MB  %s\n", peakMb, peakMb < 150 ? "ok" : "HIGH");
    ok = ok && peakMb < 150;

    for (int i = 5; i >= 0; --i) reinterpret_cast<I_YVOUnknown*>(*outs[i])->Release();
    root->Release();
    return ok ? 0 : 1;
}
