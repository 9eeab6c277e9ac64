// One running copy of the game per data folder: the copy that starts first holds a lock on a file
// in "./data" until it ends (the system lets it go when the process dies), whatever display either
// copy shows on. Where that file cannot be made or written (a read-only folder), the lock is a file
// named after the folder in the user's private runtime folder instead. The holder writes its
// process id into the lock file.
#pragma once

// Takes the lock. False when another running copy holds it, said in one line on standard error with
// the holder's process id; true when this copy holds it, or when no lock file can be opened (that
// reason is logged by LogDataFolderLock once the log exists).
bool LockDataFolder();
// Writes to the log why the lock file in the folder could not be used, if it could not, and where the
// lock is instead.
void LogDataFolderLock();
void UnlockDataFolder();
