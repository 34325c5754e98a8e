#pragma once
// Packing: a folder's contents or one file into a new archive, or one file
// added to an existing archive. The archive under its final name is only
// ever replaced by a complete one: the work happens in a temporary file
// beside it that is renamed at the end (and removed on failure).
#include <string>

#include "base/ServiceInterfaces.h"

namespace yvozip {

struct PackOptions {
    int level = 6;  // deflate level of compressible entries
};

// 0 on success; otherwise a non-zero code and a log line.
int PackFolder(const std::wstring& archive, const std::wstring& folder, bool append, PFN_ZipStateCallback progress,
               const PackOptions& options);
int PackFile(const std::wstring& archive, const std::wstring& file, bool append, PFN_ZipStateCallback progress,
             const PackOptions& options);

// Result codes of the archive service (besides 0).
enum ZipError : int {
    kZipErrArgument = 1,
    kZipErrSource = 2,     // source missing or unreadable
    kZipErrArchive = 3,    // archive cannot be opened, written or replaced
    kZipErrCancelled = 4,  // the progress callback asked to stop
    kZipErrCorrupt = 5,    // not a zip, truncated or damaged
    kZipErrPassword = 6,   // wrong or missing password (CRC mismatch)
    kZipErrUnsafe = 7,     // an entry name would leave the target folder
    kZipErrLimits = 8,     // too many entries or too much expanded data
    kZipErrInternal = 9,
};

}  // namespace yvozip
