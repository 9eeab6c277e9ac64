// Graphs fed by a movie: the movie player's calls that graphics makes (through links the start-up
// fills in, as the player sits above graphics), and the frame callback that writes each new movie
// frame into its graph.
#pragma once

#include <cstdint>

#include "platform/d3d9.h"

struct LoadedImage;
struct MovieRecord; // the movie player's record; graphics reads it only through the links

typedef void (*MovieFrameCallback)(MovieRecord* movie, uint32_t context);

// What a graph needs to know of a movie's frame.
struct MovieFrameView {
    int32_t theora; // 1: the frame comes from a Theora decoder
    int32_t width, height;
    int32_t alphaPacked; // 1: colour in the left half of each frame, alpha in the right
    int32_t mode;        // the record's display mode value
    LoadedImage* frame;  // the current frame
};

// Entries left unset answer as if no movie could be opened.
struct MoviePlayerLinks {
    int (*open)(const char* fileName, int32_t* width, int32_t* height, int32_t mode);
    int (*close)(int32_t movie);
    int (*sync)(int32_t movie, int32_t unused);
    MovieRecord* (*record)(int32_t movie);
    int (*setFrameCallback)(int32_t movie, MovieFrameCallback callback, uint32_t context);
    int (*describe)(MovieRecord* movie, MovieFrameView* out);
    int (*deliverTheoraFrame)(MovieRecord* movie, int32_t wantImage, int32_t useSurface);
    IDirect3DSurface9* (*theoraSurface)(MovieRecord* movie);
};

// Copies every entry of `links` that is set.
void SetMoviePlayerLinks(const MoviePlayerLinks& links);
const MoviePlayerLinks& MoviePlayer();

// The frame callback of a movie graph; the context is the graph handle. A graph that is gone is
// left alone.
void MovieFrameToGraph(MovieRecord* movie, uint32_t graph);
// Puts the frame a movie shows now into a graph just bound to it. The frame callback hands over
// only frames that change; the frame on show at open came before the graph existed.
void ShowFirstMovieFrame(MovieRecord* movie, int graph);
