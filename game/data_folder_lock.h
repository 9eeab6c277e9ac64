// One running copy of the game per data folder: the copy that starts first holds the locks until it
// ends (the system lets them go when the process dies), whatever display either copy shows on,
// whoever runs it and whether or not either can write the folder. Every copy locks the folder itself
// (opened for reading only), and a file named after the folder in the user's private folder for
// locks, and also "./data/quillorn.lock" where it can make and write that file; a lock file that is a
// link, or no file at all (a FIFO, a socket, a device), is not used. The holder writes its process id
// into both files.
#pragma once

// Takes the locks. False when another running copy holds any, said in one line on standard error
// with the holder's process id when a lock file it holds can be read; true when this copy holds what
// it could take. When it can take none, it says so on standard error (each place refused and why)
// and runs on.
bool LockDataFolder();
// Writes to the log what could not be used for the locks and why, if anything, and where the lock
// is when the folder's own file could not be used.
void LogDataFolderLock();
void UnlockDataFolder();
