// Stand-in for DirectInput 8.
#pragma once

#include "platform/com.h"
