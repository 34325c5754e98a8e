#pragma once
// Shared by the exchange tests: temp folders, whole-file reads, and a message
// service that hands out a fixed list of message texts.
#include <windows.h>

#include <string>
#include <vector>

#include "base/EngineInterfaces.h"

namespace exchangetest {

extern const char kRtfHeader[];

// A fresh folder under %TEMP% named after the running test, trailing "\".
std::wstring MakeTestFolder(const wchar_t* tag);
void RemoveFolder(const std::wstring& folder);
std::string ReadFileBytes(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
bool Exists(const std::wstring& path);
// The test's local time of `seconds`, "yyyy-mm-dd hh:mm", from the C runtime.
std::string LocalMinute(uint32_t seconds);

class C_FakeMsgMgr : public I_YVOMsgMgr {
public:
    std::vector<std::string> texts;
    int delivered = 0;  // texts handed out by the last enumeration
    YVORESULT QueryInterface(const wchar_t*, void**) override { return 0x80004001; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    uint32_t CountMessages(const MessageQuery*) override { return 0; }
    int GetMessagePage(const MessageQuery*, PFN_MessageCallback, void*) override { return 0; }
    int GetMessageById(uint64_t, PFN_MessageCallback, void*) override { return 0; }
    int GetBroadcasts(const MessageQuery*, PFN_BroadcastCallback, void*) override { return 0; }
    int GetNotices(const MessageQuery*, PFN_NoticeCallback, void*) override { return 0; }
    YVORESULT DeleteSessionMessages(uint64_t) override { return 0; }
    YVORESULT DeleteMessagesBefore(uint64_t, uint32_t) override { return 0; }
    int HasSmsRecord(uint64_t) override { return 0; }
    int HasBroadcast(uint64_t) override { return 0; }
    int HasNotice(uint64_t) override { return 0; }
    // As the client's engine does it: an answer of 0 ends the enumeration.
    int GetSessionMessageTexts(uint64_t, PFN_MessageTextCallback pfn, void* pContext) override {
        delivered = 0;
        for (const std::string& text : texts) {
            ++delivered;
            if (pfn(text.c_str(), pContext) == 0) break;
        }
        return delivered;
    }
    int GetSessionMessageIds(uint64_t, uint32_t, PFN_IdCallback, void*) override { return 0; }
};

}  // namespace exchangetest
