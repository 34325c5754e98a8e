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

// How these contracts are laid out: each interface is a table of operations
// and nothing more, so that a library built by another compiler (or in C, as a
// struct of function pointers taking the object first) sees exactly the slots
// declared here, in declaration order, derived interfaces appending theirs.
// An interface therefore has no data, no inline code and no virtual
// destructor (with the Itanium ABI a virtual destructor takes two slots of
// its own and shifts every later operation). Objects die through Release; the
// destructors are protected and non-virtual so that `delete` through an
// interface does not compile. An implementation that deletes itself from a
// class that is not final declares its own virtual destructor, which comes
// after every slot of the interface.
//
// Calling conventions on 32-bit Windows (64-bit Windows has only one): the
// operations are plain member functions, so thiscall -- the object in ECX,
// the callee pops the arguments -- as MSVC and GCC both compile them; a C
// caller declares its function pointers thiscall. A variadic operation (the
// logger's formatted write) is cdecl with the object first on the stack. The
// factory, the host exports and the callbacks are cdecl, exported under their
// plain names, which is how the loaders look them up.

// Base of every service object, in slot order: 0 QueryInterface, 1 AddRef,
// 2 Release.
class I_YVOUnknown {
public:
    virtual YVORESULT QueryInterface(const wchar_t* pctszIID, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~I_YVOUnknown() = default;
};

class I_YVOEventMgr;

// A service object that takes part in the plug-in life cycle: slots 3
// InitPlugin, 4 ExitPlugin.
class I_YVOPlugin : public I_YVOUnknown {
public:
    virtual BOOL InitPlugin(I_YVOEventMgr* pEventMgr, void* pReserved) = 0;
    virtual void ExitPlugin() = 0;

protected:
    ~I_YVOPlugin() = default;
};

// The one export of each client library.
using PFN_YvoCreateInterface = YVORESULT (*)(const wchar_t* pctszIID, void** ppvObject);
