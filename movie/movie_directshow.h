// The DirectShow side of a movie handle: building the filter graph that renders a movie file into
// the engine's movie renderer, handing its frames over, and running, pausing and releasing it.
#pragma once

#include <cstdint>

struct MovieRecord;

// The temporary copy and the frame buffer a DirectShow movie leaves behind at close.
void CloseDirectShowMovie(MovieRecord* record);
// Releases the set interfaces: audio, seeking, control, and the graph last.
void ReleaseDirectShowInterfaces(MovieRecord* record);
// The per-frame update of a DirectShow movie.
void SyncDirectShowFrame(MovieRecord* record);
// 0 after pausing the graph; -1 when the movie has no control interface.
int PauseDirectShowGraph(MovieRecord* record);
void RunDirectShowGraph(MovieRecord* record);
