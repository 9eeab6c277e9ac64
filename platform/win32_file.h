// Windows stand-in: files, paths, directories, find functions, temporary files.
#pragma once

#include "platform/win32_types.h"
