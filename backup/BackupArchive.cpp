/*
 * Packs a backup's data folder into a time-stamped zip beside it, through the zip service the
 * FetchContext provides. For exactly the length of the service call, Zip installs its context as
 * the thread's current job through ScopedZipJob. ZipStateCallback is called on that same thread,
 * so it finds the job's progress and stop flag without taking a parameter. A failure is recorded
 * in the context unless a stop caused it.
 */
#include "backup/BackupArchive.h"

#include <windows.h>

#include <cwchar>

#include "backup/FetchContext.h"
#include "base/Convert.h"
#include "base/Log.h"

namespace {
// The job that is packing on this thread (its progress and its stop flag):
// the zip service calls back on the thread that called it.
thread_local FetchContext* s_pZipJob = nullptr;

// Sets s_pZipJob for its lifetime and puts the earlier value back when destroyed, so a nested job
// is restored and no pointer to the context outlives the call.
class ScopedZipJob {
public:
    explicit ScopedZipJob(FetchContext* job) : m_previous(s_pZipJob) { s_pZipJob = job; }
    ~ScopedZipJob() { s_pZipJob = m_previous; }

private:
    FetchContext* m_previous;
};
}  // namespace

std::wstring MakeTimestamp() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t text[32];
    swprintf(text, 32, L"%04d%02d%02d_%02d%02d%02d", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
             now.wSecond);
    return text;
}

std::wstring MakeArchivePath(const std::wstring& dataFolder, const std::wstring& timestamp,
                             std::wstring& trimmedFolder) {
    trimmedFolder = dataFolder;
    while (!trimmedFolder.empty() && (trimmedFolder.back() == L'\\' || trimmedFolder.back() == L'/'))
        trimmedFolder.pop_back();
    return trimmedFolder + L"@" + timestamp + L".zip";
}

int Zip(const wchar_t* pszZipFile, const wchar_t* pszPath, FetchContext& context) {
    if (!pszZipFile) {
        YVO_LOG_AT("C_FeatchWnd::Zip", L"Parameter pszZipFile is NULL");
        return 0;
    }
    if (!pszPath) {
        YVO_LOG_AT("C_FeatchWnd::Zip", L"Parameter pszPath is NULL");
        return 0;
    }
    tovel::ComPtr<I_YVOZip> zip;
    if (context.Services().createZip) zip = context.Services().createZip();
    if (!zip) {
        YVO_LOG_AT("C_FeatchWnd::Zip", L"Zip [%s] failed!", pszZipFile);
        context.AddFailure(pszZipFile, L"压缩服务不可用");
        return 0;
    }
    int status;
    {
        // The scope closes right after the call, so callbacks from this call report to this
        // context only.
        ScopedZipJob scope(&context);
        status = zip->Zip(pszZipFile, kZipSourceFolder, pszPath, kZipModeNew, nullptr, ZipStateCallback);
    }
    YVO_LOG_AT("C_FeatchWnd::Zip", L"Zip [%s ==> %s] %s", pszZipFile, pszPath, status == 0 ? L"Succeeded" : L"Failed!");
    // A stop answered through the callback ends the service early; it keeps
    // no partial archive, and a cancelled backup is not a failure.
    if (status != 0 && !context.StopRequested())
        context.AddFailure(pszZipFile, L"无法写入压缩包（" + std::to_wstring(status) + L"）");
    return status == 0 ? 1 : 0;
}

int ZipStateCallback(ZipState* psZipState) {
    if (!psZipState) {
        YVO_LOG_AT("C_FeatchWnd::ZipStateCallback", L"Parameter psZipState is NULL");
        return 0;
    }
    FetchContext* job = s_pZipJob;
    if (!job) return 0;
    if (job->StopRequested()) return 1;  // asks the service to stop
    FetchProgress* progress = &job->Progress();
    std::wstring name;
    YvoMByte2WByte(psZipState->name, name);
    // A total of zero would divide by zero, so only the entry name is shown.
    if (psZipState->total == 0) {
        progress->SetStatus(name);
    } else {
        // Worked in double and truncated: 50 of a total of 200 gives 25.
        int percent = static_cast<int>(static_cast<double>(psZipState->current) / psZipState->total * 100.0);
        progress->SetPercentAndStatus(percent, name);
    }
    return 0;
}
