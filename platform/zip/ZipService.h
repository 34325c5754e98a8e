/*
 * Declares a reference-counted archive service behind I_YVOZip: interface lookup, packing a source
 * into an archive with optional progress callbacks, and unpacking a password-protected archive
 * into a folder.
 */
#pragma once
// The archive service object handed out by YvoZip.dll for "TRMO.YVOZip".
#include <atomic>

#include "base/ServiceInterfaces.h"

class C_YvoZip final : public I_YVOZip {
public:
    C_YvoZip() = default;

    YVORESULT QueryInterface(const wchar_t* pctszIID, void** ppvObject) noexcept override;
    ULONG AddRef() noexcept override;
    ULONG Release() noexcept override;

    int Zip(const wchar_t* archive, int sourceKind, const wchar_t* source, int mode, void* reserved,
            PFN_ZipStateCallback progress) noexcept override;
    int Unzip(const wchar_t* archive, const wchar_t* folder, int reserved1, const char* password,
              int reserved2) noexcept override;

private:
    // A private destructor means only the class's own members can delete an instance, so it cannot
    // live on the stack or be deleted by callers.
    ~C_YvoZip() = default;
    // Starts at 1, so the creator already holds one reference.
    std::atomic<ULONG> m_refs{1};
};
