#pragma once
// Fills the employee table of a contact database from a cache database: the
// copy then shows every colleague's name, and the signed-in user's own row.
#include <string>

#include "backup/FetchContext.h"

// 1 when the replace from t_enterpriseuser_a succeeded, else 0. Both files must
// exist: a missing one is not created (the database service would otherwise
// leave an empty database file behind).
int SyncUser(const std::wstring& contactsPath, const std::wstring& cachePath, const FetchServices& services,
             const std::string& databaseKey, const SyncIdentity& identity);
int SyncUser(const std::wstring& contactsPath, const std::wstring& cachePath, FetchContext& context);

// Text as an SQL string literal: enclosed in single quotes, each quote doubled.
std::string SqlQuote(const std::string& utf8);
