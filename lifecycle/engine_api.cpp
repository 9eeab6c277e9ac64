// Holds the public header to the engine's own declarations: a call whose return type or
// arguments drift apart from its module's stops the build here or at the game's link.
#include "lifecycle/engine_api.h"

#include "core/input.h"
#include "core/key_input.h"
#include "core/log.h"
#include "core/random.h"
#include "core/time_functions.h"
#include "core/window.h"
#include "font/font_handle.h"
#include "font/text_draw.h"
#include "graphics/draw_state.h"
#include "graphics/graph.h"
#include "graphics/presentation.h"
#include "graphics/screen_mode.h"
#include "lifecycle/engine_lifecycle.h"
#include "sound/sound_handles.h"
#include "sound/sound_loading.h"
