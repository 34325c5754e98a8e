#pragma once
// Removing a whole folder tree.
#include <string>

namespace tovel {

// Removes `folder` (with or without a trailing separator) and everything below
// it. Read-only files are made writable first; a linked folder inside the tree
// is unlinked, never entered, so nothing outside the tree is touched.
// Returns true when the folder itself is gone.
bool RemoveTree(const std::wstring& folder);

}  // namespace tovel
