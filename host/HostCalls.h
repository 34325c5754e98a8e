#pragma once
// Calls from the tool's own code into host functions, made the way the
// client's libraries make them: each wrapper looks its function up by name
// among the running executable's exports on first use, keeps what it found
// (a failed lookup too, never retried) and calls through it. Where the name
// is not exported, the wrapper logs that its pointer is NULL and takes its
// fallback. This host exports neither "YvoGetLanguage" nor
// "YvoGetErrorLangInfo", so those two always fall back.
#include <windows.h>

#include "base/YvoUnknown.h"

using PFN_YvoGetLanguage = const wchar_t* (*)(int nLanguage, int nKind);
using PFN_YvoGetErrorLangInfo = const wchar_t* (*)(unsigned long ulCode, const wchar_t* pctszDefault);

// "YvoQueryInterface"; 0x80004001 when not exported.
[[nodiscard]] YVORESULT YvoHostQueryInterface(const wchar_t* pctszIID, void** ppvObject);
// Feature switch: attribute `pctszFeature` of "YvoApp\Function" in the
// application configuration, default 0; 0 when not exported.
int YvoHostGetFunctionSwitch(const wchar_t* pctszFeature);
// "YvoCenterWindow"; FALSE when not exported.
BOOL YvoHostCenterWindow(HWND hWnd);
// "YvoGetLanguage" with (-1, nKind); null (no text) when not exported.
const wchar_t* YvoHostGetLanguage(int nKind);
// "YvoGetErrorLangInfo"; the caller's default text when not exported.
const wchar_t* YvoHostGetErrorLangInfo(unsigned long ulCode, const wchar_t* pctszDefault);
