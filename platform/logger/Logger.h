#pragma once
// The client's logger object behind "TRMO.YVOLogger".
#include <atomic>
#include <mutex>
#include <string>

#include "base/ClientInterfaces.h"
#include "base/Handles.h"

namespace tovel {

// Cuts a logger format after its second conversion (the label's and the
// line's): returns the length of that head, or 0 when the format has fewer
// than two conversions. "%%" is not a conversion.
size_t SplitLoggerFormat(const wchar_t* pctszFormat);

class C_Logger final : public I_YVOLogger {
public:
    C_Logger() = default;

    YVORESULT QueryInterface(const wchar_t* pctszIID, void** ppvObject) noexcept override;
    ULONG AddRef() noexcept override;
    ULONG Release() noexcept override;

    // Picks up the engine configuration's "LogFile" through the host's export.
    BOOL InitPlugin(I_YVOEventMgr* pEventMgr, void* pReserved) noexcept override;
    void ExitPlugin() noexcept override;

    void WriteFormat(const wchar_t* pctszFormat, const char* pctszLabel, int nLine, ...) noexcept override;
    void WriteFormatV(const wchar_t* pctszFormat, const char* pctszLabel, int nLine, va_list args) noexcept override;
    BOOL SetLogFile(const wchar_t* pctszPath) noexcept override;

private:
    ~C_Logger() = default;

    std::atomic<ULONG> m_cRef{1};
    std::mutex m_fileLock;
    UniqueFile m_file;
};

}  // namespace tovel
