// One running copy of the game per data folder: the copy that starts first holds the locks until it
// ends (the system lets them go when the process dies), whatever display either copy shows on and
// whether or not either can write the folder. Every copy locks a file named after the folder in the
// user's private folder for locks, and also "./data/quillorn.lock" where it can make and write
// that file. The holder writes its process id into both.
#pragma once

// Takes the locks. False when another running copy holds either, said in one line on standard error
// with the holder's process id; true when this copy holds what it could take. When it can take
// neither, it says so on standard error (each place refused and why) and runs on.
bool LockDataFolder();
// Writes to the log what could not be used for the locks and why, if anything, and where the lock
// is when the folder's own file could not be used.
void LogDataFolderLock();
void UnlockDataFolder();
