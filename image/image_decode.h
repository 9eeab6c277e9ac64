// Picture decoding: the stream every decoder reads, the decoder order, loading with an alpha companion.
#pragma once

#include <cstdint>

#include "core/file_layer.h"
#include "image/loaded_image.h"

struct tagBITMAPINFO;

// The six stream operations followed by the stream value (an engine file handle or a memory stream).
struct DecoderStream {
    StreamFunctions functions;
    StreamValue value;
};

// 0 when the data were recognised and decoded into out; anything else refuses.
typedef int (*ImageDecoderFunction)(DecoderStream* stream, LoadedImage* out);

constexpr int kMaxRegisteredImageDecoders = 10;
struct RegisteredImageDecoderList {
    ImageDecoderFunction decoders[kMaxRegisteredImageDecoders];
    int count;
};
extern RegisteredImageDecoderList RegisteredImageDecoders;
extern const ImageDecoderFunction BuiltInImageDecoders[];

int TryImageDecoders(DecoderStream* stream, LoadedImage* out);
int LoadImageSource(const char* name, const void* mem, uint32_t size, int fromMemory, int makeDib, int mirror,
                    LoadedImage* out, tagBITMAPINFO** dibInfoOut, void** dibPixelsOut);
int LoadImageFromSource(const char* name, const void* mem, uint32_t size, int fromMemory, LoadedImage* out,
                        int mirror);
// -1: the picture failed; 0: picture and alpha image loaded; 1: only the picture.
int LoadImageWithAlpha(const char* name, const void* mem, uint32_t size, int fromMemory, const void* alphaMem,
                       uint32_t alphaSize, int alphaSource, LoadedImage* out, LoadedImage* alphaOut,
                       int mirror);
// dst holds MAX_PATH bytes; -1 when the name would not fit.
int MakeAlphaFileName(const char* src, char* dst);

// The built-in decoders.
int DecodeBmpStream(DecoderStream* stream, LoadedImage* out);
int DecodeJpegStream(DecoderStream* stream, LoadedImage* out);
int DecodePngStream(DecoderStream* stream, LoadedImage* out);
int DecodeBgraStream(DecoderStream* stream, LoadedImage* out);
int DecodeTgaStream(DecoderStream* stream, LoadedImage* out);
int DecodeDdsStream(DecoderStream* stream, LoadedImage* out);
