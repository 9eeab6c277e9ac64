#include "sound/music.h"

int HandleMidiNotify() {
    return 0;
}

int UpdateMusicPlayState() {
    return -1;
}
