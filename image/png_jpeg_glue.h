// The stream glue between the picture libraries and a DecoderStream.
#pragma once

#include <png.h>
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

#include "image/image_decode.h"

// libpng I/O record: the stream and the bytes from the set-up position to its end.
struct PngStreamSource {
    DecoderStream* stream;
    uint32_t byteCount;
    uint32_t start;
};

int InstallPngStreamReader(png_structp png, PngStreamSource* source, DecoderStream* stream);
void ReadPngStreamData(png_structp png, png_bytep buffer, png_size_t length);

// libjpeg source manager with a 4,096-byte input buffer over the stream.
struct JpegStreamSource {
    jpeg_source_mgr manager;
    JOCTET* buffer;
    boolean startOfFile;
    DecoderStream* stream;
    uint32_t byteCount;
    uint32_t start;
};

struct JpegErrorManager {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void InstallJpegStreamSource(j_decompress_ptr cinfo, DecoderStream* stream);
void JpegInitSource(j_decompress_ptr cinfo);
boolean JpegFillInputBuffer(j_decompress_ptr cinfo);
void JpegSkipInputData(j_decompress_ptr cinfo, long count);
void JpegErrorExit(j_common_ptr cinfo);
