// The layer's place for locks on folders: a lock file for a folder kept in a folder of the user's
// own that no one else can enter, so that every copy of a program on a folder takes the same lock,
// whether or not it can write the folder.
#pragma once

#include "platform/win32_types.h"

// The path of the lock file for `folder`, named after the folder's device and inode so that every
// path to the folder (a link, a bind mount, a read-only view of it) names one lock. The path is the
// one the system knows ("/run/user/1000/folder-803-1c2.lock", Shift-JIS), which the layer's file
// calls take as it is. It lies in the first of these that is a folder of the user's own that no one
// else can enter and that is not a link:
//   $XDG_RUNTIME_DIR (when set; a relative path is refused);
//   quillorn-locks-<uid> under the temporary folder ($TMPDIR, else /tmp), made 0700 when missing;
//   quillorn/locks under $XDG_STATE_HOME (when set to an absolute path; a relative one is refused and
//   ~/.local/state taken instead), else under ~/.local/state, made 0700 when missing.
// Answers as GetTempPathA does: the length written without the terminating zero, the size needed when
// `size` is too small, or 0 with GetLastError() on failure (ERROR_PATH_NOT_FOUND: no such folder;
// ERROR_ACCESS_DENIED: none of the places can hold the lock). Each place refused on the way is kept
// for GetFolderLockRefusalsA.
DWORD WINAPI GetFolderLockPathA(LPCSTR folder, DWORD size, LPSTR buffer);

// Why a place was refused for lock files.
enum : DWORD {
    FOLDER_LOCK_MISSING = 1,        // $XDG_RUNTIME_DIR names nothing
    FOLDER_LOCK_NOT_A_FOLDER = 2,   // something else has its name
    FOLDER_LOCK_A_LINK = 3,         // a symbolic link has its name
    FOLDER_LOCK_OTHER_OWNER = 4,    // another user's folder; detail: the owner's user id
    FOLDER_LOCK_OPEN_TO_OTHERS = 5, // others have rights on it; detail: its permission bits
    FOLDER_LOCK_NOT_MADE = 6,       // it could not be made; detail: the error (ERROR_...)
    FOLDER_LOCK_NO_HOME = 7,        // no home folder is known to make it in
    FOLDER_LOCK_NOT_ABSOLUTE = 8,   // $XDG_RUNTIME_DIR or $XDG_STATE_HOME is a relative path
};

struct FOLDER_LOCK_REFUSAL {
    CHAR folder[MAX_PATH]; // the place, as the system knows it (Shift-JIS)
    DWORD reason;          // FOLDER_LOCK_...
    DWORD detail;
};

// The places the last GetFolderLockPathA call refused, in the order it tried them: fills at most
// `count` records and answers how many there are (a path to a folder that does not exist refuses
// none).
DWORD WINAPI GetFolderLockRefusalsA(FOLDER_LOCK_REFUSAL* refusals, DWORD count);
