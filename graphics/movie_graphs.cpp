#include "graphics/movie_graphs.h"

int CloseMovieHandle(int) {
    return -1;
}

int SyncMovieFrame(int, int) {
    return 0;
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
