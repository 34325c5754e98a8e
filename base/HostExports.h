#pragma once
// The types of the functions a host exports by name for the client's
// libraries. A library finds them with
// GetProcAddress(GetModuleHandleW(nullptr), "YvoQueryInterface") and casts to
// the PFN_ type below; it must cope with their absence (another host).
#include <windows.h>

#include "base/ClientInterfaces.h"

using PFN_YvoQueryInterface = YVORESULT (*)(const wchar_t*, void**);
using PFN_YvoUIGetLogger = I_YVOLogger* (*)(void*, void*);
using PFN_YvoSendEvent = LONG (*)(UINT, ULONG_PTR);
using PFN_YvoRegisterEvent = LONG (*)(UINT, PFN_YvoEventHandler, void*);
using PFN_YvoUnregisterEvent = LONG (*)(UINT, PFN_YvoEventHandler);
using PFN_YvoUIGetAttributeStr = int (*)(const wchar_t*, const wchar_t*, wchar_t*, int, BOOL);
using PFN_YvoUISetAttributeStr = BOOL (*)(const wchar_t*, const wchar_t*, const wchar_t*);
using PFN_YvoUIGetAttributeInt = int (*)(const wchar_t*, const wchar_t*, int, BOOL);
using PFN_YvoUISetAttributeInt = BOOL (*)(const wchar_t*, const wchar_t*, int);
using PFN_YvoCenterWindow = BOOL (*)(HWND);
