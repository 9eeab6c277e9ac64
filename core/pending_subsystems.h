// Calls of subsystems that are not built yet. Each owner moves its declarations into its own header
// (and includes that header here), and deletes the stub in pending_subsystems.cpp when it builds the
// real function.
#pragma once

#include <cstdint>

#include "platform/win32_types.h"
#include "graphics/screen_state.h" // StartGraphics, ShutdownGraphics (declared by graphics)
#include "image/loaded_image.h"    // EndImageHandles (declared by images)
#include "sound/sound_device.h"    // InitSoundDevice, StopCurrentMusic, ShutdownSound
#include "core/window.h"
#include "core/message_pump.h"
#include "core/input.h"
#include "core/key_input.h"

// ---- window (core/window.h, core/message_pump.h, core/input.h, core/key_input.h)

// ---- graphics (graphics/)
#include "graphics/graph.h"       // LoadGraphFromFile
#include "graphics/screen_mode.h" // display modes, SetGraphRestoreHook, SelectDrawTarget
int StartModelSystem();
int EndModelSystem();

// ---- files
#include "core/archive_files.h"
#include "core/file_layer.h"

// ---- sound and movie (sound/, movie/)
int BuildYuvTables();
int HandleMidiNotify();
int UpdateMusicPlayState();
int SuspendAllMovies();
int ResumeSuspendedMovies();
int RedrawMovieOverlays();

// ---- network
int ShutdownNetwork();

// ---- fonts
#include "font/font_handle.h"
#include "font/text_draw.h"
