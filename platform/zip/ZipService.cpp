/*
 * Exposes the archive service as a reference-counted object: YvoCreateInterface creates it for the
 * one supported interface id, QueryInterface hands it out again only for that id, and Release
 * deletes it when the count reaches zero. Zip checks its arguments and dispatches to PackFolder or
 * PackFile, and Unzip dispatches to UnpackArchive with default limits. Both turn any escaping
 * exception into kZipErrInternal with a log line, so no exception crosses the interface.
 */
#include "platform/zip/ZipService.h"

#include <cwchar>
#include <string>

#include "base/Log.h"
#include "platform/zip/ZipExtractor.h"
#include "platform/zip/ZipPacker.h"

YVORESULT C_YvoZip::QueryInterface(const wchar_t* pctszIID, void** ppvObject) noexcept {
    if (!ppvObject) return YVO_E_POINTER;
    *ppvObject = nullptr;
    // A null or unknown interface id fails without taking a reference.
    if (!pctszIID || wcscmp(pctszIID, YVO_IID_ZIP) != 0) return YVO_E_NOTIMPL;
    AddRef();
    *ppvObject = static_cast<I_YVOZip*>(this);
    return YVO_OK;
}

ULONG C_YvoZip::AddRef() noexcept { return ++m_refs; }

ULONG C_YvoZip::Release() noexcept {
    // The count is copied before a possible delete, since members cannot be read afterwards.
    ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
}

int C_YvoZip::Zip(const wchar_t* archive, int sourceKind, const wchar_t* source, int mode, void* /*reserved*/,
                  PFN_ZipStateCallback progress) noexcept {
    try {
        // progress may be null; Report then skips reporting.
        if (!archive || !*archive || !source || (mode != kZipModeNew && mode != kZipModeAdd)) {
            YVO_LOG_AT("YvoZip::Zip", L"Invalid arguments");
            return yvozip::kZipErrArgument;
        }
        yvozip::PackOptions options;
        const bool append = mode == kZipModeAdd;
        if (sourceKind == kZipSourceFolder) {
            return yvozip::PackFolder(archive, source, append, progress, options);
        }
        if (sourceKind == kZipSourceFiles) {
            // The list buffer holds one path, zero-filled behind it.
            std::wstring file(source, wcsnlen(source, kZipFileListChars));
            if (file.empty()) {
                YVO_LOG_AT("YvoZip::Zip", L"Empty file list");
                return yvozip::kZipErrArgument;
            }
            return yvozip::PackFile(archive, file, append, progress, options);
        }
        YVO_LOG_AT("YvoZip::Zip", L"Unknown source kind %d", sourceKind);
        return yvozip::kZipErrArgument;
    } catch (...) {
        YVO_LOG_AT("YvoZip::Zip", L"Zip [%s] failed unexpectedly", archive ? archive : L"");
        return yvozip::kZipErrInternal;
    }
}

int C_YvoZip::Unzip(const wchar_t* archive, const wchar_t* folder, int /*reserved1*/, const char* password,
                    int /*reserved2*/) noexcept {
    try {
        if (!archive || !*archive || !folder || !*folder) {
            YVO_LOG_AT("YvoZip::Unzip", L"Invalid arguments");
            return yvozip::kZipErrArgument;
        }
        // Default limits: at most 1000000 entries and 32 GiB of expanded data.
        return yvozip::UnpackArchive(archive, folder, password, yvozip::UnpackLimits());
    } catch (...) {
        YVO_LOG_AT("YvoZip::Unzip", L"Unzip [%s] failed unexpectedly", archive);
        return yvozip::kZipErrInternal;
    }
}

extern "C" __declspec(dllexport) YVORESULT YvoCreateInterface(const wchar_t* pctszIID, void** ppvObject) {
    if (!ppvObject) return YVO_E_POINTER;
    *ppvObject = nullptr;
    if (!pctszIID) return YVO_E_INVALIDARG;
    if (wcscmp(pctszIID, YVO_IID_ZIP) != 0) return YVO_E_NOTIMPL;
    C_YvoZip* zip = new (std::nothrow) C_YvoZip();
    // A failed allocation returns an error code instead of throwing.
    if (!zip) return static_cast<YVORESULT>(0x8007000E);
    *ppvObject = static_cast<I_YVOZip*>(zip);
    return YVO_OK;
}
