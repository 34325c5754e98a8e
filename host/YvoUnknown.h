#pragma once
// Base contracts of every service object the client's libraries hand out, and
// the factory every such library exports.
#include <windows.h>

// 32-bit result codes used at every boundary with the client's libraries:
// negative means failure.
using YVORESULT = LONG;
constexpr YVORESULT YVO_OK = 0;
constexpr YVORESULT YVO_E_INVALIDARG = static_cast<YVORESULT>(0x80070057);
constexpr YVORESULT YVO_E_NOTIMPL = static_cast<YVORESULT>(0x80004001);
constexpr YVORESULT YVO_E_POINTER = static_cast<YVORESULT>(0x80004003);
// Returned by a loader record that holds no factory.
constexpr YVORESULT YVO_E_NOFACTORY = 1114;

// Base of every service object, in slot order.
class I_YVOUnknown {
public:
    virtual YVORESULT QueryInterface(const wchar_t* pctszIID, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~I_YVOUnknown() = default;
};

class I_YVOEventMgr;

// A service object that takes part in the plug-in life cycle.
class I_YVOPlugin : public I_YVOUnknown {
public:
    virtual BOOL InitPlugin(I_YVOEventMgr* pEventMgr, void* pReserved) = 0;
    virtual void ExitPlugin() = 0;
};

// The one export of each client library.
using PFN_YvoCreateInterface = YVORESULT (*)(const wchar_t* pctszIID, void** ppvObject);
