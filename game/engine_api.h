// The engine calls the game makes.
#pragma once

#include "core/engine.h"
#include "lifecycle/engine_lifecycle.h"
#include "core/input.h"
#include "core/random.h"
#include "core/time_functions.h"
#include "core/window.h"
#include "game/game_keys.h"
#include "font/text_draw.h"
#include "sound/sound_handles.h"
#include "sound/sound_loading.h"
#include "graphics/draw_state.h"
#include "graphics/graph.h"
#include "graphics/presentation.h"
#include "graphics/screen_mode.h"
#include "platform/win32.h"

#include <cstdint>
