// A growable byte ring. A zeroed record is an empty ring without storage.
#pragma once

#include <cstdint>

struct ByteRingBuffer {
    uint8_t* data; // owned, from the tracked allocator
    int32_t start; // read offset
    int32_t end;   // write offset
    int32_t used;
    int32_t capacity;
};

void WrapRingBufferOffsets(ByteRingBuffer* ring);
int ReserveRingBuffer(ByteRingBuffer* ring, int32_t need);
int ReadRingBuffer(ByteRingBuffer* ring, void* dest, int32_t size, int32_t peek);
int FreeRingBuffer(ByteRingBuffer* ring);
