// Demo data generator: users, sessions, messages, files, mobile messages,
// broadcasts and notices of one client user.
#include "demo/DemoData.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <set>
#include <vector>

#include "base/Convert.h"
#include "base/Handles.h"
#include "platform/clientdb/ClientDb.h"

namespace demo {
namespace {

using clientdb::C_Database;
using clientdb::C_Statement;
using clientdb::DbKind;

// Small deterministic generator (the standard distributions differ between
// libraries; this one does not).
class C_Random {
public:
    // The seed is scrambled once, so nearby seeds such as 1 and 2 start from unrelated states;
    // equal seeds give the same sequence, which makes every generated data set repeatable.
    explicit C_Random(uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
    uint64_t Next() {
        // Each call advances the state by a fixed odd step and returns a mixed copy of it, built
        // from xor-shifts and multiplications that wrap modulo 2^64.
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Takes the remainder, so the result lies in [0, n), and Below(0) yields 0 instead of dividing
    // by zero.
    uint32_t Below(uint32_t n) { return n ? static_cast<uint32_t>(Next() % n) : 0; }
    // Chance(35) succeeds when Below(100) falls in 0..34, that is 35 of 100 possible values.
    bool Chance(uint32_t percent) { return Below(100) < percent; }
    template <class T, size_t N>
    const T& Pick(const T (&items)[N]) {
        // N comes from the array type, so a table can grow without changing any caller.
        return items[Below(N)];
    }

private:
    uint64_t m_state;
};

// The surname and given-name tables pair index by index with their pinyin tables, so one index
// drawn per table keeps name and pinyin consistent; MakeUsers draws below 20 and 26 to match their
// lengths.
const char* const kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周",
                                 "徐", "孙", "马", "朱", "胡", "郭", "何", "高", "林", "罗"};
const char* const kSurnamePinyin[] = {"wang", "li",  "zhang", "liu", "chen", "yang", "huang", "zhao", "wu",  "zhou",
                                      "xu",   "sun", "ma",    "zhu", "hu",   "guo",  "he",    "gao",  "lin", "luo"};
const char* const kGiven[] = {"伟", "芳", "娜", "敏", "静",   "丽", "强", "磊", "军",   "洋",   "勇",   "艳",   "杰",
                              "娟", "涛", "明", "超", "秀英", "霞", "平", "刚", "建国", "晓东", "子轩", "欣怡", "浩然"};
const char* const kGivenPinyin[] = {"wei",     "fang",     "na",     "min",     "jing",  "li",   "qiang",
                                    "lei",     "jun",      "yang",   "yong",    "yan",   "jie",  "juan",
                                    "tao",     "ming",     "chao",   "xiuying", "xia",   "ping", "gang",
                                    "jianguo", "xiaodong", "zixuan", "xinyi",   "haoran"};
// Some colleagues go by Latin names, one with an apostrophe.
const char* const kLatinNames[] = {"Alice Wang", "Bob Li", "Chris O'Neil", "Daisy 陈", "Eric Zhang"};

// The phrases contain markup characters, both quotes, emoji and a URL with a query string, so
// every writer embedding them in XML passes them through AppendEscaped.
const char* const kPhrases[] = {
    "你好，今天的会议改到下午三点。",
    "收到，我马上处理。",
    "请把季度报告发我一份，谢谢！",
    "OK, let's sync up tomorrow morning.",
    "这个 bug 已经修复了，请再测试一下 build 1024。",
    "周五团建地点：西湖边的农家乐 🚣",
    "合同第 3 条 & 第 5 条需要法务确认 <紧急>",
    "He said \"ship it\" — 我们今晚发布吗？",
    "报销单已提交，金额 ¥1,280.50",
    "Meeting notes: 1) 预算 2) 人员 3) 进度",
    "好的 👍",
    "这周末加班吗？",
    "请查收附件中的设计稿 v2，有问题随时沟通。",
    "客户反馈：界面很好用，就是加载有点慢。",
    "明天 9:30 在 3 楼会议室见 😀",
    "Don't forget the 'deadline' is Friday.",
    "谢谢大家的辛苦付出！🎉",
    "服务器 CPU 使用率 95%，需要扩容。",
    "新版本的下载地址：http://intranet/download?ver=2.3&os=win",
    "午饭一起吗？楼下新开了一家面馆。",
};

// Names with spaces, full-width brackets or no extension, picked repeatedly, give
// WriteFileMessages the name clashes it resolves.
const char* const kFileNames[] = {
    "季度报告 2024.docx", "会议纪要.txt",   "design draft v2.pdf", "photo 01.jpg",      "数据（最终）.xlsx", "readme",
    "预算表.xls",         "演示 文稿.pptx", "合同_扫描件.pdf",     "log 2024-05-01.zip"};

const char* const kGroupTitles[] = {"项目组",   "产品讨论", "技术委员会",  "周末羽毛球",
                                    "新人培训", "市场部",   "Release 小组"};

const char* const kBroadcastTitles[] = {"关于春节放假安排的通知", "办公网络维护公告", "年度体检安排",
                                        "信息安全培训通知",       "食堂菜单调整",     "Quarterly all-hands meeting"};
const char* const kNoticeTexts[] = {"您有一条新的审批待处理", "密码将在 7 天后过期", "日程提醒：项目评审会",
                                    "您的请假申请已通过", "系统将于今晚 23:00 升级"};

// Ids place a user: colleagues start at 20001, partners at 500001 and service accounts at 800001;
// sex is 0 or 1 here.
struct User {
    uint32_t id;
    std::string name, code, pinyin, ename;
    int sex;
    bool inContacts;  // in t_emp (else only in the cache)
    int cacheTable;   // 0 none, 1 _a, 2 _b
};

struct Session {
    uint64_t sid;
    // kind is 0 for one-to-one, 6 for service, 3 for group and 4 for discussion; one-to-one and
    // service sids stay below 2^32, the others lie above it.
    int kind;
    // peer is set only for one-to-one and service sessions, creator only for groups and
    // discussions.
    uint32_t peer = 0;
    uint32_t creator = 0;
    uint32_t flags = 0;
    std::string title, customTitle;
    std::vector<uint32_t> members;  // own user included
    std::set<uint32_t> leftMembers;
    // Planned count from MakeSessions; WriteFileMessages adds one for each file message it places
    // here.
    uint32_t messages = 0;
    // Actual first and last message times, zero until messages are written.
    uint32_t startTime = 0, lastTime = 0;
    // The window in which message times are drawn; spanEnd never passes m_end.
    uint32_t spanStart = 0, spanEnd = 0;
};

// Replaces the five XML special characters with entities, so text can stand in element content and
// in attributes quoted with either quote; other bytes, UTF-8 sequences included, pass unchanged.
void AppendEscaped(std::string& out, const std::string& text) {
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
}

// Leaves the MsgUI element open; callers append the body and the closing tag. A sender with empty
// name and code yields empty attributes, which is how unknown users appear.
std::string MsgHead(const User& sender, uint32_t time) {
    std::string xml = "<MsgUI SenderId=\"" + std::to_string(sender.id) + "\" SenderName=\"";
    AppendEscaped(xml, sender.name);
    xml += "\" UserCode=\"";
    AppendEscaped(xml, sender.code);
    xml += "\" SendTime=\"" + std::to_string(time) + "\">";
    return xml;
}

bool MakeFolders(const std::wstring& folder) {
    // Creates every missing level of a folder path ending with "\".
    for (size_t pos = folder.find(L'\\', 3); pos != std::wstring::npos; pos = folder.find(L'\\', pos + 1)) {
        std::wstring part = folder.substr(0, pos);
        // An existing level counts as success; any other error ends the walk, keeping the levels
        // already made.
        if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return true;
}

bool WriteWholeFile(const std::wstring& path, const std::string& bytes) {
    // CREATE_ALWAYS truncates an existing file and share mode 0 keeps other openers out while
    // writing; a short write counts as failure just like an error.
    tovel::UniqueFile file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    DWORD written = 0;
    return WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

// Opens a fresh database file beside the target for bulk writing.
bool OpenFresh(C_Database& db, const std::wstring& tempPath, const std::string& key, DbKind kind) {
    // A leftover temporary file from an earlier failed run is deleted, so tables and rows start
    // from nothing.
    DeleteFileW(tempPath.c_str());
    // Journaling and syncing are off because the file is only a temporary copy that Run moves into
    // place after everything succeeded. The transaction opened last is committed in Finish, so all
    // inserts in between form one transaction.
    return db.Open(tempPath, key, true, false) && db.Exec("PRAGMA page_size=8192;") &&
           db.Exec("PRAGMA journal_mode=OFF;") && db.Exec("PRAGMA synchronous=OFF;") &&
           db.Exec("PRAGMA cache_size=-262144;") && db.Exec("PRAGMA temp_store=MEMORY;") &&
           db.Exec(clientdb::TablesSql(kind)) && db.Exec("BEGIN;");
}

// Indexes are created only after COMMIT, once all rows are in, so the bulk inserts do not maintain
// them row by row.
bool Finish(C_Database& db, DbKind kind) {
    // A sampled ANALYZE is enough for the planner and much quicker on a million rows.
    return db.Exec("COMMIT;") && db.Exec(clientdb::IndexesSql(kind)) && db.Exec("PRAGMA analysis_limit=1000;") &&
           db.Exec("ANALYZE;");
}

class C_Generator {
public:
    // Options and summary are held by reference and must outlive the generator; the random stream
    // is seeded from options.seed, so equal options reproduce equal data.
    C_Generator(const DemoOptions& options, DemoSummary& summary)
        : m_options(options), m_summary(summary), m_random(options.seed) {}

    bool Run(std::wstring& error);

private:
    void MakeUsers();
    void MakeSessions();
    bool WriteContacts(std::wstring& error);
    bool WriteCache(std::wstring& error);
    bool WriteMessages(std::wstring& error);
    bool WriteFileMessages(C_Database& db, C_Statement& insertRecord, std::wstring& error);
    bool WriteSms(C_Database& db, std::wstring& error);
    bool WriteBroadcastsAndNotices(C_Database& db, std::wstring& error);
    bool WriteAppConfig(std::wstring& error);
    const User& UserById(uint32_t id) const;

    const DemoOptions& m_options;
    DemoSummary& m_summary;
    C_Random m_random;
    // The key used for all three databases, chosen in Run.
    std::string m_key;
    // End of the generated time range in seconds, as time() returns it; every timestamp is derived
    // backwards from it.
    uint32_t m_end = 0;
    // Per-user folders built in Run, each ending with a backslash.
    std::wstring m_userFolder, m_userFiles, m_recvFiles;
    std::vector<User> m_users;  // [0] is the signed-in user
    // Maps a user id to its index in m_users; it is filled only at the end of MakeUsers, so
    // UserById is useless before that.
    std::map<uint32_t, size_t> m_userIndex;
    std::vector<Session> m_sessions;
    // Shared by WriteMessages and WriteFileMessages, so ids in t_session_records do not repeat
    // across the two; SMS rows use their own range.
    uint64_t m_nextMessageId = 10000000000ull;
};

const User& C_Generator::UserById(uint32_t id) const {
    // Ids in no user table, such as the peers from 900001 up, get this static user with id 0;
    // callers test id and then build a nameless user carrying the real id.
    static const User kUnknown{0, "", "", "", "", 0, false, 0};
    auto it = m_userIndex.find(id);
    return it == m_userIndex.end() ? kUnknown : m_users[it->second];
}

void C_Generator::MakeUsers() {
    // The signed-in user reuses the login name as code, pinyin and English name, and goes into the
    // contacts and the first cache table.
    User own{m_options.userId,
             tovel::ToUtf8(m_options.displayName),
             tovel::ToUtf8(m_options.loginName),
             tovel::ToUtf8(m_options.loginName),
             tovel::ToUtf8(m_options.loginName),
             1,
             true,
             1};
    m_users.push_back(own);
    // At least 60 colleagues, or twice the session count when larger; e.g. 100 sessions give 200
    // colleagues with ids 20001 to 20200.
    uint32_t colleagues = std::max<uint32_t>(60, m_options.sessions * 2);
    for (uint32_t i = 0; i < colleagues; ++i) {
        User user;
        user.id = 20001 + i;
        // A colleague whose id equals the own id is dropped, leaving one fewer; MakeSessions
        // derives the colleague count from the size of m_users, so this is accounted for.
        if (user.id == m_options.userId) continue;
        // Every 17th colleague from i = 5 (5, 22, 39, ...) takes a Latin name, which also serves
        // as pinyin.
        if (i % 17 == 5) {
            user.name = m_random.Pick(kLatinNames);
            user.pinyin = user.name;
        } else {
            // One index per table keeps name and pinyin paired; e.g. s = 0, g = 0 gives
            // kSurnames[0] + kGiven[0] with pinyin "wangwei".
            uint32_t s = m_random.Below(20), g = m_random.Below(26);
            user.name = std::string(kSurnames[s]) + kGiven[g];
            user.pinyin = std::string(kSurnamePinyin[s]) + kGivenPinyin[g];
        }
        user.code = "u" + std::to_string(user.id);
        user.ename = user.pinyin;
        user.sex = static_cast<int>(m_random.Below(2));
        user.inContacts = i % 7 != 3;  // some colleagues are known only from the directory cache
        user.cacheTable = 1;
        m_users.push_back(user);
    }
    // Users of a partner enterprise: only in the cache's second table.
    for (uint32_t i = 0; i < 10; ++i)
        m_users.push_back(User{500001 + i, std::string("合作方") + kSurnames[i] + "经理",
                               "p" + std::to_string(500001 + i), "partner", "partner", 0, false, 2});
    // Service accounts of the "(S)" sessions.
    m_users.push_back(User{800001, "系统助手", "assistant", "xitongzhushou", "Assistant", 0, true, 0});
    m_users.push_back(User{800002, "审批中心", "approval", "shenpizhongxin", "Approvals", 0, true, 0});
    // The index is built once all users exist; e.g. 60 colleagues give 60 + 1 own + 10 partners +
    // 2 services = 73 users.
    for (size_t i = 0; i < m_users.size(); ++i) m_userIndex[m_users[i].id] = i;
    m_summary.users = static_cast<uint32_t>(m_users.size());
}

void C_Generator::MakeSessions() {
    // At least one session is made, so m_sessions[0] exists for the remainder added below even
    // when sessions is 0.
    uint32_t count = std::max<uint32_t>(1, m_options.sessions);
    // Removing the own user, the 10 partners and the 2 services leaves the colleagues, who sit at
    // indices 1..colleagues, so m_users[1 + Below(colleagues)] draws only colleagues.
    uint32_t colleagues = static_cast<uint32_t>(m_users.size()) - 13;  // without partners and services
    for (uint32_t i = 0; i < count; ++i) {
        Session session;
        // The kind repeats every 20 sessions by slot: slots 0-10 get 0, slot 11 gets 6, slots
        // 12-16 get 3 and slots 17-19 get 4.
        uint32_t slot = i % 20;
        // 11 of 20 one-to-one, 1 service, 5 groups, 3 discussions.
        session.kind = slot < 11 ? 0 : slot < 12 ? 6 : slot < 17 ? 3 : 4;
        if (i == 0) session.kind = 3;  // the busiest session is a group
        // members[0] is always the own user; WriteFileMessages draws the other party from index 1
        // on.
        session.members.push_back(m_options.userId);
        if (session.kind == 0 || session.kind == 6) {
            session.sid = 100000 + i;
            // Peers go by priority: service sessions alternate between the two service accounts
            // every 20 sessions, then i % 13 == 7 gives an unknown id, then i % 9 == 4 a partner,
            // else a random colleague; e.g. i = 4 gets 500005, i = 7 gets 900008.
            if (session.kind == 6)
                session.peer = 800001 + (i / 20) % 2;
            else if (i % 13 == 7)
                session.peer = 900001 + i;  // a peer no service knows
            else if (i % 9 == 4)
                session.peer = 500001 + (i % 10);
            else
                session.peer = m_users[1 + m_random.Below(colleagues)].id;
            session.members.push_back(session.peer);
        } else {
            session.sid = 0x200000000ull + static_cast<uint64_t>(i) * 7919u;  // ids above 32 bits
            session.title = std::string(m_random.Pick(kGroupTitles)) + " " + std::to_string(i);
            // A number suffix keeps titles from the seven-entry table distinct; sessions with i %
            // 4 == 1 also get a custom title.
            if (i % 4 == 1) session.customTitle = "我的" + session.title;
            // 3 to 12 draws; each draw with m % 6 == 5 is an id outside all user tables, and
            // repeated ids are skipped, so a group may end up smaller.
            uint32_t members = 3 + m_random.Below(10);
            for (uint32_t m = 0; m < members; ++m) {
                uint32_t id = m % 6 == 5 ? 900001 + i * 16 + m : m_users[1 + m_random.Below(colleagues)].id;
                if (std::find(session.members.begin(), session.members.end(), id) == session.members.end())
                    session.members.push_back(id);
            }
            // Takes members[1] when there is one; the modulo falls back to the own user for a lone
            // member.
            session.creator = session.members[1 % session.members.size()];
            if (i % 7 == 3) {  // the user has left this group
                session.flags = 0x80000;
                session.leftMembers.insert(m_options.userId);
            }
            // In groups of more than four, the last member in the list is marked as left as well,
            // so left_ rows exist for other users too.
            if (session.members.size() > 4) session.leftMembers.insert(session.members.back());
        }
        // Activity span: some sessions are busy up to now, others ended weeks ago.
        uint32_t span = (1 + m_random.Below(365)) * 86400u;
        uint32_t gap = (i % 3 == 0) ? 0 : m_random.Below(60) * 86400u;
        // Both caps keep the unsigned arithmetic from wrapping when m_end is small: the gap takes
        // at most half of m_end and the span at most half of spanEnd. E.g. m_end = 1000000 with a
        // 59-day gap gives spanEnd 500000 and spanStart at least 250000.
        session.spanEnd = m_end - std::min(gap, m_end / 2);
        session.spanStart = session.spanEnd - std::min(span, session.spanEnd / 2);
        m_sessions.push_back(std::move(session));
    }
    // Messages per session fall off with rank, so a few sessions are large.
    std::vector<double> weights(count);
    double total = 0;
    // The weight of rank i + 1 is 1 / (i + 1)^0.9, so the first sessions receive the largest
    // shares.
    for (uint32_t i = 0; i < count; ++i) total += weights[i] = 1.0 / std::pow(i + 1.0, 0.9);
    uint32_t assigned = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Floors leave a remainder for session 0. E.g. 100 messages over 2 sessions: weights 1 and
        // 0.536, shares 65.1 and 34.9, floors 65 and 34, and the leftover 1 makes session 0 hold
        // 66.
        uint32_t n = static_cast<uint32_t>(std::floor(m_options.messages * weights[i] / total));
        // A share that rounds to zero still gets one message while some remain, and the min keeps
        // the sum from passing options.messages, so later sessions may get none.
        if (n == 0 && assigned < m_options.messages) n = 1;
        n = std::min(n, m_options.messages - assigned);
        m_sessions[i].messages = n;
        assigned += n;
    }
    m_sessions[0].messages += m_options.messages - assigned;
}

// Writes to a temporary contacts database; the real file is replaced only in Run after every step
// succeeded, so on failure the existing database stays as it was.
bool C_Generator::WriteContacts(std::wstring& error) {
    std::wstring target = m_userFolder + clientdb::kContactsDbName;
    C_Database db;
    if (!OpenFresh(db, target + L".tmp", m_key, DbKind::Contacts)) {
        error = L"cannot create " + target;
        return false;
    }
    // Users with inContacts false, partners and colleagues with i % 7 == 3, are skipped below and
    // exist only in the cache.
    C_Statement insert(db.Handle(), "INSERT INTO t_emp(eid_, ucode, name, ename, pinyin, sex) VALUES(?,?,?,?,?,?);");
    for (const User& user : m_users) {
        if (!user.inContacts) continue;
        insert.Bind(1, user.id).Bind(2, user.code).Bind(3, user.name).Bind(4, user.ename).Bind(5, user.pinyin);
        insert.Bind(6, user.sex);
        if (!insert.Run()) {
            error = L"t_emp: " + tovel::FromUtf8(db.LastError());
            return false;
        }
    }
    if (!Finish(db, DbKind::Contacts)) {
        error = L"Contacts.db: " + tovel::FromUtf8(db.LastError());
        return false;
    }
    return true;
}

bool C_Generator::WriteCache(std::wstring& error) {
    std::wstring target = m_userFolder + clientdb::kCacheDbName;
    C_Database db;
    if (!OpenFresh(db, target + L".tmp", m_key, DbKind::Cache)) {
        error = L"cannot create " + target;
        return false;
    }
    // Colleagues and the own user go to table _a and partners to _b; service accounts have
    // cacheTable 0 and are not cached.
    C_Statement insertA(db.Handle(),
                        "INSERT INTO t_enterpriseuser_a(id, usercode, realName, enName, basePinyin, sex, "
                        "deptId) VALUES(?,?,?,?,?,?,?);");
    C_Statement insertB(db.Handle(),
                        "INSERT INTO t_enterpriseuser_b(id, usercode, realName, enName, basePinyin, sex, "
                        "deptId) VALUES(?,?,?,?,?,?,?);");
    for (const User& user : m_users) {
        if (user.cacheTable == 0) continue;
        C_Statement& insert = user.cacheTable == 1 ? insertA : insertB;
        insert.Bind(1, user.id).Bind(2, user.code).Bind(3, user.name).Bind(4, user.ename).Bind(5, user.pinyin);
        // Department ids cycle through 100..107 by user id; e.g. 20005 % 8 = 5 gives 105.
        insert.Bind(6, user.sex).Bind(7, 100 + user.id % 8);
        if (!insert.Run()) {
            error = L"cache: " + tovel::FromUtf8(db.LastError());
            return false;
        }
    }
    if (!Finish(db, DbKind::Cache)) {
        error = L"Cache.db: " + tovel::FromUtf8(db.LastError());
        return false;
    }
    return true;
}

// Records, read marks, files, SMS, broadcasts, notices, sessions and members all go into one
// temporary database within the single transaction opened by OpenFresh.
bool C_Generator::WriteMessages(std::wstring& error) {
    std::wstring target = m_userFolder + clientdb::kMessageDbName;
    C_Database db;
    if (!OpenFresh(db, target + L".tmp", m_key, DbKind::Messages)) {
        error = L"cannot create " + target;
        return false;
    }
    C_Statement insertRecord(db.Handle(),
                             "INSERT INTO t_session_records(msgid_, sid_, sender, time, type, msg, "
                             "content) VALUES(?,?,?,?,?,?,?);");
    C_Statement insertRead(db.Handle(), "INSERT INTO t_msg_read(msgid_, sid_, read_time) VALUES(?,?,?);");
    std::string xml, content;
    for (Session& session : m_sessions) {
        uint32_t n = session.messages;
        // Times are spread evenly: step is the window divided by the count, and message k lands at
        // offset k * step plus up to one step of jitter. E.g. a 1000 s window with 4 messages
        // gives step 250, so message 2 falls at offset 500 to 749.
        double step = n ? double(session.spanEnd - session.spanStart) / n : 0;
        for (uint32_t k = 0; k < n; ++k) {
            uint32_t time = session.spanStart +
                            static_cast<uint32_t>(k * step + m_random.Below(std::max<uint32_t>(1, uint32_t(step))));
            // The clamp keeps times inside the window; the max with lastTime keeps each session's
            // times non-decreasing despite the jitter.
            time = std::min(time, session.spanEnd);
            if (k == 0) session.startTime = time;
            time = std::max(time, session.lastTime);
            session.lastTime = time;
            // Any member may send, the own user and ids no user table knows included; the latter
            // get a User with the real id but empty name and code.
            uint32_t senderId = session.members[m_random.Below(static_cast<uint32_t>(session.members.size()))];
            const User& known = UserById(senderId);
            User sender = known.id ? known : User{senderId, "", "", "", "", 0, false, 0};
            xml = MsgHead(sender, time);
            int type = 0;
            // Of 400 rolls, 0-1 give a failed send (type 3), 2-11 an image (type 2), 12-19 text
            // with an emoticon and the rest plain text, both type 0.
            uint32_t roll = m_random.Below(400);
            content = m_random.Pick(kPhrases);
            if (roll < 2) {
                type = 3;  // a message that failed to send
                xml += "<Message><MsgError/><MsgText>";
                AppendEscaped(xml, content);
                xml += "</MsgText></Message>";
            } else if (roll < 12) {
                type = 2;
                std::string name = "IMG_" + std::to_string(1000 + m_random.Below(9000)) + ".png";
                xml += "<Message><MsgImage Name=\"" + name + "\"/></Message>";
                // For images the content column holds the bracketed file name instead of the
                // phrase.
                content = "[" + name + "]";
            } else if (roll < 20) {
                xml += "<Message><MsgText>";
                AppendEscaped(xml, content);
                xml += "</MsgText><MsgEmot Name=\"smile\"/></Message>";
            } else {
                xml += "<Message><MsgText>";
                AppendEscaped(xml, content);
                xml += "</MsgText></Message>";
            }
            xml += "</MsgUI>";
            uint64_t msgId = m_nextMessageId++;
            insertRecord.Bind(1, static_cast<int64_t>(msgId)).Bind(2, static_cast<int64_t>(session.sid));
            insertRecord.Bind(3, senderId).Bind(4, time).Bind(5, type).Bind(6, xml).Bind(7, content);
            if (!insertRecord.Run()) {
                error = L"t_session_records: " + tovel::FromUtf8(db.LastError());
                return false;
            }
            // Read marks are stored only for messages from others whose id is divisible by 3, read
            // one minute after sending.
            if (senderId != m_options.userId && msgId % 3 == 0) {
                insertRead.Bind(1, static_cast<int64_t>(msgId)).Bind(2, static_cast<int64_t>(session.sid));
                insertRead.Bind(3, time + 60);
                if (!insertRead.Run()) {
                    error = L"t_msg_read: " + tovel::FromUtf8(db.LastError());
                    return false;
                }
            }
        }
        m_summary.messages += n;
        // The strict comparison keeps the earliest of equally large sessions.
        if (n > m_summary.largestSessionMessages) {
            m_summary.largestSessionMessages = n;
            m_summary.largestSession = session.sid;
        }
    }
    // File messages come before the session rows because WriteFileMessages widens startTime and
    // lastTime of the sessions it uses.
    if (!WriteFileMessages(db, insertRecord, error) || !WriteSms(db, error) || !WriteBroadcastsAndNotices(db, error))
        return false;

    C_Statement insertSession(db.Handle(),
                              "INSERT INTO t_session(sid_, kind, peer_id, creator, flags, title, "
                              "custom_title, start_time, last_time) VALUES(?,?,?,?,?,?,?,?,?);");
    C_Statement insertMember(db.Handle(), "INSERT INTO t_session_member(sid_, uid, seq, left_) VALUES(?,?,?,?);");
    for (const Session& session : m_sessions) {
        insertSession.Bind(1, static_cast<int64_t>(session.sid)).Bind(2, session.kind).Bind(3, session.peer);
        // Sessions without a creator record the own user; a session that got no messages falls
        // back to spanStart for both times.
        insertSession.Bind(4, session.creator ? session.creator : m_options.userId);
        insertSession.Bind(5, session.flags).Bind(6, session.title).Bind(7, session.customTitle);
        insertSession.Bind(8, session.startTime ? session.startTime : session.spanStart);
        insertSession.Bind(9, session.lastTime ? session.lastTime : session.spanStart);
        if (!insertSession.Run()) {
            error = L"t_session: " + tovel::FromUtf8(db.LastError());
            return false;
        }
        for (size_t m = 0; m < session.members.size(); ++m) {
            uint32_t uid = session.members[m];
            // seq keeps member order, so seq 0 is the own user.
            insertMember.Bind(1, static_cast<int64_t>(session.sid)).Bind(2, uid).Bind(3, static_cast<int64_t>(m));
            insertMember.Bind(4, session.leftMembers.count(uid) ? 1 : 0);
            if (!insertMember.Run()) {
                error = L"t_session_member: " + tovel::FromUtf8(db.LastError());
                return false;
            }
        }
    }
    m_summary.sessions = static_cast<uint32_t>(m_sessions.size());
    if (!Finish(db, DbKind::Messages)) {
        error = L"msg.db: " + tovel::FromUtf8(db.LastError());
        return false;
    }
    return true;
}

// Each file becomes a type-1 record plus a t_file row sharing its message id, inside the
// transaction of WriteMessages; the bytes go to disk unless the file is chosen as missing.
bool C_Generator::WriteFileMessages(C_Database& db, C_Statement& insertRecord, std::wstring& error) {
    C_Statement insertFile(db.Handle(),
                           "INSERT INTO t_file(fid_, msgid_, sid_, direction, peer_id, name, path, size, "
                           "time) VALUES(?,?,?,?,?,?,?,?,?);");
    std::set<std::wstring> written;
    std::vector<size_t> candidates;
    // Service sessions are excluded, so files go only to one-to-one, group and discussion
    // sessions; with none of those, the loop does nothing.
    for (size_t i = 0; i < m_sessions.size(); ++i)
        if (m_sessions[i].kind != 6) candidates.push_back(i);
    for (uint32_t j = 0; j < m_options.files && !candidates.empty(); ++j) {
        Session& session = m_sessions[candidates[m_random.Below(static_cast<uint32_t>(candidates.size()))]];
        // 35% are sent by the own user; the other party is a random member after index 0, or the
        // peer when the own user is alone.
        bool sent = m_random.Chance(35);
        uint32_t other = session.members.size() > 1
                             ? session.members[1 + m_random.Below(static_cast<uint32_t>(session.members.size() - 1))]
                             : session.peer;
        uint32_t senderId = sent ? m_options.userId : other;
        std::wstring name = tovel::FromUtf8(m_random.Pick(kFileNames));
        if (m_options.distinctNames) name = std::to_wstring(j + 1) + L" " + name;
        // Same names in different folders with different sizes, so the backup
        // has clashes to resolve.
        uint32_t size = m_options.fileBytes ? m_options.fileBytes * (1 + j % 4) + j : 0;
        std::wstring folder;
        // Sent files go to the sent folder; received ones go 6 times in 10 to the user's files
        // folder and otherwise below the received-files root.
        uint32_t place = m_random.Below(10);
        if (sent)
            folder = m_options.sentFolder;
        else if (place < 6)
            folder = m_userFiles + L"FileRecv\\";
        else
            folder = m_recvFiles + L"FileRecv\\";
        std::wstring path = folder + name;
        // A path already written gets (1), (2) ... before the extension until it is free, e.g.
        // "photo 01.jpg" becomes "photo 01(1).jpg" and "readme" becomes "readme(1)"; only written
        // paths count, so a missing file's name can be taken later.
        if (written.count(path)) {
            size_t dot = name.rfind(L'.');
            std::wstring stem = dot == std::wstring::npos ? name : name.substr(0, dot);
            std::wstring ext = dot == std::wstring::npos ? L"" : name.substr(dot);
            for (int k = 1; written.count(path); ++k) path = folder + stem + L"(" + std::to_wstring(k) + L")" + ext;
            name = path.substr(folder.size());
        }
        // One file in ten is recorded but never written, so its record points to a path with no
        // file behind it.
        bool missing = m_random.Chance(10);
        if (missing) {
            ++m_summary.missingFiles;
        } else {
            std::string bytes(size, '\0');
            // Content cycles through A to Z shifted by j, so files of equal size still differ.
            for (uint32_t b = 0; b < size; ++b) bytes[b] = static_cast<char>('A' + (b + j) % 26);
            if (!MakeFolders(folder) || !WriteWholeFile(path, bytes)) {
                error = L"cannot write " + path;
                return false;
            }
            written.insert(path);
        }
        // The time falls anywhere in the window, possibly before the session's first text message,
        // so startTime and lastTime are widened to include it.
        uint32_t time = session.spanStart + m_random.Below(std::max<uint32_t>(1, session.spanEnd - session.spanStart));
        session.startTime = session.startTime ? std::min(session.startTime, time) : time;
        session.lastTime = std::max(session.lastTime, time);
        const User& known = UserById(senderId);
        User sender = known.id ? known : User{senderId, "", "", "", "", 0, false, 0};
        std::string utf8Name = tovel::ToUtf8(name), utf8Path = tovel::ToUtf8(path);
        std::string xml = MsgHead(sender, time) + "<Message><MsgAnnex Name=\"";
        AppendEscaped(xml, utf8Name);
        xml += "\" FilePath=\"";
        AppendEscaped(xml, utf8Path);
        xml += "\" Size=\"" + std::to_string(size) + "\"/></Message></MsgUI>";
        uint64_t msgId = m_nextMessageId++;
        insertRecord.Bind(1, static_cast<int64_t>(msgId)).Bind(2, static_cast<int64_t>(session.sid));
        insertRecord.Bind(3, senderId).Bind(4, time).Bind(5, 1).Bind(6, xml).Bind(7, "[" + utf8Name + "]");
        insertFile.Bind(1, j + 1).Bind(2, static_cast<int64_t>(msgId)).Bind(3, static_cast<int64_t>(session.sid));
        // direction is 1 for sent files; the peer column then holds the session peer, or the
        // chosen member for groups, and for received files the sender.
        insertFile.Bind(4, sent ? 1 : 0).Bind(5, sent ? (session.peer ? session.peer : other) : senderId);
        insertFile.Bind(6, utf8Name).Bind(7, utf8Path).Bind(8, size).Bind(9, time);
        // Either failure is reported under t_file.
        if (!insertRecord.Run() || !insertFile.Run()) {
            error = L"t_file: " + tovel::FromUtf8(db.LastError());
            return false;
        }
        ++session.messages;
        ++m_summary.messages;
        ++m_summary.files;
    }
    return true;
}

// Six fixed peers, three phone numbers and the users at m_users[1..3], get mobile messages with
// ids counting up from 20000000000.
bool C_Generator::WriteSms(C_Database& db, std::wstring& error) {
    C_Statement insert(db.Handle(),
                       "INSERT INTO t_sms_records(msgid_, peer, is_phone, direction, time, msg, content) "
                       "VALUES(?,?,?,?,?,?,?);");
    struct Peer {
        uint64_t id;
        bool phone;
    };
    const Peer peers[] = {{13800138000ull, true}, {m_users[1].id, false}, {13912345678ull, true},
                          {m_users[2].id, false}, {18600001111ull, true}, {m_users[3].id, false}};
    // The total is messages / 50 bounded to 60..5000; the first peer gets a third, at least 31,
    // and each other a tenth, at least 1. E.g. 1000000 messages give 1666 plus 500 each, 1000
    // messages give 31 plus 6 each.
    uint32_t total = std::max<uint32_t>(60, std::min<uint32_t>(m_options.messages / 50, 5000));
    uint64_t msgId = 20000000000ull;
    const User& own = m_users[0];
    for (size_t p = 0; p < 6; ++p) {
        uint32_t n = p == 0 ? std::max<uint32_t>(31, total / 3) : std::max<uint32_t>(1, total / 10);
        // Each peer's thread starts 20 + 9 * p days before m_end and advances 60 s to about 3
        // hours per message, so a long thread can pass m_end; stored times are clamped to it.
        uint32_t time = m_end - (20 + static_cast<uint32_t>(p) * 9) * 86400u;
        for (uint32_t k = 0; k < n; ++k) {
            time += 60 + m_random.Below(3 * 3600);
            bool outgoing = m_random.Chance(50);
            std::string text = m_random.Pick(kPhrases);
            // Incoming messages from a phone number get a sender with id 0 whose name is the
            // number.
            User sender = outgoing ? own
                                   : (peers[p].phone ? User{0, std::to_string(peers[p].id), "", "", "", 0, false, 0}
                                                     : UserById(static_cast<uint32_t>(peers[p].id)));
            std::string xml = MsgHead(sender, std::min(time, m_end)) + "<SmsMsg><SmsText>";
            AppendEscaped(xml, text);
            xml += "</SmsText></SmsMsg></MsgUI>";
            insert.Bind(1, static_cast<int64_t>(msgId++)).Bind(2, static_cast<int64_t>(peers[p].id));
            insert.Bind(3, peers[p].phone ? 1 : 0).Bind(4, outgoing ? 1 : 0).Bind(5, std::min(time, m_end));
            insert.Bind(6, xml).Bind(7, text);
            if (!insert.Run()) {
                error = L"t_sms_records: " + tovel::FromUtf8(db.LastError());
                return false;
            }
            ++m_summary.smsMessages;
        }
    }
    return true;
}

bool C_Generator::WriteBroadcastsAndNotices(C_Database& db, std::wstring& error) {
    C_Statement broadcast(db.Handle(),
                          "INSERT INTO t_broadcast(bid_, time, title, sender, body, deleted) "
                          "VALUES(?,?,?,?,?,?);");
    // Twelve broadcasts, one every 5 days back from m_end less up to a day, with ids 7000 to 7011;
    // senders rotate over three departments and the one with i == 4 is marked deleted.
    for (uint32_t i = 0; i < 12; ++i) {
        uint32_t time = m_end - i * 5 * 86400u - m_random.Below(86400);
        std::string title = m_random.Pick(kBroadcastTitles);
        std::string sender = i % 3 == 0 ? "行政部" : i % 3 == 1 ? "IT 服务台" : "人力资源部";
        std::string body = "<MsgUI SenderName=\"";
        AppendEscaped(body, sender);
        body += "\" SendTime=\"" + std::to_string(time) + "\"><BroMsg><BroText>";
        AppendEscaped(body, title + "：请各位同事知悉，详情见内网公告。");
        body += "</BroText></BroMsg></MsgUI>";
        broadcast.Bind(1, 7000 + i).Bind(2, time).Bind(3, title).Bind(4, sender).Bind(5, body).Bind(6, i == 4 ? 1 : 0);
        if (!broadcast.Run()) {
            error = L"t_broadcast: " + tovel::FromUtf8(db.LastError());
            return false;
        }
        ++m_summary.broadcasts;
    }
    C_Statement notice(db.Handle(), "INSERT INTO t_notice(nid_, time, title, body, deleted) VALUES(?,?,?,?,?);");
    // Ten notices every 4 days with ids 9000 to 9009; the one with i == 6 is marked deleted.
    for (uint32_t i = 0; i < 10; ++i) {
        uint32_t time = m_end - i * 4 * 86400u - m_random.Below(86400);
        std::string text = m_random.Pick(kNoticeTexts);
        std::string body = "<MsgUI SendTime=\"" + std::to_string(time) + "\"><AlertMsg><AlertText>";
        AppendEscaped(body, text);
        body += "</AlertText></AlertMsg></MsgUI>";
        notice.Bind(1, 9000 + i).Bind(2, time).Bind(3, text).Bind(4, body).Bind(5, i == 6 ? 1 : 0);
        if (!notice.Run()) {
            error = L"t_notice: " + tovel::FromUtf8(db.LastError());
            return false;
        }
        ++m_summary.notices;
    }
    return true;
}

bool C_Generator::WriteAppConfig(std::wstring& error) {
    // Trailing separators are stripped, so File_Path names the received-files root without one.
    std::string folder = tovel::ToUtf8(m_options.receivedRoot);
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    // The client reads "/Setting/Basic" below its root element.
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<YvoApp>\r\n    <Setting>\r\n"
        "        <Basic File_Path=\"";
    AppendEscaped(xml, folder);
    xml += "\" AutoLogin=\"0\" />\r\n    </Setting>\r\n</YvoApp>\r\n";
    std::wstring path = m_options.dataRoot + L"App.config";
    // The text goes to a temporary file first and is moved over App.config only after it was fully
    // written.
    if (!WriteWholeFile(path + L".tmp", xml) ||
        !MoveFileExW((path + L".tmp").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = L"cannot write " + path;
        return false;
    }
    return true;
}

bool C_Generator::Run(std::wstring& error) {
    // An empty key selects the default database key; an endTime of 0 means the current time.
    m_key = m_options.key.empty() ? clientdb::kDefaultDatabaseKey : m_options.key;
    m_end = m_options.endTime ? m_options.endTime : static_cast<uint32_t>(time(nullptr));
    std::wstring id = std::to_wstring(m_options.userId);
    m_userFolder = clientdb::WithTrailingSeparator(m_options.dataRoot) + id + L"\\";
    m_userFiles = clientdb::WithTrailingSeparator(m_options.filesRoot) + id + L"\\";
    m_recvFiles = clientdb::WithTrailingSeparator(m_options.receivedRoot) + L"Yvo_Files\\" + id + L"\\";
    if (!MakeFolders(m_userFolder) || !MakeFolders(m_userFiles + L"FileRecv\\") ||
        !MakeFolders(m_recvFiles + L"FileRecv\\") ||
        !MakeFolders(clientdb::WithTrailingSeparator(m_options.sentFolder))) {
        error = L"cannot create the folders below " + m_options.dataRoot;
        return false;
    }
    // Users must exist before sessions, which draw peers and members from m_users.
    MakeUsers();
    MakeSessions();
    if (!WriteContacts(error) || !WriteCache(error) || !WriteMessages(error) || !WriteAppConfig(error)) return false;
    // Every database is complete: put them in place.
    for (const wchar_t* name : {clientdb::kMessageDbName, clientdb::kContactsDbName, clientdb::kCacheDbName}) {
        std::wstring target = m_userFolder + name;
        if (!MoveFileExW((target + L".tmp").c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            error = L"cannot replace " + target;
            return false;
        }
    }
    return true;
}

}  // namespace

// base is joined without a separator, so it must end with one; each resulting folder ends with a
// backslash.
void PlaceBelowRoot(DemoOptions& options, const std::wstring& base) {
    options.dataRoot = base + L"AppData\\Yvo_Data\\";
    options.filesRoot = base + L"Documents\\Yvo_Files\\";
    options.receivedRoot = base + L"Received Files\\";
    options.sentFolder = base + L"Documents\\工作资料\\";
}

bool GenerateDemoData(const DemoOptions& options, DemoSummary& summary, std::wstring& error) {
    // The summary is reset first, so even a failed run reports only its own counts.
    summary = DemoSummary{};
    if (options.dataRoot.empty() || options.filesRoot.empty() || options.receivedRoot.empty() ||
        options.sentFolder.empty() || options.userId == 0) {
        error = L"incomplete options";
        return false;
    }
    // Any std::exception, such as an allocation failure for a large file buffer, becomes an error
    // text and a false result.
    try {
        C_Generator generator(options, summary);
        return generator.Run(error);
    } catch (const std::exception& e) {
        error = L"failed: " + tovel::FromUtf8(e.what());
        return false;
    }
}

}  // namespace demo
