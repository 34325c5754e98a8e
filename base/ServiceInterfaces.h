#pragma once
// Contracts of the archive service (YvoZip.dll, "TRMO.YVOZip") and the database
// service (SQLite3.dll, "TRMO.SQLite3.Database"). Both sides of these are ours:
// the tool calls through them and platform/ implements them.
#include <cstdint>

#include "base/YvoUnknown.h"

#define YVO_IID_ZIP L"TRMO.YVOZip"
#define YVO_IID_DATABASE L"TRMO.SQLite3.Database"

constexpr int kZipStateNameBytes = 1024;

// Progress record handed to a Zip progress callback. The service calls back
// once before each entry (current = entries done so far) and once more when
// the last entry is written (current == total).
struct ZipState {
    uint32_t total;                 // entries to process
    uint32_t current;               // entries done so far
    char name[kZipStateNameBytes];  // entry being processed, zero-terminated, ANSI code page of the calling thread
};
using PFN_ZipStateCallback = int (*)(ZipState* psZipState);

constexpr int kZipSourceFolder = 0;  // source: a wide folder path, its contents are packed
constexpr int kZipSourceFiles = 1;   // source: 1024 wide characters holding one file path, zero-filled
constexpr int kZipModeNew = 1;
constexpr int kZipModeAdd = 2;
constexpr int kZipFileListChars = 1024;

// Slots: 0-2 base, 3 Zip, 4 Unzip. Zip/Unzip return 0 for success; any other
// value is a failure and the service has logged why.
class I_YVOZip : public I_YVOUnknown {
public:
    // A failed Zip leaves no partial archive under the final name (an added
    // file goes to a copy that replaces the archive only when complete). A
    // progress callback that answers non-zero stops the pack as a failure.
    virtual int Zip(const wchar_t* archive, int sourceKind, const wchar_t* source, int mode, void* reserved,
                    PFN_ZipStateCallback progress) = 0;
    // Never writes outside `folder`: an archive holding an unsafe entry name is
    // refused as a whole before anything is extracted. password may be null.
    virtual int Unzip(const wchar_t* archive, const wchar_t* folder, int reserved1, const char* password,
                      int reserved2) = 0;

protected:
    ~I_YVOZip() = default;
};

constexpr int kSqliteRow = 100;
constexpr int kSqliteOpenFlags = 0x8006;  // read-write | create | full mutex

// Row cursor. Slots: 0-2 base, 3 Step, 4 ColumnInt64, 5 ColumnText; ours
// add 6 ColumnCount, 7 ColumnType, 8 BindText, 9 BindInt64, 10 Reset.
class I_YVOStatement : public I_YVOUnknown {
public:
    virtual int Step() = 0;  // 100 while a row is ready
    virtual int64_t ColumnInt64(int column) = 0;
    virtual const char* ColumnText(int column) = 0;  // UTF-8, valid until the next Step
    virtual int ColumnCount() = 0;
    virtual int ColumnType(int column) = 0;
    virtual int BindText(int index, const char* utf8) = 0;  // 1-based, like SQLite
    virtual int BindInt64(int index, int64_t value) = 0;
    virtual int Reset() = 0;

protected:
    ~I_YVOStatement() = default;
};

// Connection. The operations callers rely on keep their order (Open, Attach,
// Key, Exec, Query) with others between them; our SQLite3.dll gives them
// these slots, which a caller built without this header must use:
//   0-2 base, 3 Open, 4 Close, 5 Attach, 6 Key, 7 Exec, 8 ErrorMessage,
//   9 Query, 10 Changes.
class I_YVODatabase : public I_YVOUnknown {
public:
    virtual int Open(const char* utf8Path, int flags) = 0;  // 0 = open
    virtual int Close() = 0;
    // The attached database is read with the key given to Key (if any).
    virtual int Attach(const char* utf8Path, const char* schema, int reserved) = 0;  // 0 = attached
    virtual int Key(const void* key, int keyLength) = 0;                             // 0 = accepted
    virtual int Exec(const char* sql, void* reserved1, void* reserved2, void* reserved3) = 0;
    virtual const char* ErrorMessage() = 0;
    virtual I_YVOStatement* Query(const char* sql, void* reserved1, void* reserved2) = 0;
    virtual int64_t Changes() = 0;

protected:
    ~I_YVODatabase() = default;
};
