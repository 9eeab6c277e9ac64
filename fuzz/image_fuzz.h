// Shared body of the picture decoder fuzz targets: decode from a memory stream, then read every
// pixel the decoder claims to have made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/file_layer.h"
#include "image/dxt_decompress.h"
#include "image/image_decode.h"
#include "image/pixel_convert.h"

inline int FuzzImageDecoder(ImageDecoderFunction decode, const uint8_t* data, size_t size) {
    static bool ready = [] {
        FillStreamFunctionTables();
        return true;
    }();
    (void)ready;
    MemoryBlockStream* memory = OpenMemoryStream(data, (uint32_t)size);
    if (!memory) return 0;
    DecoderStream stream{*GetMemoryStreamFunctions(), (StreamValue)memory};
    LoadedImage image{};
    // Small pictures are converted whole, so that every pixel the decoder claims is read.
    if (decode(&stream, &image) == 0 && (uint64_t)image.width * image.height <= (1u << 22) &&
        DecompressDxtImage(&image) == 0) {
        ColorFormat argb{};
        SetFormatA8R8G8B8(&argb);
        std::vector<uint32_t> out((size_t)image.width * image.height);
        RECT rect{0, 0, (LONG)image.width, (LONG)image.height};
        ConvertPixelRect(out.data(), (int)image.width * 4, &argb, image.pixels, (int)image.pitch,
                         &image.colorFormat, nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0, 0, 0, 0, 0, 0);
    }
    FreeLoadedImage(&image);
    stream.functions.close(stream.value);
    return 0;
}
