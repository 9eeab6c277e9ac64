// Unpacker of the engine's LZ blocks: a 9-byte header (u32 unpacked size, u32 packed size
// including the header, u8 escape byte) followed by literal and match tokens.
#pragma once

#include <cstdint>

constexpr uint32_t kLzBlockHeaderSize = 9;

struct LzBlockHeader {
    uint32_t unpackedSize;
    uint32_t packedSize;
    uint8_t escape;
};

// Returns the unpacked size from the header. With a null `dest`, or an empty token stream,
// nothing is written; otherwise the block is decoded into `dest`, which holds the unpacked size.
// The header's packed size is trusted for the block's length; malformed tokens never write
// outside `dest` nor read past the packed size, and make the result 0 (callers that first asked
// for the size compare the two results).
uint32_t UnpackLzBlock(const void* block, void* dest);

// Decodes a block of `blockSize` readable bytes into `dest` of `destSize` bytes. 0 when the block
// is whole and its output is exactly `destSize` bytes; -1 for anything malformed.
int32_t DecodeLzBlock(const void* block, uint32_t blockSize, void* dest, uint32_t destSize);

// Reads the header of a block of `blockSize` bytes; -1 when it is shorter than a header, its
// packed size is below the header size or beyond `blockSize`, or its unpacked size is more than
// its tokens could produce.
int32_t ReadLzBlockHeader(const void* block, uint32_t blockSize, LzBlockHeader* out);
