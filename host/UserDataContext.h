#pragma once
// Where the signed-in user's data lies: the folders and database files of
// either the client's live data or the tool's copy, whichever the data-root
// variables select at the moment of Load (see host/DataSource.h).
//
// Two-source pattern: LoadContextOf(DataSet::Live, live), then
// LoadContextOf(DataSet::Copy, copy); each holds the selection only while it loads.
#include <string>

#include "host/DataSource.h"

struct UserDataContext {
    bool hasLogin = false;
    std::wstring loginId;              // "$(LoginId)", decimal text
    std::wstring loginName;            // "$(LoginName)"
    std::wstring userFilesFolder;      // files root + id + "\"
    std::wstring receivedFilesFolder;  // from the client's App.config; empty when none is configured
    std::wstring userDataFolder;       // data root + id + "\"
    std::wstring contactsDbPath;
    std::wstring messageDbPath;
    std::wstring cacheDbPath;

    // Fills the empty fields; true when the login and every path but the two
    // optional folders are known. Missing database files do not fail it.
    bool Load();
};

// Loads `context` for `set` while holding that selection for the moment of the
// load. False when the set is held the other way by someone else (the context
// stays empty, logged) or when Load is not ready.
bool LoadContextOf(tovel::DataSet set, UserDataContext& context);

// Non-empty path of an existing file with at least one byte.
bool IsValidDataFile(const std::wstring& path);
// All three databases of the context are valid files.
bool HasValidDatabases(const UserDataContext& context);

// "$(LoginId)" as a number (0 when unset), and "$(LoginName)" ("" when unset).
unsigned long GetLoginIdNumber();
std::wstring GetLoginName();
