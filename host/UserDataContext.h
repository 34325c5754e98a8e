#pragma once
// Where the signed-in user's data lies: the folders and database files of
// either the client's live data or the tool's copy, whichever the data-root
// variables select at the moment of Load (see SelectDataSource).
//
// Two-source pattern: Load a context for the live data, SelectDataSource(false),
// Load a second one for the copy, then SelectDataSource(true) again.
#include <string>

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

// Non-empty path of an existing file with at least one byte.
bool IsValidDataFile(const std::wstring& path);
// All three databases of the context are valid files.
bool HasValidDatabases(const UserDataContext& context);

// "$(LoginId)" as a number (0 when unset), and "$(LoginName)" ("" when unset).
unsigned long GetLoginIdNumber();
std::wstring GetLoginName();
