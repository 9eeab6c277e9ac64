// Stand-in for DirectDraw 7.
#pragma once

#include "platform/com.h"
