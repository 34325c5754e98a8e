#pragma once
// Extracting an archive into a folder, safely.
//
// How it works: every entry is read from the central directory and checked
// first (name, count, total expanded size, password need); only when all of
// them pass does extraction start. Each file is written to a temporary file
// beside its target and verified (size, CRC); only when every entry is
// complete do the temporary files replace their targets. A wrong password
// or a damaged entry therefore changes nothing in the folder.
#include <cstdint>
#include <string>

namespace yvozip {

struct UnpackLimits {
    uint64_t maxEntries = 1000000;
    uint64_t maxTotalBytes = 32ull << 30;  // 32 GiB expanded
};

// 0 on success, else one of the ZipError codes (see ZipPacker.h) and a log line.
int UnpackArchive(const std::wstring& archive, const std::wstring& folder, const char* password,
                  const UnpackLimits& limits);

}  // namespace yvozip
