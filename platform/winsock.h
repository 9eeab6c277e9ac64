// Stand-in for WinSock.
#pragma once

#include "platform/com.h"
