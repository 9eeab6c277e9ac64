// Stand-in for Audio Compression Manager.
#pragma once

#include "platform/com.h"
