#pragma once
// The export and import jobs, without windows. Each runs to its end on the
// calling (worker) thread and reports once through I_ExchangeJobCallback;
// the windows implement the callback and marshal it to their UI thread.
//
// Export: mode 1 writes an RTF transcript of one session; any other mode packs
// the user's contact and message databases ("contacts.db", "msg.db") into a
// zip package by way of the package folder "<user data>\ExpImpDB\".
// Import: unpacks a package into a fresh staging folder inside the package
// folder, takes only the two databases from it, checks that both are the
// client's databases (so a bad message database cannot fail the import after
// the contacts went in), and hands them to the engine's import service,
// contacts first.
#include <cstdint>
#include <string>

#include "config/ToolSettings.h"
#include "exchange/RtfWriter.h"
#include "base/EngineInterfaces.h"

enum class ExchangeOutcome {
    Nothing,     // RTF export of a session without messages, or no import service
    RtfWritten,  // count = messages handed to the conversion that were accepted
    RtfFailed,   // the transcript could not be written whole; no file was left
    PackageWritten,
    PackageFailed,
    Imported,
    ImportFailed,
    ImportedContactsOnly,  // the contacts were merged, then the messages failed
};

class I_ExchangeJobCallback {
public:
    virtual void OnJobFinished(ExchangeOutcome outcome, int count) noexcept = 0;

protected:
    ~I_ExchangeJobCallback() = default;
};

struct ExportRequest {
    std::wstring path;               // target file
    I_YVOMsgMgr* pMsgMgr = nullptr;  // borrowed; must outlive the job
    uint64_t sessionId = 0;
    I_YVOSessionMgr* pSessionMgr = nullptr;  // borrowed; Flush before copying
    int mode = 0;                            // 1 = RTF transcript, else package
    std::wstring headerFormat;               // seven %s; empty gives an empty header line
    std::wstring packageFolder;              // resolved by the caller; empty: PackageFolder() when the job runs
    PFN_OpenRtfStream pfnOpenRtf = nullptr;  // opens the transcript's stream; null: the file itself
};

struct ImportRequest {
    std::wstring path;                     // the package
    I_YVOImportMsg* pImportMgr = nullptr;  // borrowed; must outlive the job
    // Opens the package's databases for the check made before either is
    // imported (the engine's own key, tried before no key at all).
    std::string databaseKey = tovel::kDefaultDatabaseKey;
    std::wstring packageFolder;  // resolved by the caller; empty: PackageFolder() when the job runs
};

constexpr int kExportModeRtf = 1;
// Packages larger than this are not opened (the zip service bounds expansion itself).
constexpr uint64_t kMaxPackageBytes = 4ull << 30;
// What a package may declare, all entries together, and how many entries it
// may hold (it should hold two).
constexpr uint64_t kMaxExpandedBytes = 8ull << 30;
constexpr unsigned kMaxPackageEntries = 64;

// "<data folder of $(LoginId)>ExpImpDB\", empty when the user's folder is unknown.
std::wstring PackageFolder();

// Run on the worker thread; never throw.
void RunExportJob(const ExportRequest& request, I_ExchangeJobCallback* pCallback) noexcept;
void RunImportJob(const ImportRequest& request, I_ExchangeJobCallback* pCallback) noexcept;

// The RTF transcript alone: the count of accepted messages, kTranscriptEmpty
// when there were none (no file is created then), kTranscriptFailed when it
// could not be written whole. The transcript goes to a temporary file beside
// the target, which replaces the target only once it is complete, so a failed
// export leaves no partial file and an earlier file of that name as it was.
constexpr int kTranscriptEmpty = -1;
constexpr int kTranscriptFailed = -2;
int WriteRtfTranscript(const ExportRequest& request);
// The package alone; true on success.
bool WritePackage(const ExportRequest& request);
// The import alone; true when both databases were imported. `contactsImported`,
// when given, tells whether the contacts went in (also when the messages then failed).
bool ImportPackage(const ImportRequest& request, bool* contactsImported = nullptr);

namespace tovel {
// Replaces each "%s" of `format` by the next argument and "%%" by "%"; other
// characters, including other conversions, are kept as text (skin texts are
// data, never a printf format).
std::wstring FormatWithStrings(const std::wstring& format, std::initializer_list<const wchar_t*> args);
// The same with "%d" and one number.
std::wstring FormatWithNumber(const std::wstring& format, int number);
}  // namespace tovel
