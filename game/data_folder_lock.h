// One running copy of the game per data folder: the copy that starts first holds a lock on a file
// in "./data" until it ends (the system lets it go when the process dies), whatever display either
// copy shows on.
#pragma once

// Takes the lock. False when another running copy holds it; true when this copy holds it, or when
// the lock file cannot be opened (that reason is logged by LogDataFolderLock once the log exists).
bool LockDataFolder();
// Writes to the log why the lock could not be taken, if it could not.
void LogDataFolderLock();
void UnlockDataFolder();
