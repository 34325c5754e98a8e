#pragma once
// How the tool itself sets up a backup job: the folders come from the user
// data contexts, the key from the settings, the identity from the current
// user record and the services from the tool's folder.
//
//   UserDataContext live; live.Load();            // variables deleted: live data
//   auto job = MakeFetchJob(callback);            // callback: the window
//   if (!job->Start(SourcePlan(live))) ...        // worker resolves the copy's folders
#include <memory>
#include <string>

#include "backup/FetchJob.h"

struct UserDataContext;

// The source folders of a backup from the live context.
FetchPlan SourcePlan(const UserDataContext& source);

// Fills the backup folders of the plan from a context loaded now (the worker
// calls it while the data-root variables point at the tool's folder). False
// when the copy's files folder or message database cannot be resolved.
bool ResolveBackupFolders(FetchPlan& plan);

// The signed-in user as the copied contact table should show it.
SyncIdentity CurrentSyncIdentity();

// A job with the tool's services, the database key setting, the current user
// and ResolveBackupFolders.
std::unique_ptr<C_FetchJob> MakeFetchJob(I_FetchCallback& callback);

// SyncUser with the tool's services, the key setting and the current user
// (the main window runs it on the live databases).
int SyncUser(const std::wstring& contactsPath, const std::wstring& cachePath);
