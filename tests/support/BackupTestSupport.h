#pragma once
// Shared pieces of the backup job tests: a scratch folder, small file
// helpers, direct SQL on the encrypted databases, a recording archive service and a recording callback.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "backup/FetchContext.h"

namespace backup_test {

constexpr const char* kKey = "KRVD@4719$HPQE#";  // the default database key setting

// A fresh folder below %TEMP%, removed with everything in it at the end.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    const std::wstring& Path() const { return m_path; }  // ends with "\"
    std::wstring operator/(const std::wstring& relative) const { return m_path + relative; }

private:
    std::wstring m_path;
};

void WriteBytes(const std::wstring& path, const std::string& bytes);  // creates parents, long paths allowed
std::string ReadBytes(const std::wstring& path);                      // "" when missing
bool Exists(const std::wstring& path);
void RemoveTree(const std::wstring& folder);
// Relative paths of every file below `root` (any depth), sorted.
std::vector<std::wstring> ListTree(const std::wstring& root);

// Services with the tool's SQLite3.dll and the given zip object (may be null).
FetchServices TestServices(I_YVOZip* zip = nullptr);

// Runs SQL on an encrypted database (created when missing); returns rows of
// the first column of a query as text.
void ExecSql(const std::wstring& path, const std::string& sql);
std::vector<std::string> QueryColumn(const std::wstring& path, const std::string& sql);

// A minimal client data set: msg.db with t_session_records, Contacts.db with
// t_emp, Cache.db with t_enterpriseuser_a/_b, all encrypted with kKey.
void CreateClientDatabases(const std::wstring& dataFolder);
// Leaves `database` as a client killed inside a write leaves it: `sql` has
// run without being committed, with so small a page cache that changed pages
// reached the file, and a hot "-journal" beside it holds the pages to put back.
void MakeHotJournal(const std::wstring& database, const std::string& sql);
void AddMessage(const std::wstring& messageDb, int64_t msgId, const std::string& xml);
// A message whose first "Message" element holds one file element.
std::string FileMessageXml(const std::wstring& filePath, const std::string& sizeAttribute,
                           const std::string& text = "hello");

// Archive service that records its calls, reports the files of the folder
// through the callback (entry names in the ANSI code page) and writes a
// small file at the archive path.
class RecordingZip : public I_YVOZip {
public:
    YVORESULT QueryInterface(const wchar_t*, void**) override { return YVO_E_NOTIMPL; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    int Zip(const wchar_t* archive, int sourceKind, const wchar_t* source, int mode, void* reserved,
            PFN_ZipStateCallback progress) override;
    int Unzip(const wchar_t*, const wchar_t*, int, const char*, int) override { return -1; }

    struct Call {
        std::wstring archive, source;
        int sourceKind, mode;
        bool reservedNull, hasProgress;
    };
    std::vector<Call> calls;
    int result = 0;
    int stoppedAt = -1;  // the entry at which the callback asked to stop
    // Called from inside Zip after each callback (observe the progress there).
    std::function<void(const ZipState&)> afterEntry;
};

class RecordingCallback : public I_FetchCallback {
public:
    void OnFetchFinished(const FetchResult& result) noexcept override;
    int calls = 0;
    FetchResult last;
};

}  // namespace backup_test
