// Layer-internal: folders of the user's own that no one else can enter, for the files the layer
// shares between one user's processes (lock files, the registry of live windows), which another
// user must neither read, write nor lead astray with a link.
#pragma once

#include "platform/folder_lock_path.h"

#include <string>
#include <sys/stat.h>
#include <vector>

namespace private_folder {

// Notes that `folder` was passed over (reason and detail as FOLDER_LOCK_REFUSAL has them).
void Refuse(std::vector<FOLDER_LOCK_REFUSAL>* refusals, const std::string& folder, DWORD reason,
            DWORD detail = 0);

// Why a folder, as lstat or fstat of an open that followed no link tell it, is not one only this
// user can enter (FOLDER_LOCK_A_LINK, _NOT_A_FOLDER, _OTHER_OWNER or _OPEN_TO_OTHERS, with the
// detail in `detail`); 0 when it is one.
DWORD NotPrivate(const struct stat& st, DWORD* detail);

// Whether `path` is a folder only this user can enter; notes why not, when it is not.
bool IsPrivateFolder(const std::string& path, std::vector<FOLDER_LOCK_REFUSAL>* refusals);

// Makes `path` and the folders above it that are missing, each with mode 0700.
bool MakeFolders(const std::string& path, std::vector<FOLDER_LOCK_REFUSAL>* refusals);

// Opens the folder `path` (made 0700 first when missing, with the folders above it that are missing
// when `parents`) without following a link, when it is a folder only this user can enter: the
// descriptor, or -1 with the reason noted. The descriptor names the folder that was checked,
// whatever is renamed afterwards.
int OpenPrivateFolder(const std::string& path, bool parents, std::vector<FOLDER_LOCK_REFUSAL>* refusals);

std::string WithoutTrailingSlashes(std::string path);

// The temporary folder: $TMPDIR when it is an absolute path, else /tmp; without a trailing slash,
// and empty for the root.
std::string TemporaryFolder();

// The user's state folder: $XDG_STATE_HOME when it is an absolute path (a relative one is refused),
// else .local/state in the home folder ($HOME, else the password database's); without a trailing
// slash, empty for the root. False, with `missing` refused as FOLDER_LOCK_NO_HOME, when no home
// folder is known.
bool StateFolder(const std::string& missing, std::string* folder, std::vector<FOLDER_LOCK_REFUSAL>* refusals);

} // namespace private_folder
