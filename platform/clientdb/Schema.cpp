// Tables and indexes of the client's three databases.
#include "platform/clientdb/ClientDb.h"

namespace clientdb {
namespace {

// msg.db. Times are seconds since 1970 (UTC). Session ids and message ids are
// 64-bit; user ids 32-bit. `msg` holds the message XML (a `MsgUI` fragment,
// UTF-8); `content` its plain text, which the content filter searches.
const char kMessageTables[] = R"SQL(
CREATE TABLE IF NOT EXISTS t_session(
  sid_ INTEGER PRIMARY KEY,
  kind INTEGER NOT NULL DEFAULT 0,          -- 0 one-to-one, 3 group, 4 discussion, 6 service one-to-one
  peer_id INTEGER NOT NULL DEFAULT 0,       -- one-to-one: the other user
  creator INTEGER NOT NULL DEFAULT 0,
  flags INTEGER NOT NULL DEFAULT 0,         -- 0x80000: the user has left
  title TEXT NOT NULL DEFAULT '',
  custom_title TEXT NOT NULL DEFAULT '',
  start_time INTEGER NOT NULL DEFAULT 0,
  last_time INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS t_session_member(
  sid_ INTEGER NOT NULL,
  uid INTEGER NOT NULL,
  seq INTEGER NOT NULL DEFAULT 0,           -- list order
  left_ INTEGER NOT NULL DEFAULT 0,         -- 1: no longer a member
  PRIMARY KEY(sid_, uid)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS t_session_records(
  msgid_ INTEGER PRIMARY KEY,
  sid_ INTEGER NOT NULL,
  sender INTEGER NOT NULL DEFAULT 0,
  time INTEGER NOT NULL DEFAULT 0,
  type INTEGER NOT NULL DEFAULT 0,          -- 0 text, 1 file, 2 picture, 3 failed
  msg TEXT NOT NULL DEFAULT '',
  content TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS t_msg_read(
  msgid_ INTEGER PRIMARY KEY,
  sid_ INTEGER NOT NULL,
  read_time INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS t_file(
  fid_ INTEGER PRIMARY KEY,
  msgid_ INTEGER NOT NULL,
  sid_ INTEGER NOT NULL,
  direction INTEGER NOT NULL,               -- 0 received, 1 sent
  peer_id INTEGER NOT NULL DEFAULT 0,
  name TEXT NOT NULL DEFAULT '',
  path TEXT NOT NULL DEFAULT '',
  size INTEGER NOT NULL DEFAULT 0,
  time INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS t_sms_records(
  msgid_ INTEGER PRIMARY KEY,
  peer INTEGER NOT NULL,                    -- a user id or a phone number
  is_phone INTEGER NOT NULL DEFAULT 0,
  direction INTEGER NOT NULL DEFAULT 0,
  time INTEGER NOT NULL DEFAULT 0,
  msg TEXT NOT NULL DEFAULT '',
  content TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS t_broadcast(
  bid_ INTEGER PRIMARY KEY,
  time INTEGER NOT NULL DEFAULT 0,
  title TEXT NOT NULL DEFAULT '',
  sender TEXT NOT NULL DEFAULT '',
  body TEXT NOT NULL DEFAULT '',            -- MsgUI with a BroMsg body
  deleted INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS t_notice(
  nid_ INTEGER PRIMARY KEY,
  time INTEGER NOT NULL DEFAULT 0,
  title TEXT NOT NULL DEFAULT '',
  body TEXT NOT NULL DEFAULT '',            -- MsgUI with an AlertMsg body
  deleted INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS t_collect(
  cid_ INTEGER PRIMARY KEY AUTOINCREMENT,
  business_id INTEGER NOT NULL DEFAULT 0,
  update_type INTEGER NOT NULL DEFAULT 0,
  sender INTEGER NOT NULL DEFAULT 0,
  group_id INTEGER NOT NULL DEFAULT 0,
  is_group INTEGER NOT NULL DEFAULT 0,
  content TEXT NOT NULL DEFAULT '',
  time INTEGER NOT NULL DEFAULT 0);
)SQL";

// Each index leads with the columns a lookup fixes and ends with the one it orders by:
// idx_records_session_time lets one sid_'s messages be read in time order with msgid_ breaking
// ties, and idx_sms_peer_time does the same per peer and is_phone. idx_file_message and
// idx_file_session find a message's or a session's files without scanning t_file. Index names
// share the schema's namespace with tables, so a new index needs a name not used by any table or
// index.
const char kMessageIndexes[] = R"SQL(
CREATE INDEX IF NOT EXISTS idx_session_kind_last ON t_session(kind, last_time);
CREATE INDEX IF NOT EXISTS idx_session_last ON t_session(last_time);
CREATE INDEX IF NOT EXISTS idx_records_session_time ON t_session_records(sid_, time, msgid_);
CREATE INDEX IF NOT EXISTS idx_read_session ON t_msg_read(sid_);
CREATE INDEX IF NOT EXISTS idx_file_direction_time ON t_file(direction, time);
CREATE INDEX IF NOT EXISTS idx_file_message ON t_file(msgid_);
CREATE INDEX IF NOT EXISTS idx_file_session ON t_file(sid_);
CREATE INDEX IF NOT EXISTS idx_sms_peer_time ON t_sms_records(peer, is_phone, time, msgid_);
CREATE INDEX IF NOT EXISTS idx_sms_time ON t_sms_records(time);
CREATE INDEX IF NOT EXISTS idx_broadcast_time ON t_broadcast(time);
CREATE INDEX IF NOT EXISTS idx_notice_time ON t_notice(time);
)SQL";

// Contacts.db: the employees the client shows. The backup fills it from the
// cache with REPLACE, so eid_ is the key.
const char kContactsTables[] = R"SQL(
CREATE TABLE IF NOT EXISTS t_emp(
  eid_ INTEGER PRIMARY KEY,
  ucode TEXT NOT NULL DEFAULT '',
  name TEXT NOT NULL DEFAULT '',
  ename TEXT NOT NULL DEFAULT '',
  pinyin TEXT NOT NULL DEFAULT '',
  sex INTEGER NOT NULL DEFAULT 0);
)SQL";

// Lookups by eid_ already use the primary key; this index serves matches on ucode. Statements here
// must keep the exact phrase "IF NOT EXISTS ", because AttachAux inserts the attached schema's
// name after each occurrence of it; a statement without it would land in the main schema.
const char kContactsIndexes[] = R"SQL(
CREATE INDEX IF NOT EXISTS idx_emp_ucode ON t_emp(ucode);
)SQL";

// Cache.db: users downloaded from the directory, own enterprise (_a) and
// others (_b).
const char kCacheTables[] = R"SQL(
CREATE TABLE IF NOT EXISTS t_enterpriseuser_a(
  id INTEGER PRIMARY KEY,
  usercode TEXT NOT NULL DEFAULT '',
  realName TEXT NOT NULL DEFAULT '',
  enName TEXT NOT NULL DEFAULT '',
  basePinyin TEXT NOT NULL DEFAULT '',
  sex INTEGER NOT NULL DEFAULT 0,
  deptId INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS t_enterpriseuser_b(
  id INTEGER PRIMARY KEY,
  usercode TEXT NOT NULL DEFAULT '',
  realName TEXT NOT NULL DEFAULT '',
  enName TEXT NOT NULL DEFAULT '',
  basePinyin TEXT NOT NULL DEFAULT '',
  sex INTEGER NOT NULL DEFAULT 0,
  deptId INTEGER NOT NULL DEFAULT 0);
)SQL";

// Cache.db has no indexes. AttachAux joins this text after the tables, so nothing is added for the
// cache.
const char kCacheIndexes[] = "";

}  // namespace

// Each enumerator has its own case; the fallback is reached only by a value cast into DbKind
// outside the three, and then yields no statements. The message text is run on the main connection
// unchanged, while contacts and cache text is rewritten by AttachAux to name the attached schema,
// so the two kinds of string follow different rules: only the attached ones depend on the "IF NOT
// EXISTS " phrase.
const char* TablesSql(DbKind kind) {
    switch (kind) {
    case DbKind::Messages: return kMessageTables;
    case DbKind::Contacts: return kContactsTables;
    case DbKind::Cache: return kCacheTables;
    }
    return "";
}

// Mirrors TablesSql so a caller can run tables first and indexes later, or, as AttachAux does,
// concatenate both and run them in one go; running either twice does no harm because every
// statement is conditional.
const char* IndexesSql(DbKind kind) {
    switch (kind) {
    case DbKind::Messages: return kMessageIndexes;
    case DbKind::Contacts: return kContactsIndexes;
    case DbKind::Cache: return kCacheIndexes;
    }
    return "";
}

}  // namespace clientdb
