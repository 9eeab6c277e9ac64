// The layer's place for locks on folders: a lock file for a folder kept in the user's own runtime
// folder, so one process at a time can hold a folder it cannot write.
#pragma once

#include "platform/win32_types.h"

// The path (drive form, Shift-JIS) of the lock file for `folder`, named after the folder's device and
// inode so that every path to the folder names one lock. It lies in $XDG_RUNTIME_DIR when that is a
// folder of the user's own that no one else can enter, else in a folder of the user's own under the
// temporary folder (made with mode 0700 when missing; refused when another user owns it or others can
// enter it). Answers as GetTempPathA does: the length written without the terminating zero, the size
// needed when `size` is too small, or 0 with GetLastError() on failure (ERROR_PATH_NOT_FOUND: no such
// folder; ERROR_ACCESS_DENIED: no private folder to keep the lock in).
DWORD WINAPI GetFolderLockPathA(LPCSTR folder, DWORD size, LPSTR buffer);
