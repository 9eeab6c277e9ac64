/*
 * Turns a file or a memory block into a LoadedImage by offering the stream to each decoder in
 * turn, then optionally mirrors it and builds a bitmap for GDI. TryImageDecoders tries registered
 * decoders before the built-in list and keeps the first one that accepts. LoadImageSource owns the
 * stream for the whole load and closes it on every return. LoadImageWithAlpha loads a second
 * picture from a companion file named with "_a" or from a memory block. MakeAlphaFileName builds
 * that companion name, stepping over double-byte characters.
 */
#include "image/image_decode.h"

#include <cstring>

#include "core/byte_string.h"
#include "core/log.h"
#include "core/tracked_memory.h"
#include "image/decoder_log.h"
#include "image/dxt_decompress.h"
#include "image/image_copy.h"
#include "image/image_size.h"
#include "image/pixel_convert.h"

RegisteredImageDecoderList RegisteredImageDecoders;

// Null-terminated; tried in this order after any registered decoders.
const ImageDecoderFunction BuiltInImageDecoders[] = {
    DecodeBmpStream, DecodeJpegStream, DecodePngStream, DecodeBgraStream,
    DecodeTgaStream, DecodeDdsStream,  nullptr,
};

void LogBadPicture(const char* format, const char* reason) {
    // Whatever the reason's length, the line ends.
    AppendLogFormat("%s画像のデータが不正です：%s", format, reason);
}

int TryImageDecoders(DecoderStream* stream, LoadedImage* out) {
    std::memset(out, 0, sizeof *out);
    // Each try starts from offset 0 with a zeroed image. A decoder that read part of the stream or
    // filled some fields before refusing therefore leaves nothing behind for the next one.
    auto attempt = [&](ImageDecoderFunction decode) {
        stream->functions.seek(stream->value, 0, 0);
        std::memset(out, 0, sizeof *out);
        return decode(stream, out) == 0;
    };
    // The count is also capped at the array size, and null slots are skipped.
    for (int i = 0; i < RegisteredImageDecoders.count && i < kMaxRegisteredImageDecoders; i++)
        if (RegisteredImageDecoders.decoders[i] && attempt(RegisteredImageDecoders.decoders[i])) return 0;
    for (const ImageDecoderFunction* decode = BuiltInImageDecoders; *decode; decode++)
        if (attempt(*decode)) return 0;
    std::memset(out, 0, sizeof *out);
    return -1;
}

namespace {

// Mirrors the image left to right into a new buffer.
int MirrorDecodedImage(LoadedImage* image) {
    // Expanding DXT data first gives the converter plain 32-bit rows to mirror.
    if (DecompressDxtImage(image) != 0) return -1;
    const uint64_t bytes = (uint64_t)image->pitch * image->height;
    if (!FitsImageBuffer(bytes)) return -1;
    void* mirrored = TRACKED_ALLOC((uint32_t)bytes);
    if (!mirrored) return -1;
    RECT rect{0, 0, (LONG)image->width, (LONG)image->height};
    int result =
        ConvertPixelRect(mirrored, (int)image->pitch, &image->colorFormat, image->pixels, (int)image->pitch,
                         &image->colorFormat, nullptr, 0, nullptr, 0, 0, &rect, 1, 0, 0, 0, 0, 0, 0, 0);
    if (result < 0 && image->width != 0 && image->height != 0) {
        FreeTrackedMemory(mirrored);
        return -1;
    }
    FreeTrackedMemory(image->pixels);
    image->pixels = mirrored;
    return 0;
}

} // namespace

int LoadImageSource(const char* name, const void* mem, uint32_t size, int fromMemory, int makeDib, int mirror,
                    LoadedImage* out, tagBITMAPINFO** dibInfoOut, void** dibPixelsOut) {
    DecoderStream stream;
    EngineFileHandle file = 0;
    if (!fromMemory) {
        if (!name) return -1;
        file = OpenEngineFile(name, 0, 1, 0);
        if (file == 0) return -1;
        stream.functions = *GetFileStreamFunctions();
        stream.value = file;
    } else {
        MemoryBlockStream* memory = OpenMemoryStream(mem, size);
        if (!memory) return -1;
        stream.functions = *GetMemoryStreamFunctions();
        stream.value = (StreamValue)memory;
    }
    // Files close through the engine file layer and memory streams through their own close
    // function. Clearing value makes later calls do nothing, so every exit path may call it.
    auto closeSource = [&]() {
        if (file != 0) {
            CloseEngineFile(file);
            file = 0;
        } else if (stream.value != 0) {
            stream.functions.close(stream.value);
        }
        stream.value = 0;
    };

    LoadedImage image;
    if (TryImageDecoders(&stream, &image) != 0) {
        closeSource();
        return -1;
    }
    // A memory stream is closed as soon as decoding ends; a file stays open until the function
    // returns.
    if (fromMemory) closeSource();

    if (mirror == 1 && MirrorDecodedImage(&image) != 0) {
        FreeLoadedImage(&image);
        closeSource();
        return -1;
    }

    if (makeDib == 0) {
        *out = image;
        closeSource();
        return 0;
    }

    // Missing output pointers are only noticed here, after decoding, and the decoded image is
    // freed.
    if (DecompressDxtImage(&image) != 0 || !dibInfoOut || !dibPixelsOut) {
        FreeLoadedImage(&image);
        closeSource();
        return -1;
    }
    *dibInfoOut = (tagBITMAPINFO*)TRACKED_ALLOC(kDibInfoBytes);
    if (!*dibInfoOut) {
        FreeLoadedImage(&image);
        closeSource();
        return -1;
    }
    int dib = ConvertImageToDib(&image, *dibInfoOut, dibPixelsOut, 0, 0);
    // With shareFlag 0, ConvertImageToDib returns 0 when it lent the image's buffer and 1 when it
    // made a new one. In both cases the pixel data then belong to *dibPixelsOut.
    if (dib == -1) {
        FreeLoadedImage(&image);
        FreeTrackedMemory(*dibInfoOut);
        *dibInfoOut = nullptr;
        closeSource();
        return -1;
    }
    if (dib == 1)
        FreeLoadedImage(&image); // the bitmap got its own copy
    else
        image.pixels = nullptr; // the bitmap took the image's buffer
    *out = image;
    closeSource();
    return 0;
}

int LoadImageFromSource(const char* name, const void* mem, uint32_t size, int fromMemory, LoadedImage* out,
                        int mirror) {
    return LoadImageSource(name, mem, size, fromMemory, 0, mirror, out, nullptr, nullptr);
}

int LoadImageWithAlpha(const char* name, const void* mem, uint32_t size, int fromMemory, const void* alphaMem,
                       uint32_t alphaSize, int alphaSource, LoadedImage* out, LoadedImage* alphaOut,
                       int mirror) {
    // A failed alpha load never fails the call: the picture stays in out and 1 is returned. Any
    // alphaSource other than 0 or 1 also returns 1 without trying.
    if (LoadImageSource(name, mem, size, fromMemory, 0, mirror, out, nullptr, nullptr) != 0) return -1;
    if (alphaSource == 0) {
        char companion[MAX_PATH];
        // With alphaSource 0, the companion name comes from name even when the picture itself was
        // read from memory.
        if (!name || MakeAlphaFileName(name, companion) != 0) return 1;
        return LoadImageSource(companion, nullptr, 0, 0, 0, mirror, alphaOut, nullptr, nullptr) == 0 ? 0 : 1;
    }
    if (alphaSource == 1)
        return LoadImageSource(nullptr, alphaMem, alphaSize, 1, 0, mirror, alphaOut, nullptr, nullptr) == 0
                   ? 0
                   : 1;
    return 1;
}

int MakeAlphaFileName(const char* src, char* dst) {
    // "_a" goes before the first '.' of the file's own name (after the last separator).
    const size_t length = std::strlen(src);
    size_t nameStart = 0;
    for (size_t i = 0; i < length; i++) {
        // Stepping over the trail byte of a double-byte character keeps a trail byte equal to a
        // separator or to '.' from being taken as one.
        if (IsLeadByteInCharset((const uint8_t*)src + i, GetEngineCharset()) && i + 1 < length) {
            i++;
            continue;
        }
        if (src[i] == '\\' || src[i] == '/' || src[i] == ':') nameStart = i + 1;
    }
    size_t dot = length;
    // For "data\bg.tar.png" the first dot after the separator gives "data\bg_a.tar.png"; with no
    // dot, "_a" is appended at the end.
    for (size_t i = nameStart; i < length; i++) {
        if (IsLeadByteInCharset((const uint8_t*)src + i, GetEngineCharset()) && i + 1 < length) {
            i++;
            continue;
        }
        if (src[i] == '.') {
            dot = i;
            break;
        }
    }
    // The new name needs length + 3 bytes with its terminator, so length + 2 must stay below
    // MAX_PATH.
    if (length + 2 >= MAX_PATH) return -1;
    std::memcpy(dst, src, dot);
    std::memcpy(dst + dot, "_a", 2);
    std::memcpy(dst + dot + 2, src + dot, length - dot + 1);
    return 0;
}
