// The host-call wrappers in an executable that exports none of the host
// functions (as the tool's code would see another host): every wrapper
// takes its fallback and logs its NULL pointer on every call.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/HostCalls.h"
#include "base/LogCapture.h"

namespace {

TEST(HostCallsWithoutExports, EveryWrapperFallsBackAndLogsEachCall) {
    std::vector<std::wstring> lines;
    {
        tovel::LogCapture log;
        void* pv = reinterpret_cast<void*>(1);
        const wchar_t* text = L"default";
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(YvoHostQueryInterface(L"TRMO.YvoEngine", &pv), static_cast<YVORESULT>(0x80004001));
            EXPECT_EQ(YvoHostGetFunctionSwitch(L"FastLoadContacts"), 0);
            EXPECT_FALSE(YvoHostCenterWindow(nullptr));
            EXPECT_EQ(YvoHostGetLanguage(0), nullptr);
            EXPECT_EQ(YvoHostGetErrorLangInfo(1, text), text);
        }
        lines = log.Lines();
    }
    const wchar_t* const names[] = {L"s_pfnQueryInterface", L"s_pfnUIGetAttributeInt", L"s_pfnCenterWindow",
                                    L"s_pfnGetLanguage", L"s_pfnGetErrorLangInfo"};
    ASSERT_EQ(lines.size(), 10u);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::wstring tail = std::wstring(L"] Parameter ") + names[i % 5] + L" is NULL\n";
        EXPECT_EQ(lines[i].compare(0, 1, L"["), 0);
        ASSERT_GE(lines[i].size(), tail.size());
        EXPECT_EQ(lines[i].substr(lines[i].size() - tail.size()), tail);
    }
}

}  // namespace
