#pragma once
// Loads YvoEngine.dll and gives each test a fresh data root with a small,
// hand-written set of client databases for user 1001.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/Convert.h"
#include "base/EngineInterfaces.h"
#include "platform/clientdb/ClientDb.h"

namespace enginetest {

constexpr uint32_t kOwnId = 1001;
constexpr uint32_t kT0 = 1700000000;  // time of the first message of session 11
constexpr uint64_t kGroup = 0x300000001ull;
constexpr uint64_t kLeftGroup = 0x300000002ull;

// Holds one engine interface and releases it.
template <class I>
class Ref {
public:
    Ref() = default;
    ~Ref() { Reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    I* operator->() const { return m_p; }
    I* get() const { return m_p; }
    void** out() {
        Reset();
        return reinterpret_cast<void**>(&m_p);
    }
    void Reset() {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }

private:
    I* m_p = nullptr;
};

class EngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Writes the standard fixture databases into the user's data folder.
    void WriteFixture();
    // Runs SQL on one of the user's databases (test-side connection).
    void ExecOn(const wchar_t* dbName, const std::string& sql);
    int64_t QueryInt(const wchar_t* dbName, const std::string& sql);
    // Creates a fresh engine root for the user and the service with this id.
    void StartEngine();
    template <class I>
    void Get(const wchar_t* iid, Ref<I>& ref) {
        ASSERT_EQ(YVO_OK, m_root->QueryInterface(iid, ref.out())) << "interface " << iid;
    }

    std::wstring m_root_folder;  // test root, trailing "\"
    std::wstring m_userFolder;   // ...\Yvo_Data\1001\ (trailing "\")
    Ref<I_YVOEngine> m_root;

    static HMODULE s_module;
    static PFN_YvoCreateInterface s_pfnCreate;
};

// Collectors for the enumeration callbacks.
int CollectId(uint64_t id, void* context);
int CollectUser(uint32_t id, void* context);

struct Message {
    uint64_t sessionId, messageId, senderId;
    std::wstring xml;
};
int CollectMessage(uint64_t sessionId, uint64_t messageId, uint64_t senderId, const wchar_t* xml, void* context);

SessionQuery MakeSessionQuery(uint32_t kind, uint32_t flags, uint32_t start = 0, uint32_t end = 0,
                              const wchar_t* content = L"", const wchar_t* contact = L"");
MessageQuery MakeMessageQuery(uint64_t sessionId, uint32_t flags, uint32_t offset, uint32_t limit, uint32_t start = 0,
                              uint32_t end = 0, const wchar_t* content = L"");

}  // namespace enginetest
