// Placeholders: no sound loads (handle -1) until the sound subsystem lands.
#include "game/pending_sound_calls.h"

int LoadSoundFile(const char*, int32_t, int32_t) {
    return -1;
}
int PlaySoundByHandle(int32_t, int32_t, int32_t) {
    return -1;
}
int StopSoundByHandle(int32_t) {
    return -1;
}
int IsSoundPlaying(int32_t) {
    return -1;
}
