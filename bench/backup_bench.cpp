// Benchmark program of the backup job (bench/backup_bench.sh drives it):
//
//   backup_bench gen <root> [distinct] demo user 10086 below <root> in TovelDemo's --root layout;
//                                     "distinct": no file name shared by the two received folders
//   backup_bench backup <root> <dest> whole backup of that user into <dest>\Yvo_Data, <dest>\Yvo_Files
//   backup_bench attach-gen <dir>     100,000 file messages, one in ten needing a rewrite
//   backup_bench attach <dir>         the attachment pass over a fresh copy of that database
//   backup_bench attach-ref <dir>     the same SELECT and UPDATEs straight through SQLite
//   backup_bench parts <dest>         where a backup's time goes, on the copy a backup left in <dest>:
//                                     reading its files, reading and hashing them, flushing them
//
// Timed modes print "<seconds> <peak working set MB> <details>".
#include <windows.h>
#include <bcrypt.h>
#include <psapi.h>

#include <sqlite3.h>
#include <tinyxml.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>

#include "backup/Attachments.h"
#include "backup/FetchJob.h"
#include "backup/Manifest.h"
#include "backup/Sha256.h"
#include "backup/SafeCopy.h"
#include "backup/SyncUser.h"
#include "bench/BenchSupport.h"
#include "demo/DemoData.h"
#include "base/Convert.h"
#include "base/FlushQueue.h"
#include "base/Log.h"
#include "records/FileElement.h"

namespace {

constexpr const char* kKey = "KRVD@4719$HPQE#";  // default database key setting
constexpr uint32_t kDemoUser = 10086;
constexpr int kAttachMessages = 100000;
constexpr int kSameFiles = 900;
constexpr int kClashFiles = 100;

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD put = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    CloseHandle(h);
}

class Silent : public I_FetchCallback {
public:
    void OnFetchFinished(const FetchResult& r) noexcept override { result = r; }
    FetchResult result;
};

// About 2,000 received files (the rest are sent files or missing) of about
// 150 KB, some 300 MB in all, and 200,000 chat messages.
int Generate(const std::wstring& root, bool distinctNames) {
    demo::DemoOptions options;
    demo::PlaceBelowRoot(options, root);
    options.userId = kDemoUser;
    options.messages = 200000;
    options.sessions = 120;
    options.files = 3420;
    options.fileBytes = 60000;
    options.distinctNames = distinctNames;
    options.seed = 2026;
    options.endTime = 1780000000;
    demo::DemoSummary summary;
    std::wstring error;
    if (!demo::GenerateDemoData(options, summary, error)) {
        fwprintf(stderr, L"demo data failed: %s\n", error.c_str());
        return 1;
    }
    printf("demo: %u messages, %u files (%u missing)\n", summary.messages, summary.files, summary.missingFiles);
    return 0;
}

int Backup(const std::wstring& root, const std::wstring& dest) {
    const std::wstring id = std::to_wstring(kDemoUser) + L"\\";
    FetchPlan plan;
    plan.sourceDataFolder = root + L"AppData\\Yvo_Data\\" + id;
    plan.sourceFilesFolder = root + L"Documents\\Yvo_Files\\" + id;
    plan.receivedFilesFolder = root + L"Received Files\\Yvo_Files\\" + id;
    Silent callback;
    auto resolve = [&](FetchPlan& p) {
        p.backupDataFolder = dest + L"Yvo_Data\\" + id;
        p.backupFilesFolder = dest + L"Yvo_Files\\" + id;
        p.backupMessageDb = p.backupDataFolder + L"msg.db";
        return true;
    };
    C_FetchJob job(callback, FetchServices::FromToolFolder(), kKey, SyncIdentity{kDemoUser, L"zhangwei", L"张伟", 1},
                   resolve);
    double start = bench::NowSeconds();
    if (!job.Start(plan)) return 1;
    // Where the time goes: when each stage (and the packing) began.
    std::wstring seen;
    std::string stages;
    while (!job.Wait(20)) {
        FetchProgressValues v = job.Progress().Snapshot();
        std::wstring mark = v.statusText == fetch_text::kPacking ? v.statusText : v.stageLabel;
        if (mark != seen && (v.statusText == fetch_text::kPacking || mark != L"")) {
            if (mark == fetch_text::kPacking || seen != fetch_text::kPacking ||
                v.stageLabel != fetch_text::kStageDatabase) {
                char at[32];
                snprintf(at, sizeof at, "@%.2f ", bench::NowSeconds() - start);
                stages += tovel::ToUtf8(mark) + at;
                seen = mark;
            }
        }
    }
    double seconds = bench::NowSeconds() - start;
    fprintf(stderr, "stages: %s\n", stages.c_str());
    printf("%.3f %.1f copied=%llu unchanged=%llu rewritten=%llu failures=%zu archive=%d list=%d\n", seconds,
           bench::PeakWorkingSetMb(), static_cast<unsigned long long>(callback.result.filesCopied),
           static_cast<unsigned long long>(callback.result.filesUnchanged),
           static_cast<unsigned long long>(callback.result.messagesRewritten), callback.result.failures.size(),
           callback.result.archiveWritten ? 1 : 0, callback.result.manifestWritten ? 1 : 0);
    for (const FetchFailure& f : callback.result.failures)
        fprintf(stderr, "failure: %s: %s\n", tovel::ToUtf8(f.path).c_str(), tovel::ToUtf8(f.reason).c_str());
    return 0;
}

// Attachment data: live\Yvo_Files\1\FileRecv\ holds the files the messages
// name; copy\Yvo_Files\1\FileRecv\ already holds the same-size copies of the
// "f_" files and a different file under each "c_" name, so one message in ten
// gets a numbered name and a rewrite.
struct AttachLayout {
    explicit AttachLayout(const std::wstring& dir)
        : live(dir + L"live\\Yvo_Files\\1\\FileRecv\\"),
          copyFolder(dir + L"copy\\Yvo_Files\\1\\"),
          pristine(dir + L"msg.db.orig"),
          db(dir + L"msg.db") {}
    std::wstring live, copyFolder, pristine, db;
};

std::string FileName(int i, bool clash) { return (clash ? "c_" : "f_") + std::to_string(i) + ".bin"; }

int AttachGenerate(const std::wstring& dir) {
    AttachLayout layout(dir);
    tovel::CreateFolderTree(layout.live);
    tovel::CreateFolderTree(layout.copyFolder + L"FileRecv\\");
    for (int i = 0; i < kSameFiles; ++i) {
        std::string bytes(1000 + i, 'f');
        WriteFileBytes(layout.live + tovel::FromUtf8(FileName(i, false)), bytes);
        WriteFileBytes(layout.copyFolder + L"FileRecv\\" + tovel::FromUtf8(FileName(i, false)), bytes);
    }
    for (int i = 0; i < kClashFiles; ++i) {
        WriteFileBytes(layout.live + tovel::FromUtf8(FileName(i, true)), std::string(2000 + i, 'c'));
        WriteFileBytes(layout.copyFolder + L"FileRecv\\" + tovel::FromUtf8(FileName(i, true)), "other");
    }
    DeleteFileW(layout.pristine.c_str());
    sqlite3* db = nullptr;
    sqlite3_open_v2(tovel::ToUtf8(layout.pristine).c_str(), &db, 0x8006, nullptr);
    sqlite3_key(db, kKey, 15);
    sqlite3_exec(db,
                 "CREATE TABLE t_session_records(msgid_ INTEGER PRIMARY KEY, sid_ INTEGER NOT NULL DEFAULT 0,"
                 " msg TEXT NOT NULL DEFAULT ''); BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t_session_records(msgid_, sid_, msg) VALUES(?,?,?)", -1, &insert, nullptr);
    const std::string livePath = tovel::ToUtf8(layout.live);
    for (int i = 1; i <= kAttachMessages; ++i) {
        bool clash = i % 10 == 0;
        int n = clash ? (i / 10) % kClashFiles : i % kSameFiles;
        size_t size = clash ? 2000 + n : 1000 + n;
        std::string name = FileName(n, clash);
        std::string xml = "<MsgUI Sender=\"u" + std::to_string(i % 300) + "\" Time=\"" +
                          std::to_string(1700000000 + i) +
                          "\"><Message><Font Name=\"微软雅黑\" Size=\"10\" Color=\"0\"/><Text><![CDATA[请查收文件 it's "
                          "the report for week " +
                          std::to_string(i % 52) + "]]></Text><File Name=\"" + name + "\" FilePath=\"" + livePath +
                          name + "\" Size=\"" + std::to_string(size) + "\"/></Message></MsgUI>";
        sqlite3_bind_int64(insert, 1, i);
        sqlite3_bind_int64(insert, 2, i % 500);
        sqlite3_bind_text(insert, 3, xml.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    return 0;
}

// A fresh database and no numbered copies from an earlier round.
void AttachReset(const AttachLayout& layout) {
    CopyFileW(layout.pristine.c_str(), layout.db.c_str(), FALSE);
    for (int i = 0; i < kClashFiles; ++i)
        DeleteFileW((layout.copyFolder + L"FileRecv\\c_" + std::to_wstring(i) + L"(1).bin").c_str());
}

int Attach(const std::wstring& dir) {
    AttachLayout layout(dir);
    AttachReset(layout);
    FetchProgress progress;
    FetchContext context(progress, FetchServices::FromToolFolder(), kKey);
    double start = bench::NowSeconds();
    bool done = ProcessAttachments(layout.db, layout.copyFolder, context);
    double seconds = bench::NowSeconds() - start;
    printf("%.3f %.1f rewritten=%llu copied=%llu failures=%zu done=%d\n", seconds, bench::PeakWorkingSetMb(),
           static_cast<unsigned long long>(context.Result().messagesRewritten),
           static_cast<unsigned long long>(context.Result().filesCopied), context.Result().failures.size(),
           done ? 1 : 0);
    return 0;
}

// Where the pass's time goes: reading the rows through the service, and
// reading plus parsing each message.
int AttachProfile(const std::wstring& dir) {
    AttachLayout layout(dir);
    AttachReset(layout);
    for (int parse = 0; parse < 2; ++parse) {
        tovel::ComPtr<I_YVODatabase> db = FetchServices::FromToolFolder().createDatabase();
        db->Open(tovel::ToUtf8(layout.db).c_str(), kSqliteOpenFlags);
        db->Key(kKey, 15);
        double start = bench::NowSeconds();
        tovel::ComPtr<I_YVOStatement> rows(
            db->Query("select msgid_,msg from t_session_records where msg like \"%%FilePath=%%\";", nullptr, nullptr));
        size_t n = 0;
        while (rows->Step() == kSqliteRow) {
            const char* xml = rows->ColumnText(1);
            if (parse) {
                TiXmlDocument document;
                document.Parse(xml, nullptr, TIXML_ENCODING_UTF8);
                n += FindFileElement(document.FirstChildElement()) != nullptr;
            } else {
                n += xml != nullptr;
            }
        }
        printf("%s: %.3f s for %zu rows\n", parse ? "select+parse" : "select", bench::NowSeconds() - start, n);
    }
    // A pass with nothing left to rewrite, after one that did the rewrites.
    for (int round = 0; round < 2; ++round) {
        FetchProgress progress;
        FetchContext context(progress, FetchServices::FromToolFolder(), kKey);
        double start = bench::NowSeconds();
        ProcessAttachments(layout.db, layout.copyFolder, context);
        printf("pass %d: %.3f s, %llu rewritten\n", round + 1, bench::NowSeconds() - start,
               static_cast<unsigned long long>(context.Result().messagesRewritten));
    }
    return 0;
}

// Replaces the value of attribute `name` (first occurrence) in the XML text.
void ReplaceAttribute(std::string& xml, const std::string& name, const std::string& value) {
    std::string marker = " " + name + "=\"";
    size_t at = xml.find(marker);
    if (at == std::string::npos) return;
    at += marker.size();
    xml.replace(at, xml.find('"', at) - at, value);
}

int AttachReference(const std::wstring& dir) {
    AttachLayout layout(dir);
    AttachReset(layout);
    const std::string copyRecv = tovel::ToUtf8(layout.copyFolder) + "FileRecv\\";
    double start = bench::NowSeconds();
    sqlite3* db = nullptr;
    sqlite3_open_v2(tovel::ToUtf8(layout.db).c_str(), &db, 0x8006, nullptr);
    sqlite3_key(db, kKey, 15);
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2(db, "select msgid_,msg from t_session_records where msg like \"%%FilePath=%%\";", -1, &rows,
                       nullptr);
    unsigned long long updates = 0, batch = 0;
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    while (sqlite3_step(rows) == SQLITE_ROW) {
        long long id = sqlite3_column_int64(rows, 0);
        std::string xml = reinterpret_cast<const char*>(sqlite3_column_text(rows, 1));
        size_t clash = xml.find("\\c_");
        if (clash == std::string::npos) continue;
        std::string name = xml.substr(clash + 1, xml.find('"', clash) - clash - 1);
        name.insert(name.rfind('.'), "(1)");
        ReplaceAttribute(xml, "FilePath", copyRecv + name);
        ReplaceAttribute(xml, "Name", name);
        std::string sql =
            "UPDATE t_session_records SET msg=" + SqlQuote(xml) + " WHERE msgid_=" + std::to_string(id) + ";";
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        ++updates;
        if (++batch == 2000) {  // the same batches as the attachment pass
            sqlite3_exec(db, "COMMIT; BEGIN;", nullptr, nullptr, nullptr);
            batch = 0;
        }
    }
    sqlite3_finalize(rows);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    double seconds = bench::NowSeconds() - start;
    printf("%.3f %.1f updates=%llu\n", seconds, bench::PeakWorkingSetMb(), updates);
    return 0;
}

// The steps of a backup's copy loop one at a time over every file of the
// copy in <dest> (read from the system's cache after a first round): read
// alone, read and hash through the backup's hasher, read and hash with CNG
// called in place as the reference calls it, open and flush.
int Parts(const std::wstring& dest) {
    const std::vector<std::wstring> files = tovel::ListUserCopy(dest, kDemoUser);
    std::vector<char> buffer(1 << 20);
    uint64_t bytes = 0;
    // Seconds to read every file, handing each chunk to `chunk` and calling
    // `ended` after each file.
    auto readAll = [&](const std::function<void(const char*, DWORD)>& chunk, const std::function<void()>& ended) {
        const double start = bench::NowSeconds();
        bytes = 0;
        for (const std::wstring& relative : files) {
            HANDLE in = CreateFileW((dest + relative).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
            DWORD got = 0;
            while (ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) {
                if (chunk) chunk(buffer.data(), got);
                bytes += got;
            }
            if (ended) ended();
            CloseHandle(in);
        }
        return bench::NowSeconds() - start;
    };
    readAll({}, {});  // into the cache
    const double read = readAll({}, {});
    tovel::C_Sha256 hasher;
    const double hashed = readAll([&](const char* data, DWORD size) { hasher.Update(data, size); },
                                  [&] {
                                      std::string hex;
                                      (void)hasher.Finish(hex);
                                  });
    BCRYPT_ALG_HANDLE sha256 = nullptr;
    BCryptOpenAlgorithmProvider(&sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    BCRYPT_HASH_HANDLE hash = nullptr;
    const double inPlace = readAll(
        [&](const char* data, DWORD size) {
            if (!hash) BCryptCreateHash(sha256, &hash, nullptr, 0, nullptr, 0, 0);
            BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data)), size, 0);
        },
        [&] {
            unsigned char digest[32];
            if (hash) BCryptFinishHash(hash, digest, sizeof digest, 0);
            if (hash) BCryptDestroyHash(hash);
            hash = nullptr;
        });
    BCryptCloseAlgorithmProvider(sha256, 0);
    const double start = bench::NowSeconds();
    for (const std::wstring& relative : files) {
        unsigned long error = 0;
        (void)tovel::FlushFileToDisk(dest + relative, error);
    }
    const double flushed = bench::NowSeconds() - start;
    printf("%zu files, %.1f MB: read %.3f s, read and hash %.3f s (CNG in place %.3f s), open and flush %.3f s\n",
           files.size(), bytes / 1048576.0, read, hashed, inPlace, flushed);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (GetEnvironmentVariableW(L"BACKUP_BENCH_LOG", nullptr, 0))
        tovel::SetLogSink([](const std::wstring& line) { fputs(tovel::ToUtf8(line).c_str(), stderr); });
    if (argc >= 3 && wcscmp(argv[1], L"gen") == 0)
        return Generate(bench::WithSlash(argv[2]), argc >= 4 && wcscmp(argv[3], L"distinct") == 0);
    if (argc >= 4 && wcscmp(argv[1], L"backup") == 0)
        return Backup(bench::WithSlash(argv[2]), bench::WithSlash(argv[3]));
    if (argc >= 3 && wcscmp(argv[1], L"attach-gen") == 0) return AttachGenerate(bench::WithSlash(argv[2]));
    if (argc >= 3 && wcscmp(argv[1], L"attach") == 0) return Attach(bench::WithSlash(argv[2]));
    if (argc >= 4 && wcscmp(argv[1], L"pass") == 0) {  // the attachment pass alone: pass <msg.db> <files folder>
        FetchProgress progress;
        FetchContext context(progress, FetchServices::FromToolFolder(), kKey);
        double start = bench::NowSeconds();
        ProcessAttachments(argv[2], bench::WithSlash(argv[3]), context);
        printf("%.3f s, %llu rewritten, %llu copied\n", bench::NowSeconds() - start,
               static_cast<unsigned long long>(context.Result().messagesRewritten),
               static_cast<unsigned long long>(context.Result().filesCopied));
        return 0;
    }
    if (argc >= 3 && wcscmp(argv[1], L"attach-profile") == 0) return AttachProfile(bench::WithSlash(argv[2]));
    if (argc >= 3 && wcscmp(argv[1], L"parts") == 0) return Parts(bench::WithSlash(argv[2]));
    if (argc >= 3 && wcscmp(argv[1], L"attach-ref") == 0) return AttachReference(bench::WithSlash(argv[2]));
    fwprintf(stderr, L"usage: backup_bench gen|backup|attach-gen|attach|attach-ref ...\n");
    return 2;
}
