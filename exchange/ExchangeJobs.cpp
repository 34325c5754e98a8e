#include "exchange/ExchangeJobs.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <memory>
#include <vector>

// iowin32.h needs the declarations unzip.h brings in.
#include <unzip.h>
#include <iowin32.h>

#include "exchange/MsgToRtf.h"
#include "exchange/RtfWriter.h"
#include "host/HostCalls.h"
#include "base/Log.h"
#include "base/PathTokens.h"
#include "base/ServiceUse.h"
#include "base/FileSystem.h"
#include "base/Convert.h"
#include "base/Handles.h"

namespace tovel {

namespace {
// Copies `format`, turning "%%" into "%" and handing every other "%" and the
// character after it to `convert`, which appends its text and returns true,
// or returns false to keep them as they are.
template <class Convert>
std::wstring Substitute(const std::wstring& format, Convert convert) {
    std::wstring out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == L'%' && i + 1 < format.size()) {
            if (format[i + 1] == L'%' || convert(format[i + 1], out)) {
                if (format[i + 1] == L'%') out += L'%';
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}
}  // namespace

std::wstring FormatWithStrings(const std::wstring& format, std::initializer_list<const wchar_t*> args) {
    auto next = args.begin();
    return Substitute(format, [&](wchar_t conversion, std::wstring& out) {
        if (conversion != L's') return false;
        if (next != args.end() && *next) out += *next;
        if (next != args.end()) ++next;
        return true;
    });
}

std::wstring FormatWithNumber(const std::wstring& format, int number) {
    bool used = false;
    return Substitute(format, [&](wchar_t conversion, std::wstring& out) {
        if (conversion != L'd' || used) return false;
        out += std::to_wstring(number);
        used = true;
        return true;
    });
}

}  // namespace tovel

namespace {

constexpr wchar_t kContactsFile[] = L"contacts.db";
constexpr wchar_t kMessagesFile[] = L"msg.db";
constexpr wchar_t kStagingFolder[] = L"unpack.tmp\\";

constexpr int kSqliteOpenReadOnly = 0x8001;  // read-only | full mutex

enum class DatabaseCheck { Holds, Lacks, Unknown };

// Whether the database at `path` holds every table of `tables`, read with the
// key and, like the engine, without one. Unknown when there is no database
// service to ask: the engine then judges alone.
DatabaseCheck HoldsTables(const std::wstring& path, std::initializer_list<const char*> tables, const std::string& key) {
    const std::string utf8Path = tovel::ToUtf8(path);
    for (bool keyed : {true, false}) {
        tovel::ComPtr<I_YVODatabase> db = tovel::LoadService<I_YVODatabase>(tovel::kDatabaseLibrary, YVO_IID_DATABASE);
        if (!db) return DatabaseCheck::Unknown;
        if (db->Open(utf8Path.c_str(), kSqliteOpenReadOnly) != 0) return DatabaseCheck::Lacks;
        std::vector<std::string> present;
        if (!keyed || db->Key(key.data(), static_cast<int>(key.size())) == 0) {
            tovel::ComPtr<I_YVOStatement> rows = db.AdoptFromSameLibrary(
                db->Query("SELECT name FROM sqlite_master WHERE type = 'table';", nullptr, nullptr));
            while (rows && rows->Step() == kSqliteRow)
                if (const char* name = rows->ColumnText(0)) present.emplace_back(name);
        }
        db->Close();
        if (present.empty()) continue;  // not readable this way
        for (const char* table : tables)
            if (std::find(present.begin(), present.end(), table) == present.end()) return DatabaseCheck::Lacks;
        return DatabaseCheck::Holds;
    }
    return DatabaseCheck::Lacks;
}

bool IsRegularFile(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

using tovel::FolderExists;
using tovel::RemoveTree;

bool ShellCopy(const std::wstring& source, const std::wstring& target) {
    std::wstring from = source + L'\0';  // double-zero-terminated lists
    std::wstring to = target + L'\0';
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_COPY;
    operation.pFrom = from.c_str();
    operation.pTo = to.c_str();
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_NOCONFIRMMKDIR;
    int rc = SHFileOperationW(&operation);
    if (rc != 0 || operation.fAnyOperationsAborted) {
        YVO_LOG_AT("C_ExportMsg::ExportDatabase", L"Copy %s to %s failed: %d", source.c_str(), target.c_str(), rc);
        return false;
    }
    return true;
}

// Reads the archive's directory: false when it is not a zip, holds more
// entries than a package ever does, or declares more bytes than the bound.
bool PackageWithinBounds(const std::wstring& archive) {
    zlib_filefunc64_def io;
    fill_win32_filefunc64W(&io);
    unzFile uf = unzOpen2_64(archive.c_str(), &io);
    if (!uf) return false;
    bool ok = true;
    uint64_t total = 0;
    unsigned entries = 0;
    for (int rc = unzGoToFirstFile(uf); ok && rc == UNZ_OK; rc = unzGoToNextFile(uf)) {
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
            ++entries > kMaxPackageEntries || info.uncompressed_size > kMaxExpandedBytes ||
            (total += info.uncompressed_size) > kMaxExpandedBytes)
            ok = false;
    }
    unzClose(uf);
    return ok && entries > 0;
}

}  // namespace

std::wstring PackageFolder() {
    std::wstring folder = L"$(LoginId)";
    if (YvoReplaceToken(folder) <= 0 || folder.empty()) return std::wstring();
    if (folder.back() != L'\\') folder += L'\\';
    return folder + L"ExpImpDB\\";
}

namespace {

// A new, empty file in the folder of `target`, named so that nothing else
// takes it; empty when the folder does not take one.
std::wstring TemporaryFileBeside(const std::wstring& target) {
    const size_t slash = target.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring(L".") : target.substr(0, slash + 1);
    wchar_t name[MAX_PATH + 1] = {};
    if (folder.size() >= MAX_PATH - 14 || !GetTempFileNameW(folder.c_str(), L"rtf", 0, name)) return std::wstring();
    return name;
}

// The transcript as the engine hands out the messages: the file is created at
// the first one (a session without messages leaves none), and no message is
// kept longer than its conversion takes. The first failure stops the run.
struct TranscriptRun {
    explicit TranscriptRun(const ExportRequest& request)
        : request(request),
          header(tovel::FormatWithStrings(request.headerFormat, {L"/*\r", L"", L"\r", L"", L"\r", L"", L"*/\r\r"})),
          // Read once: the setting does not change during an export, and asking
          // the host for every message would cost more than the conversion itself.
          converter(YvoHostGetFunctionSwitch(L"MsgIdBefore") != 0 ? 1 : 0) {}

    // Whatever is left of a run that did not finish goes.
    ~TranscriptRun() {
        if (writer) (void)writer->Close();
        if (!temporary.empty()) DeleteFileW(temporary.c_str());
    }

    // Returns 0, which ends the engine's enumeration, once the run failed.
    static int OnMessage(const char* pcszUtf8Xml, void* pContext) noexcept {
        auto* run = static_cast<TranscriptRun*>(pContext);
        try {
            return run->Add(pcszUtf8Xml);
        } catch (...) {
            run->Fail(L"the conversion failed");
            return 0;
        }
    }

    int Add(const char* pcszUtf8Xml) {
        if (failed) return 0;
        if (delivered++ == 0 && !Start()) return 0;
        wrapped.assign("<MsgRich>").append(pcszUtf8Xml ? pcszUtf8Xml : "").append("</MsgRich>");
        if (converter.Add(wrapped.c_str(), writer.get()) != 0) ++exported;
        if (writer->Failed() || converter.Incomplete()) {
            Fail(writer->Failed() ? L"a write failed" : L"a long message could not be read whole");
            return 0;
        }
        return delivered;
    }

    // The temporary file, opened with the header line written.
    bool Start() {
        temporary = TemporaryFileBeside(request.path);
        if (temporary.empty()) {
            Fail(L"no file can be created beside it");
            return false;
        }
        writer = std::make_unique<C_RtfWriter>(temporary, request.pfnOpenRtf);
        if (!writer->Open()) {
            Fail(L"the file cannot be created");
            return false;
        }
        writer->WriteTextLine(header.data(), header.size(), false);
        return true;
    }

    // Ends the document and puts it in place: the count, or kTranscriptFailed.
    int Finish() {
        if (failed) return kTranscriptFailed;
        writer->WriteRaw("\\cf0\\par }");
        if (!writer->Close()) {
            Fail(L"writing the file failed");
            return kTranscriptFailed;
        }
        if (!MoveFileExW(temporary.c_str(), request.path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            Fail(L"the file cannot replace the target");
            return kTranscriptFailed;
        }
        temporary.clear();
        return exported;
    }

    void Fail(const wchar_t* why) {
        if (!failed) YVO_LOG_AT("C_ExportMsg::ExportRtf", L"Transcript %s not written: %s", request.path.c_str(), why);
        failed = true;
    }

    const ExportRequest& request;
    std::wstring header;
    C_MsgToRtf converter;
    std::unique_ptr<C_RtfWriter> writer;
    std::wstring temporary;  // the file being written, until it is in place
    std::string wrapped;
    int delivered = 0;
    int exported = 0;
    bool failed = false;
};

}  // namespace

int WriteRtfTranscript(const ExportRequest& request) {
    TranscriptRun run(request);
    if (request.pMsgMgr) request.pMsgMgr->GetSessionMessageTexts(request.sessionId, &TranscriptRun::OnMessage, &run);
    if (run.delivered == 0) return kTranscriptEmpty;
    return run.Finish();
}

bool WritePackage(const ExportRequest& request) {
    std::wstring packageFolder = request.packageFolder.empty() ? PackageFolder() : request.packageFolder;
    if (packageFolder.empty() || !YvoMakeDir(packageFolder.c_str())) return false;
    std::wstring dataFolder = packageFolder.substr(0, packageFolder.size() - wcslen(L"ExpImpDB\\"));
    const std::wstring contactsSource = dataFolder + kContactsFile;
    const std::wstring messagesSource = dataFolder + kMessagesFile;
    if (request.pSessionMgr) (void)request.pSessionMgr->Flush();
    if (!FolderExists(packageFolder) || !IsRegularFile(contactsSource) || !IsRegularFile(messagesSource)) {
        YVO_LOG_AT("C_ExportMsg::ExportDatabase", L"Databases missing in %s", dataFolder.c_str());
        return false;
    }
    const std::wstring contactsCopy = packageFolder + kContactsFile;
    const std::wstring messagesCopy = packageFolder + kMessagesFile;
    if (!ShellCopy(contactsSource, contactsCopy) || !ShellCopy(messagesSource, messagesCopy)) return false;

    tovel::ComPtr<I_YVOZip> pZip = tovel::LoadService<I_YVOZip>(tovel::kZipLibrary, YVO_IID_ZIP);
    if (!pZip) return false;
    std::vector<wchar_t> list(kZipFileListChars, L'\0');
    wcsncpy(list.data(), contactsCopy.c_str(), kZipFileListChars - 1);
    if (pZip->Zip(request.path.c_str(), kZipSourceFiles, list.data(), kZipModeNew, nullptr, nullptr) != 0) return false;
    std::fill(list.begin(), list.end(), L'\0');
    wcsncpy(list.data(), messagesCopy.c_str(), kZipFileListChars - 1);
    return pZip->Zip(request.path.c_str(), kZipSourceFiles, list.data(), kZipModeAdd, nullptr, nullptr) == 0;
}

bool ImportPackage(const ImportRequest& request, bool* contactsImported) {
    if (contactsImported) *contactsImported = false;
    std::wstring packageFolder = request.packageFolder.empty() ? PackageFolder() : request.packageFolder;
    if (packageFolder.empty() || !YvoMakeDir(packageFolder.c_str())) return false;
    WIN32_FILE_ATTRIBUTE_DATA info{};
    if (request.path.empty() || !GetFileAttributesExW(request.path.c_str(), GetFileExInfoStandard, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        YVO_LOG_AT("C_ImportMsg::ImportMsg", L"Package %s not found", request.path.c_str());
        return false;
    }
    uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > kMaxPackageBytes) {
        YVO_LOG_AT("C_ImportMsg::ImportMsg", L"Package %s too large", request.path.c_str());
        return false;
    }

    if (!PackageWithinBounds(request.path)) {
        YVO_LOG_AT("C_ImportMsg::ImportMsg", L"Package %s is not a zip within bounds", request.path.c_str());
        return false;
    }
    // The archive is untrusted: it goes into an empty staging folder and only
    // the two databases, as plain files, are taken out of it.
    const std::wstring staging = packageFolder + kStagingFolder;
    RemoveTree(staging);
    if (!CreateDirectoryW(staging.c_str(), nullptr)) return false;
    bool unpacked = false;
    {
        tovel::ComPtr<I_YVOZip> pZip = tovel::LoadService<I_YVOZip>(tovel::kZipLibrary, YVO_IID_ZIP);
        unpacked = pZip && pZip->Unzip(request.path.c_str(), staging.c_str(), 0, nullptr, 0) == 0;
    }
    const std::wstring contactsDb = packageFolder + kContactsFile;
    const std::wstring messagesDb = packageFolder + kMessagesFile;
    bool taken = unpacked && IsRegularFile(staging + kContactsFile) && IsRegularFile(staging + kMessagesFile) &&
                 MoveFileExW((staging + kContactsFile).c_str(), contactsDb.c_str(), MOVEFILE_REPLACE_EXISTING) &&
                 MoveFileExW((staging + kMessagesFile).c_str(), messagesDb.c_str(), MOVEFILE_REPLACE_EXISTING);
    RemoveTree(staging);
    if (!taken) {
        YVO_LOG_AT("C_ImportMsg::ImportMsg", L"%s is not a package of contacts.db and msg.db", request.path.c_str());
        return false;
    }
    // Both are checked before either is imported: the engine imports each in
    // a transaction of its own, so a message database it refuses after the
    // contacts went in would leave the user's records half changed.
    if (HoldsTables(contactsDb, {"t_emp"}, request.databaseKey) == DatabaseCheck::Lacks ||
        HoldsTables(messagesDb, {"t_session", "t_session_records"}, request.databaseKey) == DatabaseCheck::Lacks) {
        YVO_LOG_AT("C_ImportMsg::ImportMsg", L"%s does not hold the client's databases", request.path.c_str());
        return false;
    }
    if (!request.pImportMgr->ImportDatabase(contactsDb.c_str(), kImportContacts)) return false;
    if (contactsImported) *contactsImported = true;
    return request.pImportMgr->ImportDatabase(messagesDb.c_str(), kImportMessages) != 0;
}

void RunExportJob(const ExportRequest& request, I_ExchangeJobCallback* pCallback) noexcept {
    const bool rtf = request.mode == kExportModeRtf;
    ExchangeOutcome outcome = ExchangeOutcome::Nothing;
    int count = 0;
    try {
        if (rtf) {
            count = WriteRtfTranscript(request);
            outcome = count == kTranscriptEmpty    ? ExchangeOutcome::Nothing
                      : count == kTranscriptFailed ? ExchangeOutcome::RtfFailed
                                                   : ExchangeOutcome::RtfWritten;
        } else {
            outcome = WritePackage(request) ? ExchangeOutcome::PackageWritten : ExchangeOutcome::PackageFailed;
        }
    } catch (...) {
        // Nothing was exported: the window says so rather than waiting for ever.
        outcome = rtf ? ExchangeOutcome::RtfFailed : ExchangeOutcome::PackageFailed;
    }
    if (pCallback) pCallback->OnJobFinished(outcome, count < 0 ? 0 : count);
}

void RunImportJob(const ImportRequest& request, I_ExchangeJobCallback* pCallback) noexcept {
    ExchangeOutcome outcome = ExchangeOutcome::Nothing;
    bool contactsImported = false;
    try {
        if (!request.pImportMgr) {
            YVO_LOG_AT("C_ImportMsg::ImportMsg", L"Get m_pImportMgr pointer failed");
        } else if (ImportPackage(request, &contactsImported)) {
            outcome = ExchangeOutcome::Imported;
        } else {
            outcome = contactsImported ? ExchangeOutcome::ImportedContactsOnly : ExchangeOutcome::ImportFailed;
        }
    } catch (...) {
        YVO_LOG_AT("C_ImportMsg::ImportMsg", L"The import ended on an unexpected error");
        outcome = contactsImported ? ExchangeOutcome::ImportedContactsOnly : ExchangeOutcome::ImportFailed;
    }
    if (pCallback) pCallback->OnJobFinished(outcome, 0);
}
