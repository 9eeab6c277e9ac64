#include <zlib.h>

#include "image_fuzz.h"

// Chunk checksums are recomputed first (when the first input byte is odd), so that mutations reach
// the chunk contents instead of stopping at the checksum test.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> png(data + 1, data + size);
    if (data[0] & 1) {
        size_t at = 8;
        while (at + 12 <= png.size()) {
            const uint32_t length =
                (uint32_t)png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
            if (length > png.size() - at - 12) break;
            const uint32_t crc = (uint32_t)crc32(0, png.data() + at + 4, length + 4);
            for (int i = 0; i < 4; i++)
                png[at + 8 + length + i] = (uint8_t)(crc >> (24 - 8 * i));
            at += 12 + length;
        }
    }
    return FuzzImageDecoder(DecodePngStream, png.data(), png.size());
}
