/*
 * Runs the shared picture decoder fuzz body with the JPEG decoder.
 */
#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzImageDecoder(DecodeJpegStream, data, size);
}
