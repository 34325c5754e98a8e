#pragma once
// Deleting chat records: the cut-off of an age option and the engine calls of
// the viewer's two delete commands. The engine applies each call in its own
// transaction; the commands only choose what to delete.
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>

#include "viewer/RecordPages.h"

// Age options of the delete window.
enum DeleteAge : int {
    kDeleteAll = 0,
    kDeleteOlderThanWeek = 1,
    kDeleteOlderThanMonth = 2,
    kDeleteOlderThanThreeMonths = 3,
    kDeleteOlderThanYear = 4,
};

// Days of a month (1..12) of a year, leap years included.
int DaysInMonth(int year, int month);
// The local time `months` months before `now` with the same time of day; the
// day is reduced to the last day of the target month when it is larger.
// -1 when the local time cannot be worked out.
time_t MonthsBefore(time_t now, int months);
// Cut-off of an age option at `now`: 0 = no cut-off (everything in scope).
// None when the option asks for an age but its cut-off cannot be worked out
// or does not fit the engine's 32-bit times: taken as 0 it would delete
// everything in scope, as 0xFFFFFFFF everything older than that.
std::optional<uint32_t> CutOff(int option, time_t now);
std::optional<uint32_t> CutOff(int option);
// The confirmed delete of an age option at `now`: `remove` with its cut-off.
// False, with nothing removed, when the option has no cut-off (see CutOff).
bool DeleteWithCutOff(int option, time_t now, const std::function<void(uint32_t cutOff)>& remove);

// Read states of the session's messages older than cutOff (all for 0).
void PurgeReadStates(const ViewerServices& services, uint64_t sessionId, uint32_t cutOff);
// Delete-all command of an option's menu: menuKind 0 one-to-one, 1 multi-person.
void DeleteAllRecords(const ViewerServices& services, int menuKind, uint32_t cutOff);
// Delete-session command: the whole session for cutOff 0, else its messages older than cutOff.
void DeleteSessionRecords(const ViewerServices& services, uint64_t sessionId, uint32_t cutOff);
