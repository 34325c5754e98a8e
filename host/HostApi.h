#pragma once
// The functions the tool's executable exports by name for the client's
// libraries (their PFN_ types, the contract the libraries see, are in
// base/HostExports.h).
//
// The exports may be called from the libraries' own threads. The service
// objects behind them change only while the engine is started or stopped on
// the UI thread, and no viewer is open then.
#include <windows.h>

#include "base/HostExports.h"

extern "C" {
// 0 when a service knows the id; 0x80070057 for a null argument; 0x80004001 otherwise.
YVORESULT YvoQueryInterface(const wchar_t* pctszIID, void** ppvIObject);
// The logger with a reference added for the caller, or null.
I_YVOLogger* YvoUIGetLogger(void* pReserved1, void* pReserved2);
LONG YvoSendEvent(UINT uEventId, ULONG_PTR ulParameter);
LONG YvoRegisterEvent(UINT uEventId, PFN_YvoEventHandler pfnHandler, void* pContext);
LONG YvoUnregisterEvent(UINT uEventId, PFN_YvoEventHandler pfnHandler);
// Attribute access to the application configuration ("$(Exe)App.config").
int YvoUIGetAttributeStr(const wchar_t* pctszPath, const wchar_t* pctszName, wchar_t* pszBuffer, int nBufferChars,
                         BOOL bPreferRedirect);
BOOL YvoUISetAttributeStr(const wchar_t* pctszPath, const wchar_t* pctszName, const wchar_t* pctszValue);
int YvoUIGetAttributeInt(const wchar_t* pctszPath, const wchar_t* pctszName, int nDefault, BOOL bPreferRedirect);
BOOL YvoUISetAttributeInt(const wchar_t* pctszPath, const wchar_t* pctszName, int nValue);
// Centres the window on the screen (top never above 10 when it is taller).
BOOL YvoCenterWindow(HWND hWnd);
}
