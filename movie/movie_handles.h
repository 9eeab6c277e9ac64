// Movie handles: opening a movie file (an Ogg Theora movie, else a DirectShow filter graph), its
// record, the per-frame update that hands new frames to a callback, pausing, suspending and resuming
// every movie with the window's activation, and the overlay placement.
#pragma once

#include <cstdint>

#include "core/file_layer.h"
#include "core/handle_table.h"
#include "graphics/movie_graphs.h"
#include "image/loaded_image.h"
#include "platform/dshow.h"
#include "platform/win32_types.h"

struct TheoraDecoder;
struct MovieRenderer;

typedef int32_t MovieHandle;

constexpr int32_t kMaxMovieHandles = 100;
// A DirectShow movie that reports no duration gets one frame at 60 frames per second.
constexpr int64_t kDefaultMovieDuration = 166666;

// One per open movie; zero-filled when allocated. The record owns its decoder, audio track, movie
// file and interface references; a DirectShow movie's frame buffer belongs to its renderer, which
// frees it when the graph lets it go.
struct MovieRecord {
    uint32_t check;
    int32_t playType; // 1 after open; bit 1 (2) loops
    int32_t theora;   // 1: played by the Theora decoder; 0: a DirectShow graph
    TheoraDecoder* decoder;
    int64_t startTime;     // microsecond count at which frame 0 is due (the Theora clock)
    EngineFileHandle file; // the movie file while the Theora decoder reads it
    int32_t audioTrack;    // the file loaded as a stream sound; -1 when that failed or there is none
    IUnknown* windowInterfaces[8];
    IUnknown* overlaySurface; // the DirectDraw overlay; no operation sets it
    // DirectShow: owned references.
    IGraphBuilder* graph;
    IMediaControl* control;
    IMediaSeeking* seeking;
    IBasicAudio* audio;
    MovieRenderer* renderer; // kept alive by the graph
    IUnknown* spareInterfaces[2];
    int64_t duration;      // 100 ns units
    int64_t stopPosition;  // 100 ns units
    int32_t width, height; // Theora frame size; 0 for DirectShow
    int32_t option;        // display mode value read by graphics; set by nothing, so 0
    int32_t alphaPacked;   // 1: colour in the left half of each frame, alpha in the right; set by nothing
    int32_t playing;
    int32_t paused;
    int32_t frameUpdated;
    int32_t overlay;
    int32_t temporaryCopy;
    char16_t fileName[260];
    LoadedImage frameImage; // DirectShow frames (R8G8B8 over the renderer's buffer, never owned)
    LoadedImage* frame;     // frameImage (DirectShow) or the decoder's image (Theora)
    int32_t overlayX, overlayY, overlayScale, overlayShown;
    RECT overlaySource, overlayDestination;
    MovieFrameCallback frameCallback;
    uint32_t callbackContext;
    // 1 once the audio track of a running movie has played to its end: the pictures then go on by
    // the clock from the frame on show, and the track is not started again.
    int32_t audioEnded;
};

extern HandleTable g_movieHandles;

// What the movie player needs of the sound system; the start-up fills it in. Until then a movie
// has no audio track and plays by the microsecond clock.
struct MovieSoundLinks {
    int (*getCreateType)();
    int (*setCreateType)(int32_t type);
    void (*setMovieAudioFlag)(int32_t on);
    int (*loadSoundFile)(const char* fileName, int32_t bufferCount, int32_t partner);
    int (*deleteSound)(int32_t handle);
    int (*currentTime)(int32_t handle); // milliseconds
    int (*play)(int32_t handle, int32_t playType, int32_t fromStart);
    int (*stop)(int32_t handle);
    int (*isPlaying)(int32_t handle); // 1 or 0
};
void SetMovieSoundLinks(const MovieSoundLinks& links);

MovieHandle OpenMovie(const char* fileName, int32_t* width, int32_t* height, int32_t mode);
int CloseMovieHandle(MovieHandle movie);
MovieRecord* GetMovieRecord(MovieHandle movie);
int SetMovieFrameCallback(MovieHandle movie, MovieFrameCallback callback, uint32_t context);
int SyncMovieFrame(MovieHandle movie, int32_t unused);
int PauseMovie(MovieHandle movie, int32_t keepPlaying);
int SuspendAllMovies();
int ResumeSuspendedMovies();
int RedrawMovieOverlays();
int PlaceMovieOverlay(int32_t x, int32_t y, int32_t scale, MovieHandle movie, int32_t show);
// Internal to OpenMovie: renders the file into a graph with the engine's movie renderer.
int BuildDirectShowGraph(MovieRecord* record, const char* fileName, int32_t* width, int32_t* height);

// The graphics layer's view of a record and of its Theora frames (filled into its links).
int DescribeMovieFrame(MovieRecord* movie, MovieFrameView* out);
int DeliverMovieTheoraFrame(MovieRecord* movie, int32_t wantImage, int32_t useSurface);
IDirect3DSurface9* GetMovieTheoraSurface(MovieRecord* movie);
