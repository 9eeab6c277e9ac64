// Stand-in for DirectShow.
#pragma once

#include "platform/com.h"
