#pragma once
// The signed-in user's record: filled once at sign-in, and, enciphered, the
// entry of the backup history. Its 796 bytes are stored as they are, so the
// layout below is a file format: little-endian, no gaps.
#include <cstddef>
#include <cstdint>

constexpr size_t kUserNameUnits = 64;
constexpr size_t kUserFolderUnits = 260;

struct UserRecord {
    uint32_t dwFiller1;                      // pseudo-random
    uint32_t dwUserId;                       // 0 before sign-in
    uint16_t wSexCode;                       // as received from the login page
    uint16_t wFiller2;                       // pseudo-random
    uint32_t dwTime;                         // sign-in time, seconds since 1970 UTC, low 32 bits
    wchar_t szLoginName[kUserNameUnits];     // cut to 64 units; pseudo-random units after the terminator
    uint32_t dwFiller3;                      // pseudo-random
    wchar_t szDisplayName[kUserNameUnits];   // like the login name; a copy of that field when none is given
    wchar_t szRecvFolder[kUserFolderUnits];  // received-files folder, set after a confirmed backup
};

static_assert(sizeof(wchar_t) == 2, "the record holds UTF-16 units");
static_assert(sizeof(UserRecord) == 796, "UserRecord is a stored format");
static_assert(offsetof(UserRecord, dwFiller1) == 0, "layout");
static_assert(offsetof(UserRecord, dwUserId) == 4, "layout");
static_assert(offsetof(UserRecord, wSexCode) == 8, "layout");
static_assert(offsetof(UserRecord, wFiller2) == 10, "layout");
static_assert(offsetof(UserRecord, dwTime) == 12, "layout");
static_assert(offsetof(UserRecord, szLoginName) == 16, "layout");
static_assert(offsetof(UserRecord, dwFiller3) == 144, "layout");
static_assert(offsetof(UserRecord, szDisplayName) == 148, "layout");
static_assert(offsetof(UserRecord, szRecvFolder) == 276, "layout");

// The process-wide current user's record (all zero before sign-in). UI thread only.
UserRecord& CurrentUserRecord();

// Fills the current record at sign-in: ids, the current time, both names and
// fresh pseudo-random fillers from rand(); the received-files folder is emptied.
void SetCurrentUser(unsigned long userId, unsigned short sexCode, const wchar_t* loginName, const wchar_t* displayName);

// Fills `record` the same way (the current record uses this).
void FillUserRecord(UserRecord& record, unsigned long userId, unsigned short sexCode, const wchar_t* loginName,
                    const wchar_t* displayName, uint32_t time);
