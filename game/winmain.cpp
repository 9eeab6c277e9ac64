// The program's entry point.
#include "lifecycle/engine_api.h"

#include "game/game_main.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    if (!game::GameStartUp()) return -1;
    // GameRunFrame does all the per-frame work; a false result ends the loop and leads to
    // shutdown.
    while (game::GameRunFrame()) {
    }
    game::GameShutDown();
    return 0;
}
