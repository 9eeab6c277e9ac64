// Every test program runs headless unless its environment says otherwise, with the engine's layers
// linked as the start-up links them.
#include "lifecycle/module_links.h"

#include <cstdlib>

namespace {
const bool g_headless = [] {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    ConnectEngineModules();
    return true;
}();
} // namespace
