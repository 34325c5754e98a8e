/*
 * Builds the inputs of a backup job from the running tool. The source folders come from a live
 * UserDataContext, and the backup folders from a context loaded afresh inside the worker. The
 * identity comes from CurrentUserRecord, and the services and key from the tool's folder and
 * settings. MakeFetchJob and SyncUser share these, so both use the same identity and key.
 */
#include "backup/FetchSetup.h"

#include "backup/SyncUser.h"
#include "config/ToolSettings.h"
#include "host/UserDataContext.h"
#include "host/UserRecord.h"

FetchPlan SourcePlan(const UserDataContext& source) {
    FetchPlan plan;
    plan.sourceDataFolder = source.userDataFolder;
    plan.sourceFilesFolder = source.userFilesFolder;
    plan.receivedFilesFolder = source.receivedFilesFolder;
    return plan;
}

bool ResolveBackupFolders(FetchPlan& plan) {
    UserDataContext backup;
    (void)backup.Load();
    plan.backupDataFolder = backup.userDataFolder;
    plan.backupFilesFolder = backup.userFilesFolder;
    plan.backupMessageDb = backup.messageDbPath;
    return !plan.backupDataFolder.empty() && !plan.backupFilesFolder.empty() && !plan.backupMessageDb.empty();
}

SyncIdentity CurrentSyncIdentity() {
    const UserRecord& record = CurrentUserRecord();
    SyncIdentity identity;
    identity.userId = record.dwUserId;
    // wcsnlen bounds the copy at kUserNameUnits, so a name that fills its field without a
    // terminator is cut there.
    identity.loginName.assign(record.szLoginName, wcsnlen(record.szLoginName, kUserNameUnits));
    identity.displayName.assign(record.szDisplayName, wcsnlen(record.szDisplayName, kUserNameUnits));
    identity.sex = record.wSexCode;
    return identity;
}

std::unique_ptr<C_FetchJob> MakeFetchJob(I_FetchCallback& callback) {
    return std::make_unique<C_FetchJob>(callback, FetchServices::FromToolFolder(), tovel::GetDatabaseKey(),
                                        CurrentSyncIdentity(), ResolveBackupFolders);
}

int SyncUser(const std::wstring& contactsPath, const std::wstring& cachePath) {
    return SyncUser(contactsPath, cachePath, FetchServices::FromToolFolder(), tovel::GetDatabaseKey(),
                    CurrentSyncIdentity());
}
