/*
 * Copies a file into place by way of a partial copy, so the destination name only ever holds a
 * whole copy. CopyFileSafely opens the source, records its size and last-write time, and writes a
 * ".tovel-part" file beside the destination or in a staging folder, hashing as it goes. It rereads
 * the source once if that changed during the read, gives the copy the source's last-write time,
 * and optionally flushes it. It then calls beforeReplace, renames the copy onto the destination,
 * and calls afterReplace. C_StagingFolders hands out one ".tovel-part\" folder per destination
 * folder and removes the folders it made when it is destroyed.
 */
#include "backup/SafeCopy.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

#include "backup/Sha256.h"
#include "base/Handles.h"

namespace tovel {
namespace {

constexpr DWORD kChunkBytes = 1024 * 1024;

// Gives the open file the name `target` (a "\\?\" path, passed on in the
// native "\??\" form the call takes). The system error, ERROR_SUCCESS when done.
DWORD RenameOpenFile(HANDLE file, const std::wstring& target, bool replace) {
    // Only long "\\?\" paths can be turned into the native form; ERROR_NOT_SUPPORTED makes the
    // caller's placing step fall back to a move by name.
    if (target.compare(0, 4, L"\\\\?\\") != 0) return ERROR_NOT_SUPPORTED;
    const std::wstring name = L"\\??\\" + target.substr(4);
    const size_t nameBytes = name.size() * sizeof(wchar_t);
    // FILE_RENAME_INFO ends in a variable-length name, so the buffer holds the structure plus the
    // name's bytes; FileNameLength is in bytes and the name carries no terminating zero.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    memcpy(info->FileName, name.data(), nameBytes);
    if (SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) return ERROR_SUCCESS;
    return GetLastError();
}

// What tells a source file changed while it was read.
struct SourceState {
    uint64_t size = 0;
    uint64_t lastWrite = 0;
    FILETIME written{};
};

// Size and last-write time only: GetFileInformationByHandle also asks for
// the volume's serial number, which Wine finds by reading the mount table
// (and trying the device) on every call, twice per copied file.
bool ReadSourceState(HANDLE file, SourceState& state) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || !GetFileTime(file, nullptr, nullptr, &state.written)) return false;
    state.size = static_cast<uint64_t>(size.QuadPart);
    state.lastWrite = (static_cast<uint64_t>(state.written.dwHighDateTime) << 32) | state.written.dwLowDateTime;
    return true;
}

}  // namespace

std::wstring PartialCopyName(const std::wstring& destination) { return destination + L".tovel-part"; }

C_StagingFolders::~C_StagingFolders() {
    for (const std::wstring& folder : m_made) RemoveDirectoryW(ToLongPath(folder).c_str());
}

// Consecutive calls for the same folder reuse the cached answer. An empty result means there is no
// separator or the staging folder could not be made, and the copy is then written beside its
// destination.
std::wstring C_StagingFolders::For(const std::wstring& destination) {
    const size_t cut = destination.find_last_of(L"\\/");
    if (cut == std::wstring::npos) return std::wstring();
    const std::wstring folder = destination.substr(0, cut + 1);
    if (folder == m_lastFolder) return m_lastStaging;
    m_lastFolder = folder;
    m_lastStaging = folder + L".tovel-part\\";
    if (std::find(m_made.begin(), m_made.end(), m_lastStaging) == m_made.end()) {
        if (CreateDirectoryW(ToLongPath(m_lastStaging).c_str(), nullptr) || FolderExists(m_lastStaging))
            m_made.push_back(m_lastStaging);
        else
            m_lastStaging.clear();
    }
    return m_lastStaging;
}

CopyOutcome CopyFileSafely(const std::wstring& source, const std::wstring& destination, const CopyOptions& options,
                           DWORD& error) {
    error = ERROR_SUCCESS;
    // Restarted up front so the digest covers only this call's bytes, even when the file is kept
    // without being read.
    if (options.hasher) options.hasher->Restart();
    const std::wstring target = ToLongPath(destination);
    // With lookFirst, anything already at the destination name counts as kept, and the source is
    // never opened.
    if (options.keepExisting && options.lookFirst && GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES)
        return CopyOutcome::Kept;

    UniqueFile in(CreateFileW(ToLongPath(source).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in) {
        error = GetLastError();
        return CopyOutcome::Failed;
    }
    SourceState before;
    if (!ReadSourceState(in.Get(), before)) {
        error = GetLastError();
        return CopyOutcome::Failed;
    }
    // The partial name is derived from the destination's own name in either case.
    std::wstring partial;
    if (options.stagingFolder.empty()) {
        partial = ToLongPath(PartialCopyName(destination));
    } else {
        const size_t cut = destination.find_last_of(L"\\/");
        partial = ToLongPath(PartialCopyName(options.stagingFolder + destination.substr(cut + 1)));
    }
    // DELETE access lets the finished copy be renamed through its own handle.
    UniqueFile out(CreateFileW(partial.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!out) {
        error = GetLastError();
        return CopyOutcome::Failed;
    }
    // Every failure after the partial exists goes through here: the handle is closed first, since
    // the partial was opened with no sharing and could not be deleted while open.
    auto discard = [&](CopyOutcome outcome, DWORD code) {
        out.Reset();
        DeleteFileW(partial.c_str());
        error = code;
        return outcome;
    };

    LARGE_INTEGER size{};
    size.QuadPart = static_cast<LONGLONG>(before.size);
    // Files from 1 byte to just under 1 MiB get a buffer of their own size (a 300-byte file reads
    // into 300 bytes). Empty and larger files use 1 MiB.
    DWORD chunk = size.QuadPart > 0 && size.QuadPart < kChunkBytes ? static_cast<DWORD>(size.QuadPart) : kChunkBytes;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[chunk ? chunk : 1]);
    if (!buffer) return discard(CopyOutcome::Failed, ERROR_NOT_ENOUGH_MEMORY);
    // A file written to while it is read (a received file still arriving, a
    // database the client writes) gives a copy of no moment at all: it is
    // read once more, and a second change fails the copy.
    for (int attempt = 1;; ++attempt) {
        for (;;) {
            if (options.stopRequested && options.stopRequested())
                return discard(CopyOutcome::Stopped, ERROR_CANCELLED);
            DWORD got = 0;
            if (!ReadFile(in.Get(), buffer.get(), chunk ? chunk : 1, &got, nullptr))
                return discard(CopyOutcome::Failed, GetLastError());
            if (got == 0) break;
            if (options.hasher) options.hasher->Update(buffer.get(), got);
            DWORD put = 0;
            if (!WriteFile(out.Get(), buffer.get(), got, &put, nullptr) || put != got)
                return discard(CopyOutcome::Failed,
                               put != got && GetLastError() == 0 ? ERROR_WRITE_FAULT : GetLastError());
        }
        SourceState after;
        if (!ReadSourceState(in.Get(), after)) return discard(CopyOutcome::Failed, GetLastError());
        // A size or last-write time that differs from before the read means the source was written
        // during it.
        if (after.size == before.size && after.lastWrite == before.lastWrite) break;
        // The second change in a row gives Changed, with no system error.
        if (attempt == 2) return discard(CopyOutcome::Changed, ERROR_SUCCESS);
        // The retry compares against the state just seen, starts both files from offset 0, cuts
        // the partial back to empty and restarts the digest.
        before = after;
        LARGE_INTEGER start{};
        if (!SetFilePointerEx(in.Get(), start, nullptr, FILE_BEGIN) ||
            !SetFilePointerEx(out.Get(), start, nullptr, FILE_BEGIN) || !SetEndOfFile(out.Get()))
            return discard(CopyOutcome::Failed, GetLastError());
        if (options.hasher) options.hasher->Restart();
    }
    // The copy takes the source's last-write time, so that time says nothing of when the copy was
    // placed.
    FILETIME written = before.written;
    SetFileTime(out.Get(), nullptr, nullptr, &written);
    if (options.flushToDisk && !FlushFileBuffers(out.Get())) return discard(CopyOutcome::Failed, GetLastError());
    // The source is closed before the destination is touched.
    in.Reset();

    if (options.beforeReplace) {
        DWORD code = ERROR_SUCCESS;
        if (!options.beforeReplace(code)) return discard(CopyOutcome::Failed, code ? code : ERROR_WRITE_FAULT);
    }
    auto place = [&]() -> CopyOutcome {
        // Files that need no write-through are renamed through the open handle:
        // a move by name opens the file again and looks the new name up once more.
        if (!options.flushToDisk) {
            // The existing file is replaced only when keepExisting is off.
            const DWORD renamed = RenameOpenFile(out.Get(), target, !options.keepExisting);
            if (renamed == ERROR_SUCCESS) return CopyOutcome::Copied;
            // The name is taken. If it is a folder, the copy fails; otherwise the existing file
            // stays, counts as Kept and the partial is dropped.
            if (options.keepExisting && (renamed == ERROR_ALREADY_EXISTS || renamed == ERROR_FILE_EXISTS))
                return FolderExists(destination) ? discard(CopyOutcome::Failed, ERROR_ALREADY_EXISTS)  // not this file
                                                 : discard(CopyOutcome::Kept, ERROR_SUCCESS);
            // Anything else: try the move by name below.
        }
        // The handle must be closed before MoveFileExW can open the partial again.
        out.Reset();

        DWORD flags = options.keepExisting ? 0 : MOVEFILE_REPLACE_EXISTING;
        if (options.flushToDisk) flags |= MOVEFILE_WRITE_THROUGH;
        if (!MoveFileExW(partial.c_str(), target.c_str(), flags)) {
            DWORD code = GetLastError();
            DeleteFileW(partial.c_str());
            // As with the rename: a file already at the name is kept, while a folder there makes
            // the move fail.
            if (options.keepExisting && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) &&
                !FolderExists(destination))
                return CopyOutcome::Kept;
            error = code;
            return CopyOutcome::Failed;
        }
        return CopyOutcome::Copied;
    };
    const CopyOutcome outcome = place();
    // Called for every outcome of placing; it is told only whether the new copy took the
    // destination name.
    if (options.afterReplace) options.afterReplace(outcome == CopyOutcome::Copied);
    return outcome;
}

std::wstring SystemErrorText(DWORD error) {
    wchar_t* text = nullptr;
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring result;
    if (n && text) {
        result.assign(text, n);
        // System messages end in a line break and spaces, which are trimmed before the code is
        // appended.
        while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r' || result.back() == L' '))
            result.pop_back();
    }
    if (text) LocalFree(text);
    wchar_t code[32];
    swprintf(code, 32, L"错误 0x%08X", static_cast<unsigned>(error));
    // The hex code is always shown: alone when there is no message text (error 2 gives "错误
    // 0x00000002"), otherwise in parentheses after the text.
    return result.empty() ? std::wstring(code) : result + L" (" + code + L")";
}

}  // namespace tovel
