#pragma once
// The backup history in the settings file: per user id, the UserRecord of the
// last backup made in this tool, enciphered under "Tovel/History/Item[n]":
//   <Item id="1001" ts="1700000000">1600 lowercase hex digits</Item>
// The record's key is derived from the item's id and ts, so an item whose
// attributes were edited no longer deciphers into a matching record.
#include <array>
#include <cstdint>
#include <vector>

#include "host/UserRecord.h"

using RecordKey = std::array<uint8_t, 8>;

// The 8-byte key of one history item (every byte below 128).
RecordKey MakeRecordKey(uint32_t id, uint32_t ts);

// Reads every valid item, sorted by id with one record per id. True when the
// list is non-empty afterwards; the list is cleared first.
bool LoadHistory(std::vector<UserRecord>& list);

// Replaces the item of the record's id (or appends one) and rewrites the
// history. False when the settings file cannot be opened or written, or the
// record has no id or time (such an item would end every later read).
bool SaveHistory(const UserRecord& record);
