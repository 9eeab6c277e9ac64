// Stand-in for DirectSound.
#pragma once

#include "platform/com.h"
