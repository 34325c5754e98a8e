// Makes a small backup into <folder>\tool\ from client data it writes into
// <folder>\live\, for checkers we did not write (Debian's sha256sum). Exit
// code 0 when the backup wrote its list of checksums.
#include <windows.h>

#include <string>

#include "tests/support/BackupTestSupport.h"
#include "backup/FetchJob.h"

using namespace backup_test;

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    std::wstring folder = argv[1];
    if (folder.back() != L'\\') folder += L'\\';
    const std::wstring liveData = folder + L"live\\Yvo_Data\\1001\\";
    const std::wstring liveFiles = folder + L"live\\Yvo_Files\\1001\\";
    const std::wstring tool = folder + L"tool\\";
    try {
        CreateClientDatabases(liveData);
        WriteBytes(liveFiles + L"FileRecv\\plain.txt", "plain");
        WriteBytes(liveFiles + L"FileRecv\\报告 第一版.docx", "report");
        WriteBytes(liveFiles + L"FileRecv\\two  spaces.txt", "spaces");
        WriteBytes(liveFiles + L"Image\\empty.png", "");
        AddMessage(liveData + L"msg.db", 1, FileMessageXml(liveFiles + L"FileRecv\\plain.txt", "5"));
    } catch (...) {
        return 3;
    }
    RecordingZip zip;
    RecordingCallback callback;
    auto resolve = [&tool](FetchPlan& p) {
        p.backupDataFolder = tool + L"Yvo_Data\\1001\\";
        p.backupFilesFolder = tool + L"Yvo_Files\\1001\\";
        p.backupMessageDb = tool + L"Yvo_Data\\1001\\msg.db";
        return true;
    };
    C_FetchJob job(callback, TestServices(&zip), kKey, SyncIdentity{1001, L"me", L"我", 1}, resolve);
    if (!job.Start(FetchPlan{liveData, liveFiles, L"", L"", L"", L""}) || !job.Wait(60000)) return 4;
    return callback.last.manifestWritten && callback.last.failures.empty() ? 0 : 1;
}
