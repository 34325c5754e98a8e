#pragma once
// What an ended backup run means for the user, apart from the window: which
// of the three end states it is, the words of its headline, and whether the
// backup goes into the history. The backup window only shows what this says.
#include <windows.h>

#include <string>

#include "backup/FetchContext.h"

enum class FetchEndKind {
    Complete,    // every item copied and the list of checksums written
    Incomplete,  // a copy was written, but some items are not in it (or nothing vouches for it)
    NotDone,     // nothing usable was written: no space, folders unknown, an unexpected error, cancelled
};

struct FetchEnd {
    FetchEndKind kind = FetchEndKind::NotDone;
    std::wstring headline;        // the first line the user reads
    size_t failed = 0;            // items not backed up (Incomplete)
    bool recordsHistory = false;  // the copy was written now: the history says when
    bool showsUsage = false;      // where the copy lies and how to carry it
    bool offersRetry = false;     // the list of failed items and "重试"
};

FetchEnd DecideFetchEnd(const FetchResult& result);

// The backup window's modal result once a run of it has ended, however it is
// closed (OK, the caption button, Escape, cancel during a retry): 1 when a run
// of this window wrote a copy (the main window records it), else 2.
UINT FetchWindowResult(bool copyRecorded);
