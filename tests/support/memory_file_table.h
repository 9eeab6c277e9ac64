// A file table over bytes in memory for tests and fuzz targets: the handle is a MemoryFile*.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/file_layer.h"

// The struct's address is the handle, so it must stay in place while the handle is used; atEnd
// records a read that came up short.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    int64_t position = 0;
    bool atEnd = false;

    EngineFileHandle Handle() { return reinterpret_cast<EngineFileHandle>(this); }
};

namespace memory_file_detail {

inline MemoryFile* From(EngineFileHandle h) {
    return reinterpret_cast<MemoryFile*>(h);
}
inline int32_t Tell(EngineFileHandle h) {
    return int32_t(From(h)->position);
}
inline int32_t Seek(EngineFileHandle h, int32_t offset, int32_t origin) {
    MemoryFile* f = From(h);
    // Any origin other than SEEK_CUR or SEEK_END counts from the start; seeking to exactly the
    // size is allowed, beyond either end returns -1 and leaves the position as it was.
    int64_t base = origin == SEEK_CUR ? f->position : origin == SEEK_END ? int64_t(f->bytes.size()) : 0;
    int64_t to = base + offset;
    if (to < 0 || to > int64_t(f->bytes.size())) return -1;
    f->position = to;
    f->atEnd = false;
    return 0;
}
inline uint32_t Read(void* buffer, uint32_t elementSize, uint32_t count, EngineFileHandle h) {
    MemoryFile* f = From(h);
    // A zero element size reads nothing and leaves atEnd alone.
    if (elementSize == 0) return 0;
    uint64_t left = f->bytes.size() - uint64_t(f->position);
    // Only whole elements are read: with 10 bytes left, size 4 and count 3, two elements (8 bytes)
    // are copied, the position moves 8 and atEnd is set.
    uint64_t n = uint64_t(count) < left / elementSize ? count : left / elementSize;
    if (n > 0) memcpy(buffer, f->bytes.data() + f->position, size_t(n * elementSize));
    f->position += int64_t(n * elementSize);
    if (n < count) f->atEnd = true;
    return uint32_t(n);
}
inline int32_t EndTest(EngineFileHandle h) {
    MemoryFile* f = From(h);
    // End is reported after a short read or once the position reaches the size, even before any
    // read has failed.
    return f->atEnd || f->position >= int64_t(f->bytes.size()) ? 1 : 0;
}

} // namespace memory_file_detail

// Only the tell, seek, read and end-test entries are filled; the rest stay null.
inline const FileFunctionTable* MemoryFileTable() {
    static const FileFunctionTable table = {nullptr,
                                            nullptr,
                                            memory_file_detail::Tell,
                                            memory_file_detail::Seek,
                                            memory_file_detail::Read,
                                            memory_file_detail::EndTest,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr};
    return &table;
}
