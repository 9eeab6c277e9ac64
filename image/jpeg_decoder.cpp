/*
 * Decodes JPEG data with libjpeg through a source manager that reads the engine's DecoderStream.
 * InstallJpegStreamSource measures how many bytes follow the stream's position and gives the
 * library callbacks that start, refill a 4096-byte buffer and skip ahead; refills never read past
 * that measured span. Library errors longjmp back into DecodeJpegStream, which frees what it
 * allocated and logs the picture as broken. Output is 8-bit grey or three bytes per pixel in blue,
 * green, red order, with unpadded rows.
 */
#include <cstring>

#include <jerror.h>

#include "core/tracked_memory.h"
#include "image/decoder_log.h"
#include "image/decoder_reader.h"
#include "image/image_decode.h"
#include "image/image_size.h"
#include "image/png_jpeg_glue.h"

namespace {

constexpr uint32_t kJpegInputBufferSize = 4096;

// Replaces the library's message output, so warnings and the error text before a longjmp are not
// printed.
void JpegOutputQuiet(j_common_ptr) {}

uint32_t StreamBytesLeft(const JpegStreamSource* source) {
    DecoderStream* s = source->stream;
    // Bytes consumed since install: with start 0, byteCount 10000 and tell at 8192, 1808 bytes are
    // left.
    int64_t used = (int64_t)s->functions.tell(s->value) - source->start;
    int64_t left = (int64_t)source->byteCount - used;
    return left > 0 ? (uint32_t)left : 0;
}

} // namespace

void JpegInitSource(j_decompress_ptr cinfo) {
    JpegStreamSource* source = (JpegStreamSource*)cinfo->src;
    source->startOfFile = TRUE;
}

boolean JpegFillInputBuffer(j_decompress_ptr cinfo) {
    JpegStreamSource* source = (JpegStreamSource*)cinfo->src;
    uint32_t n = StreamBytesLeft(source);
    if (n > kJpegInputBufferSize) n = kJpegInputBufferSize;
    if (n > 0 && source->stream->functions.read(source->buffer, n, 1, source->stream->value) != 1) n = 0;
    if (n == 0) {
        // No data at all on the first refill is an error. Running out later gets a fake
        // end-of-image marker instead, so the decoder continues after a warning and stops at that
        // marker.
        if (source->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        source->buffer[0] = (JOCTET)0xFF;
        source->buffer[1] = (JOCTET)JPEG_EOI;
        n = 2;
    }
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = n;
    source->startOfFile = FALSE;
    return TRUE;
}

void JpegSkipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    JpegStreamSource* source = (JpegStreamSource*)cinfo->src;
    // Each refill yields at least two bytes, so the loop ends even past the end of the data.
    while (count > (long)source->manager.bytes_in_buffer) {
        count -= (long)source->manager.bytes_in_buffer;
        JpegFillInputBuffer(cinfo);
    }
    source->manager.next_input_byte += count;
    source->manager.bytes_in_buffer -= (size_t)count;
}

static void JpegTermSource(j_decompress_ptr) {}

void InstallJpegStreamSource(j_decompress_ptr cinfo, DecoderStream* stream) {
    // The source and its buffer come from the permanent pool only once. A second install on the
    // same cinfo reuses them and rebinds the callbacks, stream and span.
    if (!cinfo->src) {
        JpegStreamSource* created = (JpegStreamSource*)(*cinfo->mem->alloc_small)(
            (j_common_ptr)cinfo, JPOOL_PERMANENT, sizeof(JpegStreamSource));
        created->buffer =
            (JOCTET*)(*cinfo->mem->alloc_small)((j_common_ptr)cinfo, JPOOL_PERMANENT, kJpegInputBufferSize);
        // The callbacks cast cinfo->src back to JpegStreamSource, so src must point at the manager
        // inside it.
        cinfo->src = &created->manager;
    }
    JpegStreamSource* source = (JpegStreamSource*)cinfo->src;
    source->manager.init_source = JpegInitSource;
    source->manager.fill_input_buffer = JpegFillInputBuffer;
    source->manager.skip_input_data = JpegSkipInputData;
    source->manager.resync_to_restart = jpeg_resync_to_restart;
    source->manager.term_source = JpegTermSource;
    source->stream = stream;
    const StreamSpan span = MeasureStreamFromHere(stream);
    source->start = span.start;
    source->byteCount = span.byteCount;
    // An empty buffer makes the library's first read call JpegFillInputBuffer.
    source->manager.bytes_in_buffer = 0;
    source->manager.next_input_byte = nullptr;
}

void JpegErrorExit(j_common_ptr cinfo) {
    (*cinfo->err->output_message)(cinfo);
    JpegErrorManager* err = (JpegErrorManager*)cinfo->err;
    // Returns to the setjmp in DecodeJpegStream, which runs the cleanup path.
    longjmp(err->jump, 1);
}

int DecodeJpegStream(DecoderStream* stream, LoadedImage* out) {
    // Only data that start with a start-of-image marker are JPEG; anything else is refused quietly.
    uint8_t marker[2] = {};
    if (stream->functions.read(marker, 2, 1, stream->value) != 1 || marker[0] != 0xFF || marker[1] != 0xD8)
        return -1;
    stream->functions.seek(stream->value, 0, 0);

    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.manager);
    err.manager.error_exit = JpegErrorExit;
    err.manager.output_message = JpegOutputQuiet;
    // Declared volatile so the error path after setjmp sees the buffer that was allocated later.
    uint8_t* volatile pixels = nullptr;
    if (setjmp(err.jump)) {
        FreeTrackedMemory(pixels);
        jpeg_destroy_decompress(&cinfo);
        LogBadPicture("JPEG", "データが壊れています");
        return -1;
    }
    jpeg_create_decompress(&cinfo);
    InstallJpegStreamSource(&cinfo, stream);
    jpeg_read_header(&cinfo, TRUE);
    // The side limit is checked from the header alone, before any scanline buffer exists.
    if (cinfo.image_width > kMaxImageSide || cinfo.image_height > kMaxImageSide)
        ERREXIT(&cinfo, JERR_IMAGE_TOO_BIG);
    bool swapped = false; // the library writes blue, green, red itself
#ifdef JCS_EXTENSIONS
    if (cinfo.out_color_space == JCS_RGB) {
        cinfo.out_color_space = JCS_EXT_BGR;
        swapped = true;
    }
#endif
    jpeg_start_decompress(&cinfo);
    const uint32_t components = (uint32_t)cinfo.output_components;
    // Output with any other component count, such as four-component CMYK, is refused.
    if (components != 1 && components != 3) ERREXIT(&cinfo, JERR_CONVERSION_NOTIMPL);
    const uint32_t rowBytes = cinfo.output_width * components;
    const uint64_t bytes = (uint64_t)rowBytes * cinfo.output_height;
    if (!FitsImageBuffer(bytes)) ERREXIT(&cinfo, JERR_IMAGE_TOO_BIG);
    pixels = (uint8_t*)TRACKED_ALLOC((uint32_t)bytes);
    if (!pixels) ERREXIT1(&cinfo, JERR_OUT_OF_MEMORY, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW dst = pixels + (size_t)cinfo.output_scanline * rowBytes;
        jpeg_read_scanlines(&cinfo, &dst, 1);
        // Without the BGR extension, the red and blue bytes of each row are swapped here, so both
        // builds store blue, green, red.
        if (components == 3 && !swapped)
            for (uint32_t x = 0; x < rowBytes; x += 3) {
                uint8_t red = dst[x];
                dst[x] = dst[x + 2];
                dst[x + 2] = red;
            }
    }
    jpeg_finish_decompress(&cinfo);
    out->width = cinfo.output_width;
    out->height = cinfo.output_height;
    // Rows are packed: the pitch is width times components, not padded to four bytes.
    out->pitch = rowBytes;
    out->pixels = pixels;
    if (components == 1)
        SetFormatGrey8(&out->colorFormat);
    else
        SetFormatR8G8B8(&out->colorFormat);
    jpeg_destroy_decompress(&cinfo);
    return 0;
}
