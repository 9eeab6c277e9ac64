// Every test program runs headless unless its environment says otherwise.
#include <cstdlib>

namespace {
const bool g_headless = [] {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    return true;
}();
} // namespace
