#pragma once
// Helpers shared by the configuration tests: a private temp folder, whole-file
// reads and writes, and the log capture.
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/FileSystem.h"
#include "base/Log.h"
#include "base/LogCapture.h"
#include "tests/support/PrivateToolFolder.h"

namespace testsupport {

using tovel::LogCapture;

inline std::string ReadBytes(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::wstring& path, const std::string& bytes) {
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// "$(Exe)" of this test process: a tool folder of its own, never the build's
// bin folder (the program links tests/PrivateToolFolder.cpp).
inline std::wstring ExeFolder() { return PrivateToolFolder(); }

// Removes a folder with everything below it.
inline void RemoveTree(const std::wstring& folder) { tovel::RemoveTree(folder); }

// A fresh folder under the temp folder, removed again on destruction.
struct TempFolder {
    std::wstring path;  // with a trailing "\"
    TempFolder() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        static int s_counter = 0;
        path = std::wstring(temp) + L"tovel_cfg_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
               std::to_wstring(++s_counter) + L"\\";
        CreateDirectoryW(path.c_str(), nullptr);
    }
    ~TempFolder() { RemoveTree(path.substr(0, path.size() - 1)); }
    std::wstring operator/(const std::wstring& name) const { return path + name; }
};

// Saves a file and puts it back (or removes it) at the end of a test.
struct FileRestorer {
    std::wstring path;
    bool existed;
    std::string bytes;
    explicit FileRestorer(std::wstring p) : path(std::move(p)), existed(Exists(path)) {
        if (existed) bytes = ReadBytes(path);
        DeleteFileW(path.c_str());
    }
    ~FileRestorer() {
        if (existed)
            WriteBytes(path, bytes);
        else
            DeleteFileW(path.c_str());
    }
};

}  // namespace testsupport
