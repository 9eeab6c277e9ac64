// Movies as graphs: the calls graphics and the window make of movie playback. Movies are not
// built yet: no movie opens, so these find nothing to do.
#pragma once

int CloseMovieHandle(int movie);
int SyncMovieFrame(int movie, int unused);
int SuspendAllMovies();
int ResumeSuspendedMovies();
int RedrawMovieOverlays();
