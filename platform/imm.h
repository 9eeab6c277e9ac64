// Stand-in for input method (IMM).
#pragma once

#include "platform/com.h"
