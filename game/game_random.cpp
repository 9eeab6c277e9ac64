// Random numbers of the game.
#include "game/game_random.h"

#include "lifecycle/engine_api.h"

namespace {
// When null, the engine's GetRandomUpTo answers; SetGameRandomSource installs another source, such
// as a test's.
RandomUpToFunction g_source = nullptr;
}

uint32_t GameRandomUpTo(uint32_t max) {
    return g_source != nullptr ? g_source(max) : GetRandomUpTo(max);
}

void SetGameRandomSource(RandomUpToFunction source) {
    g_source = source;
}
