// Stand-in for MCI.
#pragma once

#include "platform/com.h"
