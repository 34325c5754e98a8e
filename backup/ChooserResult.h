#pragma once
// The results the chooser between the data on this computer and the backup
// copy ends with. Its list holds the data on this computer as item 0 and the
// copy as item 1; the skin's own close (caption button, Escape) gives
// kChooserCancelled as well.
#include <windows.h>

constexpr UINT kChooserLive = 6;
constexpr UINT kChooserCopy = 7;
constexpr UINT kChooserCancelled = 8;

// The result of OK with list item `index` selected: item 0 is the data on
// this computer, every other item the copy.
constexpr UINT ChooserResultForItem(int index) { return index == 0 ? kChooserLive : kChooserCopy; }
