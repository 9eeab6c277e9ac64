// Do-nothing-and-succeed stand-ins for calls of subsystems not built yet (see the header).
#include "core/pending_subsystems.h"

#include "platform/win32.h"

// graphics
int StartModelSystem() {
    return 0;
}
int EndModelSystem() {
    return 0;
}

// sound and movie
int BuildYuvTables() {
    return 0;
}
int HandleMidiNotify() {
    return 0;
}
int UpdateMusicPlayState() {
    return -1;
}
int SuspendAllMovies() {
    return 0;
}
int ResumeSuspendedMovies() {
    return 0;
}
int RedrawMovieOverlays() {
    return 0;
}

// network
int ShutdownNetwork() {
    return 0;
}
