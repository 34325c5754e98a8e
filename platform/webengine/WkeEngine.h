#pragma once
// Engine-wide state shared by the views: fonts, script bindings and the
// deferred page loads (run from the host's message loop, as page loads are).
#include "platform/webengine/wke.h"

#include <string>

struct C_WkeView;

HFONT WkeEngine_Font(bool heading);
jsNativeFunction WkeEngine_FindBinding(const char* name);
// Queues the load of `address`; the page appears once the host's loop runs.
void WkeEngine_RequestLoad(C_WkeView* view, const std::wstring& address);
