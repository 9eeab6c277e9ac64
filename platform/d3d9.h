// Stand-in for Direct3D 9.
#pragma once

#include "platform/com.h"
