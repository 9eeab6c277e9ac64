// Layer-internal: the Windows view of the file system. Only platform/*.cpp include this.
#pragma once

#include "platform/win32_types.h"

#include <string>

// A Shift-JIS Windows path ("C:\dir\f.txt", "dir/f.txt", "\f.txt") as a host path. Drive C: is
// the root; other drives and network paths are refused. When the exact path is missing, each
// component is looked up again ignoring letter case; components that do not exist stay as given.
bool WindowsPathToHost(const char* path, std::string* host);

// A host path ("/home/me") in the drive form the layer answers with ("C:\home\me"), Shift-JIS.
bool HostPathToWindows(const std::string& host, std::string* path);

// The Windows error code (ERROR_...) that stands for a POSIX errno value.
DWORD ErrnoToError(int e);
