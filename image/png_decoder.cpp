/*
 * Decodes a PNG from a DecoderStream into a LoadedImage through libpng. DecodePngStream checks the
 * signature, rewinds the stream and installs ReadPngStreamData through InstallPngStreamReader.
 * That reader never reads past the byte count measured at install time. Each libpng error longjmps
 * back to DecodePngStream's setjmp, which frees the row table and pixels and returns −1. The rows
 * are decoded as bytes in B, G, R order into one tracked buffer. The ColorFormat is then chosen
 * from the colour type and row size, and the buffer passes to out.
 */
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "core/tracked_memory.h"
#include "image/decoder_log.h"
#include "image/decoder_reader.h"
#include "image/image_decode.h"
#include "image/image_size.h"
#include "image/png_jpeg_glue.h"

namespace {

// Errors print nothing and jump straight back to the setjmp in DecodePngStream.
void PngErrorQuiet(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void PngWarningQuiet(png_structp, png_const_charp) {}

} // namespace

int InstallPngStreamReader(png_structp png, PngStreamSource* source, DecoderStream* stream) {
    source->stream = stream;
    // The span is measured from the stream's current position, so call this after the rewind.
    const StreamSpan span = MeasureStreamFromHere(stream);
    source->start = span.start;
    source->byteCount = span.byteCount;
    png_set_read_fn(png, source, ReadPngStreamData);
    return 0;
}

void ReadPngStreamData(png_structp png, png_bytep buffer, png_size_t length) {
    PngStreamSource* source = (PngStreamSource*)png_get_io_ptr(png);
    DecoderStream* s = source->stream;
    // Bytes consumed since install. A request past the remaining count is an error rather than a
    // short read.
    int64_t used = (int64_t)s->functions.tell(s->value) - source->start;
    int64_t left = (int64_t)source->byteCount - used;
    if (left < 0 || (uint64_t)left < length) png_error(png, "Read Error");
    if (length == 0) return;
    // The whole request is read as one block, and anything less than one full block is an error.
    if (s->functions.read(buffer, (uint32_t)length, 1, s->value) != 1) png_error(png, "Read Error");
}

int DecodePngStream(DecoderStream* stream, LoadedImage* out) {
    // Only data that start with the signature are PNG; anything else is refused quietly.
    uint8_t signature[8] = {};
    if (stream->functions.read(signature, 8, 1, stream->value) != 1 || png_sig_cmp(signature, 0, 8) != 0)
        return -1;
    // Rewinds so that libpng reads the signature itself, which is why png_set_sig_bytes gets 0.
    stream->functions.seek(stream->value, 0, 0);

    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorQuiet, PngWarningQuiet);
    if (!png) return -1;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return -1;
    }
    PngStreamSource source;
    // Set after setjmp and read after a library error.
    png_bytep* volatile rows = nullptr;
    uint8_t* volatile pixels = nullptr;
    // Every png_error after this point lands here, including the size and memory checks below.
    if (setjmp(png_jmpbuf(png))) {
        FreeTrackedMemory(rows);
        FreeTrackedMemory(pixels);
        png_destroy_read_struct(&png, &info, nullptr);
        LogBadPicture("PNG", "データが壊れています");
        return -1;
    }
    // Side chunks that change no pixel are skipped unread, so that a huge declared length costs nothing.
    static const png_byte kSkipped[] =
        "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0"
        "sPLT\0sRGB\0tEXt\0tIME\0zTXt";
    // The list holds 17 four-letter names, each followed by a NUL, giving 85 bytes / 5.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, (int)(sizeof kSkipped / 5));
    // A null list with count 0 sets the default for every other unknown chunk to never kept.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
    InstallPngStreamReader(png, &source, stream);
    png_set_sig_bytes(png, 0);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    // Repeats the user limits and also rejects zero sizes.
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide)
        png_error(png, "image size");

    // 16-bit samples become 8-bit, and samples under 8 bits each get a byte of their own.
    png_set_strip_16(png);
    png_set_packing(png);
    png_set_packswap(png);
    bool expanded = false;
    // Low-depth grey is widened to 8 bits. A tRNS chunk becomes an alpha channel, which also turns
    // a palette image into RGBA, so it is no longer treated as a palette.
    if ((colorType == PNG_COLOR_TYPE_GRAY && bitDepth <= 8) || png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_expand(png);
        expanded = true;
    }
    // RGB is stored as B, G, R, so a little-endian load reads it as 0x00RRGGBB.
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const int channels = png_get_channels(png, info);
    const uint64_t bytes = (uint64_t)rowBytes * height;
    // The row size must fit in 32 bits, because it becomes the pitch.
    if (!FitsImageBuffer(bytes) || rowBytes > 0xFFFFFFFFu) png_error(png, "image size");

    rows = (png_bytep*)TRACKED_ALLOC(height * (uint32_t)sizeof(png_bytep));
    pixels = (uint8_t*)TRACKED_ALLOC((uint32_t)bytes);
    if (!rows || !pixels) png_error(png, "memory");
    for (png_uint_32 y = 0; y < height; y++)
        rows[y] = pixels + (size_t)y * rowBytes;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    FreeTrackedMemory(rows);
    rows = nullptr;

    ColorFormat& f = out->colorFormat;
    if (colorType == PNG_COLOR_TYPE_PALETTE && !expanded) {
        SetFormatPalette8(&f);
        std::memset(f.palette, 0, sizeof f.palette);
        png_colorp palette = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &palette, &count) & PNG_INFO_PLTE)
            for (int i = 0; i < count && i < 256; i++)
                f.palette[i] = {palette[i].blue, palette[i].green, palette[i].red, 0};
    } else if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        // Grey is one byte per pixel and grey-alpha is two, so a 100-wide grey row of 100 bytes
        // gives 50 < 100. Grey-alpha has 200 bytes, and 100 is not less than 100.
        if (rowBytes / 2 < width) {
            SetFormatGrey8(&f);
        } else {
            // Grey then alpha: the grey byte stands for all three colours.
            std::memset(&f, 0, sizeof f);
            f.bitDepth = 16;
            f.bytesPerPixel = 2;
            f.redWidth = f.greenWidth = f.blueWidth = 8;
            f.redMask = f.greenMask = f.blueMask = 0xFF;
            f.alphaWidth = 8;
            f.alphaShift = 8;
            f.alphaMask = 0xFF00;
        }
    } else if (channels == 4) {
        // Four channels are RGBA, including an expanded palette with tRNS. Any other colour image
        // is three-byte RGB.
        SetFormatA8R8G8B8(&f);
    } else {
        SetFormatR8G8B8(&f);
    }
    out->width = width;
    out->height = height;
    out->pitch = (uint32_t)rowBytes;
    // The pixel buffer now belongs to out and is not freed here.
    out->pixels = pixels;
    png_destroy_read_struct(&png, &info, nullptr);
    return 0;
}
