#pragma once
// Trace lines of the viewer through the engine's logger, "(label Lline) ...";
// nothing when no logger runs.
#include "base/ClientInterfaces.h"
#include "host/EngineBootstrap.h"

#define VIEWER_TRACE(label, fmt, ...)                                                       \
    do {                                                                                    \
        if (I_YVOLogger* pViewerLogger = tovel::ServiceLogger())                            \
            pViewerLogger->WriteFormat(L"(%S L%06d) " fmt, label, __LINE__, ##__VA_ARGS__); \
    } while (0)
