// Test controls of the stand-in layer. Tests use them; the program never does.
// Each area keeps its controls in its own header.
#pragma once

#include "platform/testing_kernel.h"
#include "platform/testing_window.h"
#include "platform/testing_gdi.h"
#include "platform/testing_sound.h"
#include "platform/testing_font.h"
#include "platform/testing_file.h"
#include "platform/testing_d3d9.h"
#include "platform/testing_mci.h"
#include "platform/testing_dshow.h"
