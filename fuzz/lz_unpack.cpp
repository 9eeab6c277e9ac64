// Fuzzes the LZ unpacker: the input is a block; both entry points must stay inside their buffers.
#include "core/lz_unpack.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LzBlockHeader header;
    if (ReadLzBlockHeader(data, (uint32_t)size, &header) != 0) return 0;
    if (header.unpackedSize > (1u << 20)) return 0; // keep allocations small
    std::vector<uint8_t> out(header.unpackedSize);
    DecodeLzBlock(data, (uint32_t)size, out.data(), (uint32_t)out.size());
    // The plain entry point trusts the packed size, which ReadLzBlockHeader checked.
    UnpackLzBlock(data, out.data());
    return 0;
}
