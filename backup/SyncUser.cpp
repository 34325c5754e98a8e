/*
 * Fills t_emp of a contacts database with employee rows read from a cache database, then adds the
 * signed-in user's own row. Nothing runs unless both files exist and a database factory is given.
 * The service object opens the contacts file, applies the key, then attaches the cache as "cache",
 * and only then runs the statements.
 */
#include "backup/SyncUser.h"

#include <windows.h>

#include <cstdio>

#include "backup/SafeCopy.h"
#include "base/Convert.h"
#include "base/Log.h"

// Works byte by byte on UTF-8, where no byte of a multibyte character equals a quote. For example,
// O'Brien becomes 'O''Brien'.
std::string SqlQuote(const std::string& utf8) {
    std::string quoted;
    quoted.reserve(utf8.size() + 2);
    quoted += '\'';
    for (char c : utf8) {
        if (c == '\'') quoted += '\'';
        quoted += c;
    }
    quoted += '\'';
    return quoted;
}

int SyncUser(const std::wstring& contactsPath, const std::wstring& cachePath, const FetchServices& services,
             const std::string& databaseKey, const SyncIdentity& identity) {
    const ULONGLONG started = GetTickCount64();
    int result = 0;
    if (tovel::FileExists(contactsPath) && tovel::FileExists(cachePath) && services.createDatabase) {
        tovel::ComPtr<I_YVODatabase> db = services.createDatabase();
        if (db && db->Open(tovel::ToUtf8(contactsPath).c_str(), kSqliteOpenFlags) == 0 &&
            db->Key(databaseKey.data(), static_cast<int>(databaseKey.size())) == 0 &&
            db->Attach(tovel::ToUtf8(cachePath).c_str(), "cache", 0) == 0) {
            (void)db->Exec(
                "REPLACE INTO t_emp(eid_,ucode,name,ename,pinyin,sex) SELECT id,usercode,realName,enName,"
                "basePinyin,sex FROM t_enterpriseuser_b;",
                nullptr, nullptr, nullptr);
            // Runs after the t_enterpriseuser_b statement, whose result is ignored. Where rows
            // conflict under t_emp's unique constraints, REPLACE keeps the later
            // t_enterpriseuser_a row. Only this statement decides the return value.
            result = db->Exec(
                         "REPLACE INTO t_emp(eid_,ucode,name,ename,pinyin,sex) SELECT id,usercode,realName,enName,"
                         "basePinyin,sex FROM t_enterpriseuser_a;",
                         nullptr, nullptr, nullptr) == 0
                         ? 1
                         : 0;
            // The fixed text plus at most ten digits of an unsigned 32-bit id fits in 96 bytes.
            // For example, userId 42 gives "...VALUES(42,".
            char head[96];
            snprintf(head, sizeof head, "REPLACE INTO t_emp(eid_,ucode,name,sex) VALUES(%lu,",
                     static_cast<unsigned long>(identity.userId));
            std::string sql = head;
            sql += SqlQuote(tovel::ToUtf8(identity.loginName)) + "," + SqlQuote(tovel::ToUtf8(identity.displayName)) +
                   "," + std::to_string(identity.sex) + ");";
            (void)db->Exec(sql.c_str(), nullptr, nullptr, nullptr);
        }
    }
    // Logs the elapsed milliseconds whether or not any statement ran.
    YVO_LOG_AT("SyncUser", L"SyncUser: %llu", static_cast<unsigned long long>(GetTickCount64() - started));
    return result;
}

int SyncUser(const std::wstring& contactsPath, const std::wstring& cachePath, FetchContext& context) {
    return SyncUser(contactsPath, cachePath, context.Services(), context.DatabaseKey(), context.Identity());
}
