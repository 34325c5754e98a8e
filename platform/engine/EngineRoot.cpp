// The engine root "TRMO.YvoEngine", its factory export, the collect command,
// the contact service and the emoticon service.
#include <windows.h>

#include <cwctype>
#include <limits>

#include "platform/engine/Services.h"

namespace engine {

// Maps an interface id to a new service object sharing the given core. Each call builds a fresh
// object, so two requests for the same id yield two distinct services. The result is null both for
// an unknown id and when the nothrow allocation fails.
I_YVOUnknown* CreateService(const CorePtr& core, const wchar_t* pctszIID) {
    struct Entry {
        const wchar_t* iid;
        I_YVOUnknown* (*create)(const CorePtr&);
    };
    static const Entry kServices[] = {
        {YVO_IID_ENGINE_CONTACTS, [](const CorePtr& c) -> I_YVOUnknown* { return new (std::nothrow) C_Contacts(c); }},
        {YVO_IID_ENGINE_MSGMGR, [](const CorePtr& c) -> I_YVOUnknown* { return new (std::nothrow) C_MsgMgr(c); }},
        {YVO_IID_ENGINE_SESSIONMGR,
         [](const CorePtr& c) -> I_YVOUnknown* { return new (std::nothrow) C_SessionMgr(c); }},
        {YVO_IID_ENGINE_FILEMGR, [](const CorePtr& c) -> I_YVOUnknown* { return new (std::nothrow) C_FileMgr(c); }},
        {YVO_IID_ENGINE_SMSMGR, [](const CorePtr& c) -> I_YVOUnknown* { return new (std::nothrow) C_SmsMgr(c); }},
        {YVO_IID_ENGINE_MSGREADMGR,
         [](const CorePtr& c) -> I_YVOUnknown* { return new (std::nothrow) C_MsgReadMgr(c); }},
        {YVO_IID_ENGINE_IMPORTMSG, [](const CorePtr& c) -> I_YVOUnknown* { return new (std::nothrow) C_ImportMsg(c); }},
        {YVO_IID_ENGINE_EMOTICON, [](const CorePtr& c) -> I_YVOUnknown* { return new (std::nothrow) C_Emoticon(c); }},
    };
    // The comparison is exact and case-sensitive, and the first matching entry wins.
    for (const Entry& entry : kServices)
        if (std::wcscmp(entry.iid, pctszIID) == 0) return entry.create(core);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Root

YVORESULT C_YvoEngine::QueryInterface(const wchar_t* pctszIID, void** ppvObject) noexcept {
    // A null out-pointer is rejected before anything is written. The out value is cleared next so
    // that every later failure leaves it null.
    if (!ppvObject) return YVO_E_POINTER;
    *ppvObject = nullptr;
    if (!pctszIID) return YVO_E_INVALIDARG;
    // The engine's own id is answered by the base class. Any other id creates a new service object
    // on each request.
    if (std::wcscmp(pctszIID, YVO_IID_ENGINE) == 0) return C_Service::QueryInterface(pctszIID, ppvObject);
    // The function is noexcept, so an exception escaping it would terminate the process. Here one
    // is turned into a result code instead.
    try {
        I_YVOUnknown* pService = CreateService(m_core, pctszIID);
        if (!pService) return YVO_E_NOTIMPL;
        *ppvObject = pService;  // each service's only interface sits at the object's start
        return YVO_OK;
    } catch (...) {
        return YVO_E_NOTIMPL;
    }
}

// Nothing to prepare here: the databases open on the first Db() call.
BOOL C_YvoEngine::InitPlugin(I_YVOEventMgr*, void*) noexcept { return TRUE; }

// Errors while closing are swallowed, since no exception may leave this noexcept function.
void C_YvoEngine::ExitPlugin() noexcept {
    try {
        Core().CloseDatabases();
    } catch (...) {}
}

YVORESULT C_YvoEngine::SetAttributeStr(const wchar_t* pctszName, const wchar_t* pctszText) noexcept {
    if (!pctszName) return YVO_E_INVALIDARG;
    try {
        // A null text is passed on as an empty string rather than rejected.
        Core().SetAttribute(pctszName, pctszText ? pctszText : L"");
        return YVO_OK;
    } catch (...) {
        return YVO_E_INVALIDARG;
    }
}

YVORESULT C_YvoEngine::SetAttributeInt(const wchar_t* pctszName, int value) noexcept {
    if (!pctszName) return YVO_E_INVALIDARG;
    try {
        Core().SetAttribute(pctszName, value);
        return YVO_OK;
    } catch (...) {
        return YVO_E_INVALIDARG;
    }
}

// Both arguments are ignored. The result is OK even when closing threw.
YVORESULT C_YvoEngine::Shutdown(int, int) noexcept {
    try {
        Core().CloseDatabases();
    } catch (...) {}
    return YVO_OK;
}

// The returned pointer is into m_lastAttribute, so it stays valid only until the next call on this
// object. Callers must copy the text first.
const wchar_t* C_YvoEngine::GetAttributeStr(const wchar_t* pctszName) noexcept {
    try {
        // The key is write-only.
        bool secret = pctszName && std::wcscmp(pctszName, L"DatabaseKey") == 0;
        // A null name, the key, or a failed lookup all yield an empty string rather than null.
        m_lastAttribute = pctszName && !secret ? Core().AttributeStr(pctszName) : std::wstring();
    } catch (...) {
        m_lastAttribute.clear();
    }
    return m_lastAttribute.c_str();
}

int C_YvoEngine::GetAttributeInt(const wchar_t* pctszName, int defaultValue) noexcept {
    try {
        // A null name or a failure returns the caller's default.
        return pctszName ? Core().AttributeInt(pctszName, defaultValue) : defaultValue;
    } catch (...) {
        return defaultValue;
    }
}

// ---------------------------------------------------------------------------
// Collect command

namespace {

// Cap on a command's length: 1u << 20 = 1,048,576 characters. A longer command is rejected rather
// than cut short.
constexpr size_t kMaxCommandChars = 1u << 20;

// Strict decimal parser: only digits, with no sign or spaces, and at most 20 characters including
// leading zeros ("007" gives 7). Before each multiplication it checks result > (maxValue - digit)
// / 10, so it rejects any value above maxValue without overflow. For example, with maxValue
// 4294967295 the text "4294967296" reaches result 429496729 before its last digit 6, and
// (4294967295 - 6) / 10 = 429496728, so it fails. "4294967295" gives 429496729 and passes.
bool ParseUnsigned(const std::wstring& text, uint64_t maxValue, uint64_t& value) {
    if (text.empty() || text.size() > 20) return false;
    uint64_t result = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        uint64_t digit = static_cast<uint64_t>(c - L'0');
        if (result > (maxValue - digit) / 10) return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

}  // namespace

// Parses "<Cmd name=value ...>text</Cmd>". The text is everything between the first unquoted ">"
// and a trailing "</Cmd>", taken as it stands, with nothing unescaped. Fields whose attributes are
// absent keep whatever the caller's command held. Returns true only when an Id attribute was seen.
bool ParseCollectCommand(const wchar_t* pctszCommand, CollectCommand& command) {
    if (!pctszCommand) return false;
    // Reads at most one character past the cap, so an oversized command shows up as too long
    // without scanning all of it.
    std::wstring text(pctszCommand, wcsnlen(pctszCommand, kMaxCommandChars + 1));
    // Needs "<Cmd" followed by whitespace, so "<Cmdx" fails. A bare "<Cmd" fails the size check
    // before text[4] is read.
    if (text.size() > kMaxCommandChars || text.compare(0, 4, L"<Cmd") != 0 || text.size() < 5 ||
        !std::iswspace(text[4]))
        return false;
    // Header attributes up to the first ">" outside quotes.
    size_t pos = 4;
    bool seenId = false;
    // Each pass reads one attribute. The loop ends at ">" and fails if the text runs out first.
    for (;;) {
        while (pos < text.size() && std::iswspace(text[pos])) ++pos;
        if (pos >= text.size()) return false;
        if (text[pos] == L'>') {
            ++pos;
            break;
        }
        size_t nameStart = pos;
        while (pos < text.size() && text[pos] != L'=' && text[pos] != L'>' && !std::iswspace(text[pos])) ++pos;
        // The name must be non-empty and followed directly by "=", so "Id =5" or a bare name fails
        // the whole command.
        if (pos >= text.size() || text[pos] != L'=' || pos == nameStart) return false;
        std::wstring name = text.substr(nameStart, pos - nameStart);
        ++pos;
        std::wstring value;
        // A quoted value may hold spaces and ">" and ends at the next quote of the same kind.
        // Since there is no escape, it cannot contain that quote.
        if (pos < text.size() && (text[pos] == L'"' || text[pos] == L'\'')) {
            wchar_t quote = text[pos++];
            size_t close = text.find(quote, pos);
            if (close == std::wstring::npos) return false;
            value = text.substr(pos, close - pos);
            pos = close + 1;
        } else {
            size_t valueStart = pos;
            while (pos < text.size() && text[pos] != L'>' && !std::iswspace(text[pos])) ++pos;
            value = text.substr(valueStart, pos - valueStart);
        }
        uint64_t number = 0;
        const uint64_t max32 = std::numeric_limits<uint32_t>::max();
        // A repeated attribute overwrites the earlier one. A bad number in any known attribute
        // fails the whole command.
        if (name == L"Id") {
            if (!ParseUnsigned(value, max32, number)) return false;
            command.id = static_cast<uint32_t>(number);
            seenId = true;
        } else if (name == L"GroupId") {
            // GroupId is the only attribute allowed the full 64-bit range.
            if (!ParseUnsigned(value, std::numeric_limits<uint64_t>::max(), number)) return false;
            command.groupId = number;
        } else if (name == L"BusinessId" || name == L"CollectUpdateType" || name == L"SenderId" || name == L"IsGroup") {
            if (!ParseUnsigned(value, max32, number)) return false;
            uint32_t v = static_cast<uint32_t>(number);
            if (name == L"BusinessId")
                command.businessId = v;
            else if (name == L"CollectUpdateType")
                command.updateType = v;
            else if (name == L"SenderId")
                command.senderId = v;
            else
                command.isGroup = v;
        }
        // Other attributes are tolerated and ignored.
    }
    static const wchar_t kEnd[] = L"</Cmd>";
    // Trailing whitespace after the closing tag is trimmed. For example, "<Cmd Id=5>hi</Cmd> " has
    // pos 10 and end 18, and the tag sits at 12 to 17, so the text is substr(10, 2) = "hi".
    size_t end = text.size();
    while (end > pos && std::iswspace(text[end - 1])) --end;
    // An empty body, as in "<Cmd Id=1></Cmd>", leaves end - pos exactly 6 and an empty text.
    if (end - pos < 6 || text.compare(end - 6, 6, kEnd) != 0) return false;
    command.text = text.substr(pos, end - 6 - pos);
    return seenId;
}

// The second argument is ignored. An accepted command becomes one row of t_collect, stamped with
// the current time in seconds.
YVORESULT C_YvoEngine::SendCommand(const wchar_t* pctszCommandXml, int) noexcept {
    try {
        CollectCommand command;
        if (!ParseCollectCommand(pctszCommandXml, command)) {
            ENGINE_TRACE(Core(), L"Malformed command ignored");
            return YVO_E_INVALIDARG;
        }
        // Commands that parse but carry any other id are reported as not implemented.
        if (command.id != 208) return YVO_E_NOTIMPL;
        // The guard is declared first, so the transaction and statement are destroyed while the
        // lock is still held.
        std::lock_guard<std::recursive_mutex> guard(Core().Lock());
        sqlite3* pDb = Core().Db();
        if (!pDb) return YVO_E_NOTIMPL;
        // Every early return below destroys the transaction without Commit(), rolling the insert
        // back. The statement is declared later, so it goes back to the cache before that happens.
        C_Transaction transaction(Core(), pDb);
        C_CachedStatement stmt(Core(),
                               "INSERT INTO t_collect(business_id, update_type, sender, group_id, is_group, content, "
                               "time) VALUES(:business, :update, :sender, :group, :isgroup, :content, :time);");
        if (!stmt.Ok()) return YVO_E_NOTIMPL;
        stmt.Bind(":business", command.businessId);
        stmt.Bind(":update", command.updateType);
        stmt.Bind(":sender", command.senderId);
        // The unsigned group id is stored as its signed 64-bit pattern, so values above 2^63 - 1
        // read back negative.
        stmt.Bind(":group", static_cast<int64_t>(command.groupId));
        stmt.Bind(":isgroup", command.isGroup);
        stmt.Bind(":content", command.text);
        stmt.Bind(":time", static_cast<int64_t>(time(nullptr)));
        if (stmt.Step() != SQLITE_DONE) return YVO_E_INVALIDARG;
        return transaction.Commit() ? YVO_OK : YVO_E_INVALIDARG;
    } catch (...) {
        return YVO_E_INVALIDARG;
    }
}

// ---------------------------------------------------------------------------
// Contacts

const wchar_t* C_Contacts::GetUserName(const ContactRecord* pUser) noexcept { return pUser ? pUser->name : L""; }

// Unknown ids give an empty string, never null. The name points into the core's cached record.
const wchar_t* C_Contacts::GetUserNameById(uint32_t userId) noexcept {
    const ContactRecord* pUser = FindUser(userId);
    return pUser ? pUser->name : L"";
}

const ContactRecord* C_Contacts::FindUser(uint32_t userId) noexcept {
    // The contact comes from the core's contact cache, with null as the fallback result.
    return Locked<const ContactRecord*>(nullptr, [&]() -> const ContactRecord* { return Core().FindContact(userId); });
}

YVORESULT C_Contacts::Initialize(int) noexcept {
    // Succeeds only when the core's connection can be opened. The argument is ignored.
    return Locked<YVORESULT>(YVO_E_NOTIMPL, [&]() -> YVORESULT { return Core().Db() ? YVO_OK : YVO_E_NOTIMPL; });
}

// No emoticon paths are provided; every name yields an empty string.
const wchar_t* C_Emoticon::GetEmoticonPath(const wchar_t*) noexcept { return L""; }

}  // namespace engine

// Only the engine id is accepted. Each successful call makes a new core, so engines created
// separately share no attributes, databases or caches.
extern "C" __declspec(dllexport) YVORESULT YvoCreateInterface(const wchar_t* pctszIID, void** ppvObject) {
    if (!ppvObject) return YVO_E_POINTER;
    *ppvObject = nullptr;
    if (!pctszIID) return YVO_E_INVALIDARG;
    if (std::wcscmp(pctszIID, YVO_IID_ENGINE) != 0) return YVO_E_NOTIMPL;
    try {
        auto core = std::make_shared<engine::C_EngineCore>();
        auto* pEngine = new engine::C_YvoEngine(core);
        *ppvObject = static_cast<I_YVOEngine*>(pEngine);
        return YVO_OK;
    } catch (...) {
        return static_cast<YVORESULT>(0x8007000E);
    }
}
