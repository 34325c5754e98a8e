// The database service through its DLL, used the way the backup and the
// attachment pass use it: open with key, attach, exec and row cursors.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/Convert.h"
#include "base/Handles.h"
#include "base/PluginDll.h"
#include "base/ServiceUse.h"

namespace {

// The tool's default database key: 15 bytes, no terminator.
constexpr char kDbKey[] = "KRVD@4719$HPQE#";
// Passed to Key with the key, since a key with no terminator cannot be measured.
constexpr int kDbKeyLen = 15;

using Cursor = tovel::ComPtr<I_YVOStatement>;

class DatabaseServiceTest : public ::testing::Test {
protected:
    // Each test gets its own folder, named by process id and a counter; the non-ASCII suffix sends
    // every path through the UTF-8 conversion in DbPath and back again in ReadRaw.
    void SetUp() override {
        static std::atomic<int> s_counter{0};
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        m_dir = std::wstring(temp) + L"tovel-db-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::to_wstring(s_counter++) + L" 数据";
        ::CreateDirectoryW(m_dir.c_str(), nullptr);
    }
    // Deletes only the files DbPath handed out, then the folder; RemoveDirectoryW leaves the
    // folder in place if anything else is still in it.
    void TearDown() override {
        for (const auto& f : m_files) ::DeleteFileW(f.c_str());
        ::RemoveDirectoryW(m_dir.c_str());
    }
    // Records both the database and its "-journal" file for TearDown, and returns the path as
    // UTF-8, the form that Open and Attach take.
    std::string DbPath(const std::wstring& name) {
        m_files.push_back(m_dir + L"\\" + name);
        m_files.push_back(m_dir + L"\\" + name + L"-journal");
        return tovel::ToUtf8(m_dir + L"\\" + name);
    }
    // One use of the service: library, object, calls, release, unload.
    struct Session {
        // Each Session loads the library and creates a fresh database object, and destroying the
        // Session releases it. A block around a Session therefore ends that use of the service
        // before the code after the block runs.
        tovel::ComPtr<I_YVODatabase> service =
            tovel::LoadService<I_YVODatabase>(tovel::kDatabaseLibrary, YVO_IID_DATABASE);
        I_YVODatabase* db = service.Get();
    };
    // Collects column 0 of every row. A failed Query gives a single "<query failed>", a NULL value
    // gives "<null>", and a step that ends other than normally adds "<step N>", so every failure
    // leaves an entry starting with '<'.
    static std::vector<std::string> Texts(I_YVODatabase* db, const char* sql) {
        std::vector<std::string> out;
        Cursor cur(db->Query(sql, nullptr, nullptr));
        if (!cur) return {"<query failed>"};
        int rc;
        while ((rc = cur->Step()) == kSqliteRow) out.push_back(cur->ColumnText(0) ? cur->ColumnText(0) : "<null>");
        if (rc != 101) out.push_back("<step " + std::to_string(rc) + ">");
        return out;
    }
    // Reads at most the first 64 KiB of the file as bytes; a file that cannot be opened gives an
    // empty string.
    std::string ReadRaw(const std::string& utf8Path) {
        std::wstring path = tovel::FromUtf8(utf8Path);
        tovel::UniqueFile f(
            ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        std::string out(1 << 16, '\0');
        DWORD got = 0;
        if (f) ::ReadFile(f.Get(), &out[0], static_cast<DWORD>(out.size()), &got, nullptr);
        out.resize(got);
        return out;
    }

    std::wstring m_dir;
    std::vector<std::wstring> m_files;
};

TEST_F(DatabaseServiceTest, KeyReallyEncryptsAndOnlyTheKeyReadsBack) {
    const std::string path = DbPath(L"msg.db");
    {
        Session s;
        ASSERT_NE(s.db, nullptr);
        ASSERT_EQ(s.db->Open(path.c_str(), kSqliteOpenFlags), 0);
        ASSERT_EQ(s.db->Key(kDbKey, kDbKeyLen), 0);
        ASSERT_EQ(s.db->Exec("CREATE TABLE msg(id INTEGER, body TEXT)", nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(s.db->Exec("INSERT INTO msg VALUES(1, 'secret 机密 words')", nullptr, nullptr, nullptr), 0);
    }
    const std::string raw = ReadRaw(path);
    // The file must hold real content before the absence checks mean anything; neither the
    // plain-file header text nor the inserted word may appear in it.
    ASSERT_GT(raw.size(), 1000u);
    EXPECT_EQ(raw.find("SQLite format 3"), std::string::npos);
    EXPECT_EQ(raw.find("secret"), std::string::npos);

    struct Case {
        const char* what;
        const char* key;
        int len;
        bool readable;
    } cases[] = {
        {"no key", nullptr, 0, false},
        {"wrong key", "KRVD@4719$HPQE!", 15, false},
        {"key cut short", kDbKey, 14, false},
        {"right key", kDbKey, kDbKeyLen, true},
    };
    // Each case opens the encrypted file in a fresh session. Only the full key reads the row back;
    // the other cases must fail at Key or at the first query, and must also refuse a write.
    for (const Case& c : cases) {
        Session s;
        ASSERT_EQ(s.db->Open(path.c_str(), kSqliteOpenFlags), 0) << c.what;
        if (c.key) {
            // A key that does not fit is refused at once.
            EXPECT_EQ(s.db->Key(c.key, c.len) == 0, c.readable) << c.what;
        }
        auto rows = Texts(s.db, "SELECT body FROM msg");
        if (c.readable) {
            EXPECT_EQ(rows, std::vector<std::string>{tovel::ToUtf8(L"secret 机密 words")}) << c.what;
        } else {
            // A failed read shows up either as no rows at all or as a final marker entry from
            // Texts.
            EXPECT_TRUE(rows.empty() || rows.back().front() == '<') << c.what;
            EXPECT_NE(s.db->Exec("INSERT INTO msg VALUES(2, 'x')", nullptr, nullptr, nullptr), 0) << c.what;
        }
    }
}

TEST_F(DatabaseServiceTest, AttachedCacheUsesTheSameKeyAndUnqualifiedNamesFindItsTables) {
    const std::string cache = DbPath(L"Cache.db");
    const std::string contacts = DbPath(L"Contacts.db");
    {
        Session s;
        ASSERT_EQ(s.db->Open(cache.c_str(), kSqliteOpenFlags), 0);
        ASSERT_EQ(s.db->Key(kDbKey, kDbKeyLen), 0);
        ASSERT_EQ(s.db->Exec("CREATE TABLE employee(id TEXT, name TEXT)", nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(s.db->Exec("INSERT INTO employee VALUES('u1','张三'),('u2','O''Brien')", nullptr, nullptr, nullptr),
                  0);
    }
    ASSERT_EQ(ReadRaw(cache).find("SQLite format 3"), std::string::npos);

    Session s;
    ASSERT_EQ(s.db->Open(contacts.c_str(), kSqliteOpenFlags), 0);
    ASSERT_EQ(s.db->Key(kDbKey, kDbKeyLen), 0);
    // Key argument 0: the attached file is read with the main connection's key. The unqualified
    // name "employee" then finds the attached table, because main has no table of that name.
    ASSERT_EQ(s.db->Attach(cache.c_str(), "cache", 0), 0);
    ASSERT_EQ(s.db->Exec("CREATE TABLE contact(id TEXT, name TEXT)", nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(s.db->Exec("INSERT INTO contact SELECT id, name FROM employee", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Texts(s.db, "SELECT name FROM main.contact ORDER BY id"),
              (std::vector<std::string>{tovel::ToUtf8(L"张三"), "O'Brien"}));
}

TEST_F(DatabaseServiceTest, AttachRefusesWrongKeysAndSchemaNamesThatAreNotPlainNames) {
    const std::string plain = DbPath(L"plain.db");
    const std::string main = DbPath(L"main.db");
    {
        Session s;
        ASSERT_EQ(s.db->Open(plain.c_str(), kSqliteOpenFlags), 0);
        ASSERT_EQ(s.db->Exec("CREATE TABLE t(x)", nullptr, nullptr, nullptr), 0);
    }
    Session s;
    ASSERT_EQ(s.db->Open(main.c_str(), kSqliteOpenFlags), 0);
    ASSERT_EQ(s.db->Key(kDbKey, kDbKeyLen), 0);
    ASSERT_EQ(s.db->Exec("CREATE TABLE keep(x)", nullptr, nullptr, nullptr), 0);
    // An unencrypted file cannot be read with the key.
    EXPECT_NE(s.db->Attach(plain.c_str(), "cache", 0), 0);
    // Each of these schema names is refused: one with a statement separator, one with a quote, an
    // empty name and one starting with a digit. The keep table still existing with count 0 shows
    // that none of them ran as SQL.
    for (const char* schema : {"x; DROP TABLE keep", "c\"ache", "", "1abc"}) {
        EXPECT_NE(s.db->Attach(plain.c_str(), schema, 0), 0) << schema;
    }
    EXPECT_EQ(Texts(s.db, "SELECT count(*) FROM keep"), std::vector<std::string>{"0"});
    // A path with a quote is only a path.
    const std::string quoted = DbPath(L"it's.db");
    EXPECT_EQ(s.db->Attach(quoted.c_str(), "cache", 0), 0);
}

TEST_F(DatabaseServiceTest, RowsArriveOneByOneWithUpdatesBetweenSteps) {
    Session s;
    ASSERT_EQ(s.db->Open(DbPath(L"msg.db").c_str(), kSqliteOpenFlags), 0);
    ASSERT_EQ(s.db->Key(kDbKey, kDbKeyLen), 0);
    ASSERT_EQ(s.db->Exec("CREATE TABLE msg(id INTEGER PRIMARY KEY, xml TEXT, size INTEGER)", nullptr, nullptr, nullptr),
              0);
    // Id 5000000000 is beyond the 32-bit range, so ColumnInt64 must return it whole.
    ASSERT_EQ(s.db->Exec("INSERT INTO msg VALUES(1,'<MsgUI FilePath=\"a\"/>',10),(2,'<MsgUI/>',20),"
                         "(5000000000,'<MsgUI FilePath=\"b\"/>',30)",
                         nullptr, nullptr, nullptr),
              0);
    {
        // Only rows whose xml contains FilePath match, ids 1 and 5000000000, in id order; row 2 is
        // skipped.
        Cursor cur(s.db->Query("SELECT id, xml FROM msg WHERE xml LIKE '%FilePath%' ORDER BY id", nullptr, nullptr));
        ASSERT_TRUE(cur);
        std::vector<int64_t> ids;
        while (cur->Step() == kSqliteRow) {
            // xml is taken before the UPDATE on the same row; the check below depends on it
            // staying readable until the next Step.
            const char* xml = cur->ColumnText(1);
            const int64_t id = cur->ColumnInt64(0);
            ids.push_back(id);
            // The attachment pass rewrites the row it is on.
            std::string sql = "UPDATE msg SET xml='<MsgUI FilePath=\"new\"/>' WHERE id=" + std::to_string(id);
            ASSERT_EQ(s.db->Exec(sql.c_str(), nullptr, nullptr, nullptr), 0);
            // The text stays valid until the next Step, even across the Exec.
            EXPECT_NE(std::string(xml).find("FilePath"), std::string::npos);
        }
        EXPECT_EQ(ids, (std::vector<int64_t>{1, 5000000000LL}));
    }
    // Both matched rows were rewritten and row 2 is unchanged, so updates between steps neither
    // stopped the cursor nor made it revisit a row.
    EXPECT_EQ(Texts(s.db, "SELECT xml FROM msg ORDER BY id"),
              (std::vector<std::string>{"<MsgUI FilePath=\"new\"/>", "<MsgUI/>", "<MsgUI FilePath=\"new\"/>"}));
}

TEST_F(DatabaseServiceTest, CursorKeepsWorkingWhenTheDatabaseIsReleasedFirst) {
    // Uses the DLL directly rather than a Session, so the object's reference can be released by
    // hand while the cursor is still alive.
    C_PluginDll dll(YVO_IID_DATABASE);
    ASSERT_TRUE(dll.Load((tovel::ExecutableFolder() + tovel::kDatabaseLibrary).c_str()));
    I_YVODatabase* db = nullptr;
    ASSERT_EQ(dll.YvoCreateInterface(YVO_IID_DATABASE, reinterpret_cast<void**>(&db)), 0);
    ASSERT_EQ(db->Open(DbPath(L"a.db").c_str(), kSqliteOpenFlags), 0);
    ASSERT_EQ(db->Exec("CREATE TABLE t(x); INSERT INTO t VALUES('one'),('two')", nullptr, nullptr, nullptr), 0);
    Cursor cur(db->Query("SELECT x FROM t ORDER BY x", nullptr, nullptr));
    ASSERT_TRUE(cur);
    // Release returns the count that remains, 1, held by the cursor, so both steps below still run
    // on an open connection.
    EXPECT_EQ(db->Release(), 1u);  // the cursor's reference keeps the connection
    ASSERT_EQ(cur->Step(), kSqliteRow);
    EXPECT_STREQ(cur->ColumnText(0), "one");
    ASSERT_EQ(cur->Step(), kSqliteRow);
    EXPECT_STREQ(cur->ColumnText(0), "two");
    // Drops the last reference while the DLL is still loaded.
    cur.Reset();
}

TEST_F(DatabaseServiceTest, FailuresAreReportedNotHidden) {
    Session s;
    // Before Open, Exec and Key both fail and Query returns null; opening a file in a folder that
    // does not exist fails too.
    EXPECT_NE(s.db->Exec("CREATE TABLE t(x)", nullptr, nullptr, nullptr), 0);  // not open
    EXPECT_EQ(s.db->Query("SELECT 1", nullptr, nullptr), nullptr);
    EXPECT_NE(s.db->Key(kDbKey, kDbKeyLen), 0);
    EXPECT_NE(s.db->Open(tovel::ToUtf8(m_dir + L"\\no such folder\\x.db").c_str(), kSqliteOpenFlags), 0);
    ASSERT_EQ(s.db->Open(DbPath(L"b.db").c_str(), kSqliteOpenFlags), 0);
    // Even on an open database, a syntax error and a query on a missing table must fail, not
    // report success or return an empty cursor.
    EXPECT_NE(s.db->Exec("CREATE TABL oops", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(s.db->Query("SELECT * FROM missing", nullptr, nullptr), nullptr);
}

}  // namespace
