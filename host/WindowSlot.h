#pragma once
// The process-wide slot that keeps a window class's single instance.
#include "base/Log.h"

// The instance in `slot` with its native window, making the instance with
// `make` when the slot is empty and its window with `create` when it has none.
// When the window cannot be made, `failure` is logged and the instance is
// deleted (its destructor, or an end during creation, clears the slot), so no
// half-built window stays behind for the next caller; then null.
template <class W, class Make, class Create>
W* WindowInSlot(W*& slot, Make make, Create create, const char* label, const wchar_t* failure) {
    if (!slot) slot = make();
    if (!slot->GetHWND() && !create(*slot)) {
        YVO_LOG_AT(label, L"%s", failure);
        delete slot;
        slot = nullptr;
    }
    return slot;
}
