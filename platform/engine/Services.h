/*
 * Declares the engine's service objects, each a C_Service over one interface, plus the helpers
 * they share. C_Service answers QueryInterface only for the id it was built with, starts its
 * reference count at 1 and deletes itself when Release brings the count to 0. Every service holds
 * a CorePtr to the shared C_EngineCore and runs its operations under the core's recursive mutex,
 * mostly through Locked, which turns any exception into a fallback result. CreateService maps an
 * interface id to a new service, and ParseCollectCommand fills a CollectCommand from a command
 * string.
 */
#pragma once
// The engine's root and service objects. Each is reference counted, holds the
// shared core, and catches everything at its boundary.
#include <atomic>
#include <cwchar>
#include <new>

#include "platform/engine/EngineCore.h"

namespace engine {

// Reference counting and QueryInterface for one interface id.
template <class I>
class C_Service : public I {
public:
    // The id is kept by pointer, not copied, so the string must stay valid for the service's
    // lifetime; each subclass passes one of the YVO_IID constants.
    C_Service(CorePtr core, const wchar_t* pctszIID) : m_core(std::move(core)), m_pctszIID(pctszIID) {}

    // The out parameter is cleared before anything else, so it is null on every failure. A match
    // adds a reference that the caller must release, and any other id yields YVO_E_NOTIMPL.
    YVORESULT QueryInterface(const wchar_t* pctszIID, void** ppvObject) noexcept override {
        if (!ppvObject) return YVO_E_POINTER;
        *ppvObject = nullptr;
        if (!pctszIID) return YVO_E_INVALIDARG;
        if (std::wcscmp(pctszIID, m_pctszIID) != 0) return YVO_E_NOTIMPL;
        AddRef();
        *ppvObject = static_cast<I*>(this);
        return YVO_OK;
    }
    // Atomic, so references may be added and released from different threads.
    ULONG AddRef() noexcept override { return ++m_cRef; }
    ULONG Release() noexcept override {
        // The remaining count is returned from a local because members must not be touched after
        // delete this.
        ULONG left = --m_cRef;
        if (left == 0) delete this;
        return left;
    }

protected:
    // Virtual here (not in the interface): Release deletes through this base,
    // and the slot comes after every operation of the interface.
    virtual ~C_Service() = default;
    // Dereferences the held core; every operation goes through it for the database, the lock and
    // shared state.
    C_EngineCore& Core() { return *m_core; }

    // Runs one operation under the core's lock; nothing thrown leaves the
    // service: an exception yields the fallback result.
    template <class R, class F>
    R Locked(R fallback, F&& body) noexcept {
        // The lock is taken inside the try, so an exception thrown while locking also yields the
        // fallback. R must be given explicitly when the fallback's type differs from the body's
        // result, as in Locked<int>(0, ...) with a lambda declared -> int.
        try {
            std::lock_guard<std::recursive_mutex> guard(m_core->Lock());
            return body();
        } catch (...) {
            return fallback;
        }
    }

    CorePtr m_core;

private:
    const wchar_t* m_pctszIID;
    // Starts at 1 for the reference held by the creator.
    std::atomic<ULONG> m_cRef{1};
};

// Creates the service object for an id (null when the id is not a service).
I_YVOUnknown* CreateService(const CorePtr& core, const wchar_t* pctszIID);

// The root object: it declares its own QueryInterface in place of the base one, and adds plugin
// start and exit, commands, attributes and shutdown.
class C_YvoEngine final : public C_Service<I_YVOEngine> {
public:
    explicit C_YvoEngine(CorePtr core) : C_Service(std::move(core), YVO_IID_ENGINE) {}

    YVORESULT QueryInterface(const wchar_t* pctszIID, void** ppvObject) noexcept override;
    BOOL InitPlugin(I_YVOEventMgr* pEventMgr, void* pReserved) noexcept override;
    void ExitPlugin() noexcept override;
    YVORESULT SendCommand(const wchar_t* pctszCommandXml, int mode) noexcept override;
    YVORESULT SetAttributeStr(const wchar_t* pctszName, const wchar_t* pctszText) noexcept override;
    YVORESULT SetAttributeInt(const wchar_t* pctszName, int value) noexcept override;
    YVORESULT Shutdown(int reason, int flags) noexcept override;
    const wchar_t* GetAttributeStr(const wchar_t* pctszName) noexcept override;
    int GetAttributeInt(const wchar_t* pctszName, int defaultValue) noexcept override;

private:
    std::wstring m_lastAttribute;
};

class C_Contacts final : public C_Service<I_YVOContacts> {
public:
    explicit C_Contacts(CorePtr core) : C_Service(std::move(core), YVO_IID_ENGINE_CONTACTS) {}
    const wchar_t* GetUserName(const ContactRecord* pUser) noexcept override;
    const wchar_t* GetUserNameById(uint32_t userId) noexcept override;
    const ContactRecord* FindUser(uint32_t userId) noexcept override;
    YVORESULT Initialize(int mode) noexcept override;
};

// Its operations are defined in MsgMgr.cpp. The private DeleteMessages is not noexcept and takes
// the lock itself, so both public delete calls wrap it in try/catch.
class C_MsgMgr final : public C_Service<I_YVOMsgMgr> {
public:
    explicit C_MsgMgr(CorePtr core) : C_Service(std::move(core), YVO_IID_ENGINE_MSGMGR) {}
    uint32_t CountMessages(const MessageQuery* pQuery) noexcept override;
    int GetMessagePage(const MessageQuery* pQuery, PFN_MessageCallback pfn, void* pContext) noexcept override;
    int GetMessageById(uint64_t messageId, PFN_MessageCallback pfn, void* pContext) noexcept override;
    int GetBroadcasts(const MessageQuery* pQuery, PFN_BroadcastCallback pfn, void* pContext) noexcept override;
    int GetNotices(const MessageQuery* pQuery, PFN_NoticeCallback pfn, void* pContext) noexcept override;
    YVORESULT DeleteSessionMessages(uint64_t sessionId) noexcept override;
    YVORESULT DeleteMessagesBefore(uint64_t sessionId, uint32_t cutOff) noexcept override;
    int HasSmsRecord(uint64_t lastMessageId) noexcept override;
    int HasBroadcast(uint64_t id) noexcept override;
    int HasNotice(uint64_t id) noexcept override;
    int GetSessionMessageTexts(uint64_t sessionId, PFN_MessageTextCallback pfn, void* pContext) noexcept override;
    int GetSessionMessageIds(uint64_t sessionId, uint32_t cutOff, PFN_IdCallback pfn, void* pContext) noexcept override;

private:
    YVORESULT DeleteMessages(uint64_t sessionId, int64_t cutOff);
};

// Its operations are defined in SessionMgr.cpp. FindSessions and ListMembers lock for themselves,
// and the public methods that call them catch exceptions around them.
class C_SessionMgr final : public C_Service<I_YVOSessionMgr> {
public:
    explicit C_SessionMgr(CorePtr core) : C_Service(std::move(core), YVO_IID_ENGINE_SESSIONMGR) {}
    int GetSessionInfo(uint64_t sessionId, SessionInfo* pInfo) noexcept override;
    YVORESULT DeleteSession(uint64_t sessionId) noexcept override;
    int GetMultiSessions(const SessionQuery* pQuery, uint32_t otherKind, PFN_IdCallback pfn,
                         void* pContext) noexcept override;
    int GetSessions(const SessionQuery* pQuery, PFN_IdCallback pfn, void* pContext) noexcept override;
    int GetMembers(uint64_t sessionId, PFN_UserIdCallback pfn, void* pContext) noexcept override;
    int GetListMembers(uint64_t sessionId, PFN_UserIdCallback pfn, void* pContext) noexcept override;
    int GetSessionsBefore(uint32_t cutOff, PFN_IdCallback pfn, void* pContext) noexcept override;
    YVORESULT Flush() noexcept override;
    int GetUserInfo(uint32_t userId, UserInfo* pInfo) noexcept override;

private:
    int FindSessions(const SessionQuery* pQuery, uint32_t kind1, uint32_t kind2, PFN_IdCallback pfn, void* pContext);
    int ListMembers(uint64_t sessionId, bool currentOnly, PFN_UserIdCallback pfn, void* pContext);
};

class C_FileMgr final : public C_Service<I_YVOFileMgr> {
public:
    explicit C_FileMgr(CorePtr core) : C_Service(std::move(core), YVO_IID_ENGINE_FILEMGR) {}
    int CountFiles(const FileQuery* pQuery) noexcept override;
    int GetFilePage(const FileQuery* pQuery, PFN_FileCallback pfn, void* pContext) noexcept override;
};

class C_SmsMgr final : public C_Service<I_YVOSmsMgr> {
public:
    explicit C_SmsMgr(CorePtr core) : C_Service(std::move(core), YVO_IID_ENGINE_SMSMGR) {}
    int GetSmsMessages(const MessageQuery* pQuery, PFN_SmsMessageCallback pfn, void* pContext) noexcept override;
    int GetSmsConversations(const MessageQuery* pQuery, PFN_SmsConversationCallback pfn,
                            void* pContext) noexcept override;
    uint32_t CountSmsMessages(uint64_t peer, uint32_t isPhoneNumber) noexcept override;
};

class C_MsgReadMgr final : public C_Service<I_YVOMsgReadMgr> {
public:
    explicit C_MsgReadMgr(CorePtr core) : C_Service(std::move(core), YVO_IID_ENGINE_MSGREADMGR) {}
    YVORESULT DeleteReadStates(const uint64_t* pMessageIds, uint32_t count) noexcept override;
};

// ImportDatabase is defined in ImportMsg.cpp.
class C_ImportMsg final : public C_Service<I_YVOImportMsg> {
public:
    explicit C_ImportMsg(CorePtr core) : C_Service(std::move(core), YVO_IID_ENGINE_IMPORTMSG) {}
    int ImportDatabase(const wchar_t* pctszPath, int kind) noexcept override;
};

class C_Emoticon final : public C_Service<I_YVOEmoticon> {
public:
    explicit C_Emoticon(CorePtr core) : C_Service(std::move(core), YVO_IID_ENGINE_EMOTICON) {}
    const wchar_t* GetEmoticonPath(const wchar_t* pctszCode) noexcept override;
};

// Parses the collect command "<Cmd Id=208 ... >text</Cmd>" (attribute values
// bare or quoted). False when it is not a well-formed command.
struct CollectCommand {
    // Every numeric field defaults to 0 and text to empty, so fields that are not parsed keep
    // these values.
    uint32_t id = 0;
    uint32_t businessId = 0;
    uint32_t updateType = 0;
    uint32_t senderId = 0;
    uint64_t groupId = 0;
    uint32_t isGroup = 0;
    std::wstring text;
};
bool ParseCollectCommand(const wchar_t* pctszCommand, CollectCommand& command);

}  // namespace engine
