/*
 * Works out age cut-offs and issues the engine calls of the two delete commands. CutOff maps an
 * age option to a 32-bit engine time, with 0 meaning no limit and none meaning the time could not
 * be worked out, and DeleteWithCutOff calls its callback only when a cut-off exists.
 * DeleteAllRecords and DeleteSessionRecords then remove whole sessions for cut-off 0, or only
 * older data otherwise. PurgeReadStates lists message ids through the message manager, so
 * DeleteSessionsOfKind and DeleteSessionRecords run it before the messages are deleted.
 */
#include "viewer/DeleteCommands.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Enumeration callback: pContext must point to a std::vector<uint64_t>; it appends each id and
// returns 1 for every one.
int CollectId(uint64_t id, void* pContext) {
    static_cast<std::vector<uint64_t>*>(pContext)->push_back(id);
    return 1;
}

void DeleteSessionsOfKind(const ViewerServices& s, uint32_t kind) {
    SessionQuery query{};
    query.flags = kQueryNoTimeLimit;
    query.kind = kind;
    // Ids are collected first and deleted afterwards, so no session is deleted while the engine is
    // still enumerating.
    std::vector<uint64_t> ids;
    s.pSessionMgr->GetSessions(&query, CollectId, &ids);
    for (uint64_t id : ids) {
        (void)s.pSessionMgr->DeleteSession(id);
        PurgeReadStates(s, id, 0);
        (void)s.pMsgMgr->DeleteSessionMessages(id);
    }
}

bool IsSessionOfMenuKind(uint32_t sessionKind, int menuKind) {
    // One-to-one menus take single and special sessions, multi-person menus take group and
    // discussion sessions; any other menu kind matches nothing.
    if (menuKind == kKindSession) return sessionKind == kSessionKindSingle || sessionKind == kSessionKindSpecial;
    if (menuKind == kKindMultiSession) return sessionKind == kSessionKindGroup || sessionKind == kSessionKindDiscussion;
    return false;
}

}  // namespace

int DaysInMonth(int year, int month) {
    switch (month) {
    // Leap years are those divisible by 4 but not by 100, or divisible by 400. Any month outside
    // 1..12 falls to the default of 31.
    case 2: return ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11: return 30;
    default: return 31;
    }
}

time_t MonthsBefore(time_t now, int months) {
    tm local{};
    if (localtime_s(&local, &now) != 0) return -1;
    // Example: in month 2 with months = 3, month becomes -1; the loop adds 12 to give 11 and takes
    // one from the year, so month 11 of the previous year.
    int month = local.tm_mon + 1 - months;  // 1-based
    int year = local.tm_year + 1900;
    while (month < 1) {
        month += 12;
        --year;
    }
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    // Clamps the day: the 31st of month 3 minus one month gives the last day of month 2 instead of
    // letting mktime roll it into month 3.
    local.tm_mday = std::min(local.tm_mday, DaysInMonth(year, month));
    // -1 lets mktime decide daylight saving for the target day, so the time of day is kept across
    // a change of season.
    local.tm_isdst = -1;
    return mktime(&local);
}

namespace {

// A time the engine takes as a cut-off: after 1970-01-01 00:00:00 UTC and
// within 32 bits.
std::optional<uint32_t> EngineTime(time_t value) {
    // A non-positive value, mktime's -1 failure included, or one past UINT32_MAX gives none, so a
    // failed computation is never taken as cut-off 0.
    if (value <= 0 || value > static_cast<time_t>(UINT32_MAX)) return std::nullopt;
    return static_cast<uint32_t>(value);
}

}  // namespace

std::optional<uint32_t> CutOff(int option, time_t now) {
    switch (option) {
    // 0 is the "no cut-off" value, kept distinct from none.
    case kDeleteAll: return 0u;
    // 604800 is 7 × 86400 seconds, a plain seven days with no calendar adjustment.
    case kDeleteOlderThanWeek: return EngineTime(now - 604800);
    case kDeleteOlderThanMonth: return EngineTime(MonthsBefore(now, 1));
    case kDeleteOlderThanThreeMonths: return EngineTime(MonthsBefore(now, 3));
    case kDeleteOlderThanYear: {
        tm local{};
        if (localtime_s(&local, &now) != 0) return std::nullopt;
        local.tm_year -= 1;  // 29 February becomes 1 March: mktime normalises it
        local.tm_isdst = -1;
        return EngineTime(mktime(&local));
    }
    // An unknown option uses now itself as the cut-off.
    default: return EngineTime(now);
    }
}

std::optional<uint32_t> CutOff(int option) { return CutOff(option, time(nullptr)); }

bool DeleteWithCutOff(int option, time_t now, const std::function<void(uint32_t)>& remove) {
    const std::optional<uint32_t> cutOff = CutOff(option, now);
    if (!cutOff) return false;
    remove(*cutOff);
    return true;
}

void PurgeReadStates(const ViewerServices& s, uint64_t sessionId, uint32_t cutOff) {
    // Does nothing when either manager is missing.
    if (!s.pMsgMgr || !s.pMsgReadMgr) return;
    std::vector<uint64_t> ids;
    s.pMsgMgr->GetSessionMessageIds(sessionId, cutOff, CollectId, &ids);
    // An empty id list skips the engine call entirely.
    if (!ids.empty()) (void)s.pMsgReadMgr->DeleteReadStates(ids.data(), static_cast<uint32_t>(ids.size()));
}

void DeleteAllRecords(const ViewerServices& s, int menuKind, uint32_t cutOff) {
    if (!s.pSessionMgr || !s.pMsgMgr) return;
    // With a cut-off only sessions the engine lists as older than it are considered, and each
    // matching one is deleted whole.
    if (cutOff != 0) {
        std::vector<uint64_t> ids;
        s.pSessionMgr->GetSessionsBefore(cutOff, CollectId, &ids);
        for (uint64_t id : ids) {
            // The engine lists old sessions of every kind; only those of the
            // menu's kind are the user's choice.
            SessionInfo info{};
            // A session whose info cannot be read is skipped, not deleted.
            if (!s.pSessionMgr->GetSessionInfo(id, &info) || !IsSessionOfMenuKind(info.sessionKind, menuKind)) continue;
            (void)s.pSessionMgr->DeleteSession(id);
            (void)s.pMsgMgr->DeleteSessionMessages(id);
        }
        return;
    }
    // Without a cut-off the whole kind goes through DeleteSessionsOfKind; a menu kind other than
    // these two deletes nothing.
    if (menuKind == kKindSession) {
        DeleteSessionsOfKind(s, kSessionKindSingle);
    } else if (menuKind == kKindMultiSession) {
        DeleteSessionsOfKind(s, kSessionKindGroup);
        DeleteSessionsOfKind(s, kSessionKindDiscussion);
    }
}

void DeleteSessionRecords(const ViewerServices& s, uint64_t sessionId, uint32_t cutOff) {
    if (!s.pSessionMgr || !s.pMsgMgr) return;
    if (cutOff != 0) {
        // Read states go first, while GetSessionMessageIds can still list the messages older than
        // cutOff.
        PurgeReadStates(s, sessionId, cutOff);
        (void)s.pMsgMgr->DeleteMessagesBefore(sessionId, cutOff);
        return;
    }
    (void)s.pSessionMgr->DeleteSession(sessionId);
    PurgeReadStates(s, sessionId, 0);
    (void)s.pMsgMgr->DeleteSessionMessages(sessionId);
}
