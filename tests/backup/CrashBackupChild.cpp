// The backup job on demo data, as a process of its own that the crash trials
// end with TerminateProcess at random points:
//
//   CrashBackupChild <demo root> <tool folder> <user id>
//
// backs up the demo user below <demo root> (TovelDemo's --root layout) into
// <tool folder>\Yvo_Data\<id>\ and <tool folder>\Yvo_Files\<id>\, the way the
// backup window does. Exit code 0 when the job ran to its end without a failure.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "backup/FetchJob.h"

namespace {

constexpr const char* kKey = "KRVD@4719$HPQE#";  // the default database key setting

class Quiet : public I_FetchCallback {
public:
    void OnFetchFinished(const FetchResult& r) noexcept override { result = r; }
    FetchResult result;
};

std::wstring Slash(std::wstring path) {
    if (!path.empty() && path.back() != L'\\') path += L'\\';
    return path;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        fwprintf(stderr, L"usage: CrashBackupChild <demo root> <tool folder> <user id>\n");
        return 2;
    }
    const std::wstring root = Slash(argv[1]), tool = Slash(argv[2]);
    const unsigned long userId = wcstoul(argv[3], nullptr, 10);
    const std::wstring id = std::to_wstring(userId) + L"\\";
    FetchPlan plan;
    plan.sourceDataFolder = root + L"AppData\\Yvo_Data\\" + id;
    plan.sourceFilesFolder = root + L"Documents\\Yvo_Files\\" + id;
    plan.receivedFilesFolder = root + L"Received Files\\Yvo_Files\\" + id;
    auto resolve = [&](FetchPlan& p) {
        p.backupDataFolder = tool + L"Yvo_Data\\" + id;
        p.backupFilesFolder = tool + L"Yvo_Files\\" + id;
        p.backupMessageDb = p.backupDataFolder + L"msg.db";
        return true;
    };
    Quiet callback;
    C_FetchJob job(callback, FetchServices::FromToolFolder(), kKey,
                   SyncIdentity{static_cast<uint32_t>(userId), L"zhangwei", L"张伟", 1}, resolve);
    if (!job.Start(plan)) return 1;
    job.Wait();
    return callback.result.cancelled || !callback.result.failures.empty() ? 1 : 0;
}
