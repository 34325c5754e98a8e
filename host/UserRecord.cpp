/*
 * Fills UserRecord structures, chiefly the single process-wide current one, with the given id, sex
 * code, time and names. The fillers and the name tails get rand() output, and the received-files
 * folder is left zero.
 */
#include "host/UserRecord.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>

namespace {

// rand() gives 0..32767; fillers spread that over their whole range.
uint32_t RandomFiller32() { return static_cast<uint32_t>(static_cast<double>(rand()) / 32767.0 * 4294967295.0); }

// Only 32768 distinct values come out of each filler. For example, rand() of 16384 gives 32768
// here.
uint16_t RandomFiller16() { return static_cast<uint16_t>(static_cast<double>(rand()) / 32767.0 * 65535.0); }

// Copies a name cut to the field; a shorter name is terminated and the rest
// of the field is pseudo-random.
void FillName(wchar_t (&field)[kUserNameUnits], const wchar_t* name) {
    const size_t length = name ? wcsnlen(name, kUserNameUnits) : 0;
    if (length) wmemcpy(field, name, length);
    // A name of 64 or more units fills the whole field and leaves no terminator.
    if (length == kUserNameUnits) return;
    field[length] = L'\0';
    // For example, "abc" takes units 0 to 2, the terminator sits at unit 3, and units 4 to 63 are
    // random.
    for (size_t i = length + 1; i < kUserNameUnits; ++i) field[i] = static_cast<wchar_t>(RandomFiller16());
}

}  // namespace

UserRecord& CurrentUserRecord() {
    static UserRecord s_currentUser{};
    return s_currentUser;
}

void FillUserRecord(UserRecord& record, unsigned long userId, unsigned short sexCode, const wchar_t* loginName,
                    const wchar_t* displayName, uint32_t time) {
    // Zeroing first leaves szRecvFolder empty.
    memset(&record, 0, sizeof(record));
    record.dwFiller1 = RandomFiller32();
    record.dwUserId = static_cast<uint32_t>(userId);
    record.wSexCode = sexCode;
    record.wFiller2 = RandomFiller16();
    record.dwTime = time;
    FillName(record.szLoginName, loginName);
    record.dwFiller3 = RandomFiller32();
    // An empty or null display name takes the login field byte for byte, random tail included.
    if (displayName && *displayName)
        FillName(record.szDisplayName, displayName);
    else
        memcpy(record.szDisplayName, record.szLoginName, sizeof(record.szDisplayName));
}

void SetCurrentUser(unsigned long userId, unsigned short sexCode, const wchar_t* loginName,
                    const wchar_t* displayName) {
    const uint32_t now = static_cast<uint32_t>(static_cast<unsigned long long>(time(nullptr)) & 0xFFFFFFFFull);
    FillUserRecord(CurrentUserRecord(), userId, sexCode, loginName, displayName, now);
}
