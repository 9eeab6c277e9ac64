// Ogg Theora movies: the file's page and key-frame index, the decode thread with its stock of
// decoded frames around the frame the player wants, and the player's clock calls.
#pragma once

#include <atomic>
#include <cstdint>

#include <ogg/ogg.h>
#include <theora/theora.h>

#include "core/file_layer.h"
#include "image/loaded_image.h"
#include "platform/d3d9.h"

struct TheoraPageIndexEntry {
    uint32_t fileOffset;
    int32_t firstFrame; // first frame completed after this page was read
    int32_t keyFlag;    // 1 when a key frame completed after this page
    int32_t frameCount; // frames completed after this page and before the next entry
};

struct TheoraFrameSlot {
    std::atomic<int32_t> valid;
    int32_t frame;
    uint8_t* yPlane;
    uint8_t* cbPlane;
    uint8_t* crPlane;
    int32_t yWidth, yHeight, yStride;
    int32_t chromaWidth, chromaHeight, chromaStride;
};

// Decode thread states.
enum : int32_t {
    kTheoraIdle = 0,
    kTheoraDecoding = 1,
    kTheoraSeeking = 2,
    kTheoraExited = 3,
    kTheoraPaused = 4,
};

// Shared by the main thread and the decode thread without a lock; every shared field has one
// writer (the main thread: requests, seek target, current frame; the thread: state, held frame,
// end flag, stock).
struct TheoraDecoder {
    std::atomic<int32_t> state;
    std::atomic<int32_t> pauseRequest;
    std::atomic<int32_t> quitRequest;
    std::atomic<int32_t> seekRequest;
    std::atomic<int32_t> seekTarget;
    std::atomic<int32_t> endFlag;
    HANDLE thread;
    DWORD threadId;
    FileFunctionTable fileFunctions;
    EngineFileHandle file;
    ogg_sync_state syncState;
    ogg_page page;
    ogg_stream_state streamState;
    ogg_packet packet;
    theora_info info;
    theora_comment comment;
    theora_state decoderState;
    int32_t serialNumber;
    TheoraPageIndexEntry* pageIndex;
    int32_t pageIndexCount;
    int32_t pageIndexCapacity;
    uint8_t* keyFrameFlags;
    int32_t keyFrameCapacity;
    int64_t frameCount;
    std::atomic<int32_t> currentFrame;
    std::atomic<int32_t> heldFrame;
    int32_t headerCount;
    TheoraFrameSlot* stock;
    int32_t stockSize;
    // The stock slot the main thread is reading a frame from (-1 none): the thread frees every
    // other slot, never that one (see FreeStockSlot).
    std::atomic<int32_t> readingSlot;
    LoadedImage frameImage;
    IDirect3DSurface9* surface;
    uint32_t surfaceFormat;
    int32_t imageUpdated;
    int32_t surfaceUpdated;
    // Engine-side bookkeeping: whether each libogg/libtheora part was set up, so a close after a
    // partial open releases exactly what exists.
    int32_t streamReady;
    int32_t decoderReady;
    // 1 when one of the file's streams, as its first pages announce them, is Vorbis.
    int32_t vorbisStream;
};

struct TheoraMovieInfo {
    double framesPerSecond;
    int32_t frameCount;
    int32_t width;
    int32_t height;
    int32_t vorbisStream; // 1 when the file has a Vorbis stream beside the pictures
};

TheoraDecoder* OpenTheoraMovie(const FileFunctionTable* table, EngineFileHandle file, int32_t stockSize);
int CloseTheoraMovie(TheoraDecoder* decoder);
int GetTheoraMovieInfo(TheoraDecoder* decoder, TheoraMovieInfo* out);
int GetTheoraCurrentFrame(TheoraDecoder* decoder);
int SeekTheoraMovie(TheoraDecoder* decoder, int32_t frame);
int AdvanceTheoraMovie(TheoraDecoder* decoder, int32_t frames);
