#pragma once
// Contracts of the client's logger (YvoLogger.dll) and plug-in manager
// (YvoPluginMgr.dll), which the engine bootstrap loads before the engine and
// which the host exports hand on to the engine libraries.
//
// Event manager, how it works: a handler is registered for one event id with a
// context pointer; SendEvent calls every handler registered for that id, in
// registration order, on the sender's thread, before it returns. Handlers may
// register, unregister or send events themselves. UnregisterEvent returns only
// once no other thread is still inside one of the removed handlers, so the
// caller may free the handler's context right after it.
#include <cstdarg>

#include "base/YvoUnknown.h"

#define YVO_IID_LOGGER L"TRMO.YVOLogger"
#define YVO_IID_PLUGINMGR L"TRMO.YVOPluginMgr.PluginMgr"
#define YVO_IID_EVENTMGR L"TRMO.YVOPluginMgr.EventMgr"

// Called for each SendEvent of the id the handler was registered for.
using PFN_YvoEventHandler = void (*)(UINT uEventId, ULONG_PTR ulParameter, void* pContext);

// Slots: 3 RegisterEvent, 4 UnregisterEvent, 5 SendEvent.
class I_YVOEventMgr : public I_YVOUnknown {
public:
    // 1 when registered; 0 for a null handler or a pair (id, handler) already registered.
    virtual LONG RegisterEvent(UINT uEventId, PFN_YvoEventHandler pfnHandler, void* pContext) = 0;
    // Number of registrations removed (0 when the pair was not registered).
    virtual LONG UnregisterEvent(UINT uEventId, PFN_YvoEventHandler pfnHandler) = 0;
    // Number of handlers called.
    virtual LONG SendEvent(UINT uEventId, ULONG_PTR ulParameter) = 0;

protected:
    ~I_YVOEventMgr() = default;
};

// The client's logger. Every line goes to the debug output and, once a log
// file is set (the engine configuration's "LogFile", below the Logs folder),
// is appended to that file as UTF-8. Thread-safe.
// Slots: 3 InitPlugin, 4 ExitPlugin, 5 WriteFormat, 6 WriteFormatV, 7 SetLogFile.
class I_YVOLogger : public I_YVOPlugin {
public:
    // The format's first two conversions take the label and the line, as in
    // L"(%S L%06d) Query Interface [%s] failed!"; the rest take the arguments.
    virtual void WriteFormat(const wchar_t* pctszFormat, const char* pctszLabel, int nLine, ...) = 0;
    virtual void WriteFormatV(const wchar_t* pctszFormat, const char* pctszLabel, int nLine, va_list args) = 0;
    // Starts appending to the file (created with its folder if needed); null or
    // empty stops writing a file. TRUE when the file is open.
    virtual BOOL SetLogFile(const wchar_t* pctszPath) = 0;

protected:
    ~I_YVOLogger() = default;
};

// Keeps the plug-ins of the client's libraries and shuts them down together:
// ExitPlugin calls ExitPlugin of every added plug-in, the last added first,
// and releases them.
// Slots: 3 InitPlugin, 4 ExitPlugin, 5 AddPlugin, 6 GetPluginCount.
class I_YVOPluginMgr : public I_YVOPlugin {
public:
    // Starts the plug-in (InitPlugin with the given event manager, or the one
    // this manager was started with when null) and keeps a reference to it.
    // 1 when it started, 0 otherwise.
    virtual LONG AddPlugin(I_YVOPlugin* pPlugin, I_YVOEventMgr* pEventMgr) = 0;
    virtual LONG GetPluginCount() = 0;

protected:
    ~I_YVOPluginMgr() = default;
};

// Trace line through a logger: YVO_TRACE(pLogger, L"Open [%s]", path).
#define YVO_TRACE(logger, fmt, ...) (logger)->WriteFormat(L"(%S L%06d) " fmt, __func__, __LINE__, ##__VA_ARGS__)
