/*
 * Path, folder, temporary-file, time and code-page helpers built directly on Win32 calls. Each
 * reports failure with an empty string or false, and the time pair converts between UTC file times
 * and local DOS stamps.
 */
#include "platform/zip/FileUtil.h"

#include <atomic>

namespace yvozip {

std::wstring FullPathOf(const std::wstring& path) {
    if (path.empty()) return {};
    DWORD need = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (need == 0) return {};
    std::wstring full(need, L'\0');
    DWORD got = ::GetFullPathNameW(path.c_str(), need, &full[0], nullptr);
    if (got == 0 || got >= need) return {};
    full.resize(got);
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    return full;
}

bool EnsureFolder(const std::wstring& folder) {
    if (folder.empty()) return false;
    DWORD attrs = ::GetFileAttributesW(folder.c_str());
    // An existing path succeeds only when it is a folder; a file of that name makes the call fail.
    if (attrs != INVALID_FILE_ATTRIBUTES) return (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
    size_t slash = folder.find_last_of(L"\\/");
    if (slash != std::wstring::npos && slash > 0) {
        std::wstring parent = folder.substr(0, slash);
        // Stop at a drive root ("C:") or a UNC share.
        if (!(parent.size() == 2 && parent[1] == L':') && !EnsureFolder(parent)) return false;
    }
    // When creation fails, another caller may have made the folder meanwhile, so its presence is
    // checked again.
    if (::CreateDirectoryW(folder.c_str(), nullptr)) return true;
    attrs = ::GetFileAttributesW(folder.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::wstring TempPathBeside(const std::wstring& target) {
    static std::atomic<unsigned> s_counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        wchar_t suffix[48];
        // The process id and a process-wide counter give names like target.1234-0.tmp. Up to 100
        // candidates are tried before the plain .tmp fallback. The existence check does not
        // reserve the name.
        swprintf(suffix, 48, L".%lu-%u.tmp", ::GetCurrentProcessId(), s_counter.fetch_add(1));
        std::wstring temp = target + suffix;
        if (::GetFileAttributesW(temp.c_str()) == INVALID_FILE_ATTRIBUTES) return temp;
    }
    return target + L".tmp";
}

bool ReplaceWithTemp(const std::wstring& temp, const std::wstring& target) {
    // MOVEFILE_WRITE_THROUGH makes the call return only once the move is flushed to disk.
    return ::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

uint32_t DosDateOf(const FILETIME& ft) {
    FILETIME local;
    WORD date = 0, time = 0;
    if (!::FileTimeToLocalFileTime(&ft, &local) || !::FileTimeToDosDateTime(&local, &date, &time)) {
        // The date sits in the high 16 bits: year offset 0 from 1980, month 1 at bit 5 and day 1
        // give 0x21. Shifted up by 16 that is (1 << 21) | (1 << 16), with time 0.
        return (1u << 21) | (1u << 16);  // 1980-01-01
    }
    return (static_cast<uint32_t>(date) << 16) | time;
}

FILETIME FileTimeOfDos(uint32_t dosDate) {
    FILETIME local{}, utc{};
    // A stamp that does not convert falls back to the current time.
    if (!::DosDateTimeToFileTime(static_cast<WORD>(dosDate >> 16), static_cast<WORD>(dosDate & 0xFFFF), &local) ||
        !::LocalFileTimeToFileTime(&local, &utc)) {
        ::GetSystemTimeAsFileTime(&utc);
    }
    return utc;
}

std::string ToThreadAnsi(const std::wstring& wide) {
    if (wide.empty()) return {};
    // Measured first, then filled. Characters missing from the thread's code page get the default
    // character, since no replacement is passed.
    int n = ::WideCharToMultiByte(CP_THREAD_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                  nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_THREAD_ACP, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr, nullptr);
    return out;
}

}  // namespace yvozip
