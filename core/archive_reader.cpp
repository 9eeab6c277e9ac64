// Archive reader: scrambling key, opening from disk or memory, name keys and path lookups.
// Every offset and size read from an archive is checked against the block or the file.
#include "core/archive_reader.h"

#include "core/byte_string.h"
#include "core/log.h"
#include "core/tracked_memory.h"

#include <cstring>

namespace {

// DeriveArchiveKey falls back to this string when it gets a null or empty key string.
const char kDefaultKeyString[] = "QuillornArchiveKey";
const uint8_t kFallbackKey[12] = {0x4B, 0x9E, 0x21, 0xD7, 0x63, 0x0A, 0xB5, 0x38, 0xF1, 0x6C, 0x92, 0xE4};

// Version 4 and later headers carry four more bytes, the names' code page, after the 24-byte fixed
// part, so this gives 28 for them and 24 for older versions.
uint32_t HeaderSize(uint16_t version) {
    return version >= 4 ? kArchiveHeaderSizeV4 : sizeof(ArchiveHeader);
}

// Assembles a little-endian 32-bit value byte by byte, so it does not depend on the alignment of
// `p`.
uint32_t ReadU32(const uint8_t* p) {
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Maps the stored code page to the charset index that IsLeadByteInCharset takes; any other code
// page gives 0.
int32_t CharsetOfCodePage(uint32_t codePage) {
    switch (codePage) {
    case 932:
        return 1;
    case 936:
        return 4;
    case 949:
        return 2;
    case 950:
        return 3;
    default:
        return 0;
    }
}

bool IsPathSeparator(char c) {
    return c == '\\' || c == '/';
}

// Also requires a non-zero next byte, so a lead byte just before the terminator counts as one byte
// and scans never step past the end of the string.
bool LeadByte(const ArchiveState* state, const char* p) {
    return IsLeadByteInCharset(reinterpret_cast<const uint8_t*>(p), state->charsetIndex) && p[1];
}

// Header fields that must fit the archive of `size` bytes.
bool HeaderFits(const ArchiveHeader& h, uint64_t size) {
    // The sum is done in 64 bits so that an offset near 4 GiB plus a size cannot wrap around and
    // pass the check.
    if ((uint64_t)h.blockOffset + h.blockSize > size) return false;
    if (h.dataStart > size) return false;
    if (h.fileTableOffset > h.blockSize || h.directoryTableOffset > h.blockSize) return false;
    // The root's record must be inside the block.
    return (uint64_t)h.directoryTableOffset + sizeof(ArchiveDirectoryRecord) <= h.blockSize;
}

// Record name offsets are relative to the block start, so `names` is the block itself; lookups
// begin at the root directory record.
void SetBlockPointers(ArchiveState* state) {
    state->names = state->block;
    state->fileTable = state->block + state->header.fileTableOffset;
    state->directoryTable = state->block + state->header.directoryTableOffset;
    state->currentDirectory = state->directoryTable;
}

// The directory record at `offset` in the directory table, or null when outside the block.
uint8_t* DirectoryAt(const ArchiveState* state, uint32_t offset) {
    // HeaderFits has already ensured that directoryTableOffset is no greater than blockSize, so
    // this subtraction cannot underflow.
    uint64_t tableSize = state->header.blockSize - state->header.directoryTableOffset;
    if ((uint64_t)offset + sizeof(ArchiveDirectoryRecord) > tableSize) return nullptr;
    return state->directoryTable + offset;
}

// The name entry of a record: word count, checksum and key bytes, checked against the block.
bool NameEntry(const ArchiveState* state, const ArchiveFileRecord* record, uint16_t* words,
               uint16_t* checksum, const uint8_t** key) {
    // Entry layout: 2-byte word count, 2-byte checksum, then word count times 4 key bytes.
    // GetArchiveStoredName reads the stored name right after these.
    uint64_t at = record->nameOffset;
    if (at + 4 > state->header.blockSize) return false;
    const uint8_t* p = state->names + at;
    *words = (uint16_t)(p[0] | p[1] << 8);
    *checksum = (uint16_t)(p[2] | p[3] << 8);
    if (at + 4 + (uint64_t)*words * 4 > state->header.blockSize) return false;
    *key = p + 4;
    return true;
}

// The count and the checksum are compared first, so most mismatches are rejected before the byte
// comparison.
bool KeyMatches(const ArchiveState* state, const ArchiveFileRecord* record, const ArchiveNameKey* key) {
    uint16_t words, checksum;
    const uint8_t* name;
    if (!NameEntry(state, record, &words, &checksum, &name)) return false;
    return words == key->wordCount && checksum == key->checksum &&
           memcmp(name, key->name, (size_t)words * 4) == 0;
}

// Looks for a record with (wantDirectory) or without the directory attribute matching the key.
ArchiveFileRecord* FindInCurrentDirectory(ArchiveState* state, const ArchiveNameKey* key,
                                          bool wantDirectory) {
    uint8_t* first;
    uint32_t count;
    if (!GetArchiveDirectoryRecords(state, state->currentDirectory, &first, &count)) return nullptr;
    // Records are 40 or 44 bytes depending on the version, so they are stepped by this size rather
    // than by sizeof(ArchiveFileRecord).
    uint32_t recordSize = ArchiveRecordSize(state);
    for (uint32_t i = 0; i < count; ++i) {
        auto* record = reinterpret_cast<ArchiveFileRecord*>(first + (size_t)i * recordSize);
        bool isDirectory = (record->attributes & kArchiveDirectoryAttribute) != 0;
        // The first matching record wins, so with duplicate names only the earliest one in the
        // directory can be found.
        if (isDirectory == wantDirectory && KeyMatches(state, record, key)) return record;
    }
    return nullptr;
}

// Walks `path` as ChangeArchiveDirectory does; `failedAt` receives the start of the component
// that was not a directory (null when the walk succeeded).
int32_t WalkArchivePath(ArchiveState* state, const char* path, int32_t restoreOnFailure,
                        ArchiveNameKey* lastKey, const char** failedAt) {
    *failedAt = nullptr;
    uint8_t* saved = state->currentDirectory;
    ArchiveNameKey key;
    const char* p = path;
    // A leading separator makes the walk start at the root rather than at the current directory.
    if (IsPathSeparator(*p)) {
        state->currentDirectory = state->directoryTable;
        ++p;
    }
    bool haveKey = false;
    while (*p) {
        int32_t consumed = 0;
        const char* start = p;
        if (MakeArchiveNameKey(state, p, &key, &consumed) != 0 || FindArchiveSubdirectory(state, &key) != 0) {
            // With restoreOnFailure other than 1, the walk stays in the last directory it entered.
            // FindArchiveFileRecord relies on this to look for the final file component there.
            if (restoreOnFailure == 1) state->currentDirectory = saved;
            // This is the key of the failing component; it is all zeros when MakeArchiveNameKey
            // refused an over-long name.
            if (lastKey) *lastKey = key;
            *failedAt = start;
            return -1;
        }
        haveKey = true;
        p += consumed;
        // Only one separator is skipped. For "a/b/" the trailing one ends the loop, so the walk
        // still succeeds.
        if (IsPathSeparator(*p)) ++p;
    }
    if (lastKey && haveKey) *lastKey = key;
    return 0;
}

bool HasSeparator(const ArchiveState* state, const char* path) {
    // Steps over both bytes of a double-byte character, so a trail byte equal to a backslash is
    // not taken for a separator.
    for (const char* p = path; *p; p += LeadByte(state, p) ? 2 : 1)
        if (IsPathSeparator(*p)) return true;
    return false;
}

int32_t RefuseMemoryImage(ArchiveState* state) {
    AppendLogText("メモリ上のＴＳＫファイルではないか、壊れています\n");
    // Zeroing the whole state leaves `image` null, so the state can be opened again.
    memset(state, 0, sizeof *state);
    return -1;
}

void FreeBlockIfOwned(ArchiveState* state) {
    // A caller-owned image's block points into the caller's buffer, so only a block allocated by
    // OpenArchiveFromFile is freed.
    if (state->block && !state->callerImage) FreeTrackedMemory(state->block);
    state->block = nullptr;
}

} // namespace

// Zeroing is required before the first open, since both open functions refuse a state whose
// `image` is already set.
int32_t InitArchiveState(ArchiveState* state) {
    memset(state, 0, sizeof *state);
    return 0;
}

void DeriveArchiveKey(const char* keyString, uint8_t key[12]) {
    // A short string repeats cyclically; for example, a 5-character string supplies its characters
    // 0-4, 0-4, 0-1 to the 12 steps.
    const char* s = keyString && *keyString ? keyString : kDefaultKeyString;
    size_t len = strlen(s);
    uint8_t acc = 0xA5;
    for (int i = 0; i < 12; ++i) {
        uint8_t c = (uint8_t)s[i % len];
        // Each step rotates the accumulator left by 3 and mixes in the character and i*0x3D; the
        // key byte is the complement of the result.
        acc = (uint8_t)((acc << 3 | acc >> 5) ^ c ^ (uint8_t)(i * 0x3D));
        key[i] = (uint8_t)~acc;
    }
}

void GetArchiveFallbackKey(uint8_t key[12]) {
    memcpy(key, kFallbackKey, 12);
}

// Plain XOR with a 12-byte key whose phase follows the absolute file position: position 25 starts
// at key[1]. Applying it twice restores the data, so the same routine both scrambles and
// descrambles.
void ScrambleArchiveBytes(uint32_t size, void* data, uint32_t filePosition, const uint8_t key[12]) {
    uint8_t* p = static_cast<uint8_t*>(data);
    uint32_t k = filePosition % 12;
    for (uint32_t i = 0; i < size; ++i) {
        p[i] ^= key[k];
        if (++k == 12) k = 0;
    }
}

int32_t ReadArchiveBytes(int32_t filePosition, void* dest, uint32_t size, const uint8_t key[12],
                         ThreadedFile* file) {
    // The position must be read before the read moves the file pointer, or the key phase would be
    // wrong.
    if (filePosition == -1) filePosition = TellThreadedFile(file);
    if (size == 0) return 0;
    if (ReadThreadedFile(dest, size, 1, file) != 1) return -1;
    while (!CheckThreadedFileIdle(file))
        Sleep(0);
    // A threaded read reports its real byte count only once idle, so a short read is only
    // detectable after the wait above.
    if (file->threaded && file->readSize != size) return -1;
    ScrambleArchiveBytes(size, dest, (uint32_t)filePosition, key);
    return 0;
}

int32_t OpenArchiveInMemory(ArchiveState* state, void* image, uint32_t size, const char* keyString) {
    if (state->image || !image) return -1;
    if (size < 8) return RefuseMemoryImage(state);
    uint8_t* bytes = static_cast<uint8_t*>(image);
    DeriveArchiveKey(keyString, state->key);
    // The magic is tested on a copy, so a failed key guess leaves the caller's image untouched.
    uint8_t first[8];
    memcpy(first, bytes, 8);
    ScrambleArchiveBytes(8, first, 0, state->key);
    if ((uint16_t)(first[0] | first[1] << 8) != kArchiveMagic) {
        GetArchiveFallbackKey(state->key);
        memcpy(first, bytes, 8);
        ScrambleArchiveBytes(8, first, 0, state->key);
        if ((uint16_t)(first[0] | first[1] << 8) != kArchiveMagic) return RefuseMemoryImage(state);
    }
    uint16_t version = (uint16_t)(first[2] | first[3] << 8);
    // Versions of 5 and above are refused, as are images too small for their version's header, for
    // example a 26-byte version 4 image.
    if (version >= 5 || size < HeaderSize(version)) return RefuseMemoryImage(state);
    // From here on the caller's buffer is descrambled in place for as long as the archive stays
    // open.
    ScrambleArchiveBytes(size, bytes, 0, state->key);
    memcpy(&state->header, bytes, sizeof state->header);
    if (!HeaderFits(state->header, size)) {
        // Scrambling again gives the caller back the bytes it passed in.
        ScrambleArchiveBytes(size, bytes, 0, state->key);
        return RefuseMemoryImage(state);
    }
    state->codePage = version == 4 ? ReadU32(bytes + sizeof(ArchiveHeader)) : 0;
    state->charsetIndex = version == 4 ? CharsetOfCodePage(state->codePage) : 0;
    state->image = bytes;
    state->block = bytes + state->header.blockOffset;
    SetBlockPointers(state);
    state->imageSize = size;
    state->inMemory = 1;
    // Marks the buffer as caller-owned: closing re-scrambles it instead of freeing it.
    state->callerImage = 1;
    return 0;
}

int32_t OpenArchiveFromFile(ArchiveState* state, const char* path, const char* keyString) {
    if (state->image) return -1;
    memset(&state->header, 0, sizeof state->header);
    state->codePage = 0;
    // The file stays open as `image`, and stored file data is read from it on demand.
    ThreadedFile* file = OpenThreadedFile(path, 0, 1, 1);
    if (!file) return -1;
    uint8_t head[kArchiveHeaderSizeV4];
    DeriveArchiveKey(keyString, state->key);
    bool ok = ReadArchiveBytes(0, head, 8, state->key, file) == 0;
    if (ok && (uint16_t)(head[0] | head[1] << 8) != kArchiveMagic) {
        GetArchiveFallbackKey(state->key);
        // The fallback attempt must seek back to 0 because the first read already advanced the
        // file by 8 bytes.
        ok = SeekThreadedFile(file, 0, 0) == 0 && ReadArchiveBytes(0, head, 8, state->key, file) == 0 &&
             (uint16_t)(head[0] | head[1] << 8) == kArchiveMagic;
    }
    uint16_t version = (uint16_t)(head[2] | head[3] << 8);
    ok = ok && version < 5;
    // The rest of the header, 16 or 20 bytes, is descrambled at position 8 so the key phase
    // continues from the first read.
    ok = ok && ReadArchiveBytes(8, head + 8, HeaderSize(version) - 8, state->key, file) == 0;
    if (ok) {
        memcpy(&state->header, head, sizeof state->header);
        ok = HeaderFits(state->header, file->fileSize);
    }
    uint8_t* block = nullptr;
    if (ok) {
        // At least one byte is allocated, so an empty block still yields a non-null `block`, which
        // later calls test for.
        block = static_cast<uint8_t*>(TRACKED_ALLOC(state->header.blockSize ? state->header.blockSize : 1));
        // The block is descrambled at its own file offset, matching the phase it was scrambled
        // with.
        ok = block && SeekThreadedFile(file, (int32_t)state->header.blockOffset, 0) == 0 &&
             ReadArchiveBytes((int32_t)state->header.blockOffset, block, state->header.blockSize, state->key,
                              file) == 0;
    }
    if (!ok) {
        // The file exists but is no archive this reader can use.
        AppendLogFormat("ＴＳＫファイルではないか、壊れています：%s", path);
        if (block) FreeTrackedMemory(block);
        CloseThreadedFile(file);
        memset(state, 0, sizeof *state);
        return -1;
    }
    state->codePage = version == 4 ? ReadU32(head + sizeof(ArchiveHeader)) : 0;
    state->charsetIndex = version == 4 ? CharsetOfCodePage(state->codePage) : 0;
    state->image = file;
    state->imageSize = file->fileSize;
    state->block = block;
    SetBlockPointers(state);
    state->inMemory = 0;
    state->callerImage = 0;
    return 0;
}

// Needs the file open first for the header, key and descrambled block; the raw image is then read
// whole and descrambled later by FinishArchiveLoad.
int32_t LoadArchiveIntoMemory(ArchiveState* state, const char* path, const char* keyString, int32_t async) {
    if (OpenArchiveFromFile(state, path, keyString) != 0) return -1;
    ThreadedFile* file = static_cast<ThreadedFile*>(state->image);
    uint8_t* image = static_cast<uint8_t*>(TRACKED_ALLOC(file->fileSize ? file->fileSize : 1));
    if (!image || SeekThreadedFile(file, 0, 0) != 0 ||
        ReadThreadedFile(image, file->fileSize, 1, file) != 1) {
        if (image) FreeTrackedMemory(image);
        // `image` is still the ThreadedFile and `inMemory` is 0 here, so this closes the file and
        // frees the block.
        CloseArchiveStorage(state);
        return -1;
    }
    state->loadFile = file;
    // While pending, the image is still scrambled and possibly incomplete; every lookup calls
    // FinishArchiveLoad before using it.
    state->loadPending = 1;
    state->image = image;
    state->inMemory = 1;
    if (!async) {
        while (!CheckThreadedFileIdle(file))
            Sleep(0);
        FinishArchiveLoad(state);
        // A short read makes FinishArchiveLoad close the archive, which clears `image`.
        if (!state->image) return -1;
    }
    return 0;
}

void FinishArchiveLoad(ArchiveState* state) {
    if (!state->loadPending) return;
    while (!CheckThreadedFileIdle(state->loadFile))
        Sleep(0);
    // `imageSize` still holds the file size set by OpenArchiveFromFile, so anything less means the
    // image is incomplete.
    bool whole = state->loadFile->readSize == state->imageSize;
    CloseThreadedFile(state->loadFile);
    state->loadFile = nullptr;
    state->loadPending = 0;
    if (!whole) {
        // A short read: the image is incomplete; close the archive.
        CloseArchiveStorage(state);
        return;
    }
    // The image is the raw file, so it is descrambled from position 0 as one run.
    ScrambleArchiveBytes(state->imageSize, state->image, 0, state->key);
}

void* GetArchiveImage(ArchiveState* state) {
    FinishArchiveLoad(state);
    return state->inMemory ? state->image : nullptr;
}

int32_t GetArchiveFileLocation(ArchiveState* state, const char* path, uint32_t* offset, uint32_t* size) {
    FinishArchiveLoad(state);
    if (!state->block) return -1;
    ArchiveFileRecord* record = FindArchiveFileRecord(path, state);
    if (!record) return -1;
    // Offsets are relative to `dataStart`: a dataStart of 0x1000 and a dataOffset of 0x20 give
    // 0x1020. The 64-bit sum keeps the bound check from wrapping.
    uint64_t at = (uint64_t)state->header.dataStart + record->dataOffset;
    uint32_t stored = record->size;
    // Packed sizes exist only from version 2; the stored length bounds the check, but the caller
    // receives the unpacked size.
    if (state->header.version >= 2 && record->packedSize != kArchiveUnpacked) stored = record->packedSize;
    if (at + stored > state->imageSize) return -1;
    if (offset) *offset = (uint32_t)at;
    if (size) *size = record->size;
    return 0;
}

int32_t CloseArchiveStorage(ArchiveState* state) {
    if (!state->image && !state->loadFile) return 0;
    // An unfinished load leaves a scrambled, owned image with `inMemory` set, so the owned-image
    // branch below frees it.
    if (state->loadPending) {
        while (!CheckThreadedFileIdle(state->loadFile))
            Sleep(0);
        CloseThreadedFile(state->loadFile);
        state->loadFile = nullptr;
        state->loadPending = 0;
        // The image was never descrambled: free it below as an owned image.
    }
    // Three ownership cases: a disk archive closes its file, an owned image is freed, a caller
    // image is re-scrambled and kept.
    if (!state->inMemory) {
        if (state->image) CloseThreadedFile(static_cast<ThreadedFile*>(state->image));
        FreeBlockIfOwned(state);
    } else if (!state->callerImage) {
        FreeTrackedMemory(state->image);
        FreeBlockIfOwned(state);
    } else {
        ScrambleArchiveBytes(state->imageSize, state->image, 0, state->key);
    }
    memset(state, 0, sizeof *state);
    return 0;
}

int32_t CloseArchiveState(ArchiveState* state) {
    CloseArchiveStorage(state);
    memset(state, 0, sizeof *state);
    return 0;
}

uint32_t ArchiveRecordSize(const ArchiveState* state) {
    // Records below version 2 lack `packedSize`, hence 40 bytes instead of 44.
    return state->header.version < 2 ? 40 : 44;
}

bool GetArchiveDirectoryRecords(const ArchiveState* state, const uint8_t* directory, uint8_t** first,
                                uint32_t* count) {
    if (!directory) return false;
    const auto* d = reinterpret_cast<const ArchiveDirectoryRecord*>(directory);
    // The bound is measured from the file table to the block end. Doing it in 64 bits lets a huge
    // fileCount fail the check instead of wrapping.
    uint64_t tableSize = state->header.blockSize - state->header.fileTableOffset;
    if ((uint64_t)d->firstFileOffset + (uint64_t)d->fileCount * ArchiveRecordSize(state) > tableSize)
        return false;
    *first = state->fileTable + d->firstFileOffset;
    *count = d->fileCount;
    return true;
}

const char* GetArchiveStoredName(const ArchiveState* state, const ArchiveFileRecord* record) {
    uint16_t words, checksum;
    const uint8_t* key;
    if (!NameEntry(state, record, &words, &checksum, &key)) return nullptr;
    const uint8_t* name = key + (size_t)words * 4;
    const uint8_t* end = state->block + state->header.blockSize;
    // The stored name must end inside the block, or the record is treated as having no name.
    if (!memchr(name, 0, (size_t)(end - name))) return nullptr;
    return reinterpret_cast<const char*>(name);
}

const char* GetArchiveKeyName(const ArchiveState* state, const ArchiveFileRecord* record) {
    uint16_t words, checksum;
    const uint8_t* key;
    // Keys are zero-padded by construction, but a damaged record might not be, so a terminator is
    // checked within the key words.
    if (!NameEntry(state, record, &words, &checksum, &key) || !memchr(key, 0, (size_t)words * 4))
        return nullptr;
    return reinterpret_cast<const char*>(key);
}

uint8_t* GetArchiveParentDirectory(const ArchiveState* state, const uint8_t* directory) {
    const auto* d = reinterpret_cast<const ArchiveDirectoryRecord*>(directory);
    // The root's parent marker ends upward moves; ChangeArchiveDirectory("..") fails at the root.
    if (d->parent == kArchiveNoParent) return nullptr;
    return DirectoryAt(state, d->parent);
}

int32_t MakeArchiveNameKey(ArchiveState* state, const char* name, ArchiveNameKey* out, int32_t* consumed) {
    uint32_t length = 0;
    uint16_t sum = 0;
    const char* p = name;
    while (*p && !IsPathSeparator(*p)) {
        int n = LeadByte(state, p) ? 2 : 1;
        // The limit keeps the padded key within `name`: 1020 bytes give (1020+4)/4 = 256 words,
        // exactly 1024 bytes.
        if (length + n > kArchiveKeyNameMax - 4) {
            // Longer than any stored key: no record can match.
            memset(out, 0, sizeof *out);
            if (consumed) *consumed = 0;
            return -1;
        }
        for (int i = 0; i < n; ++i) {
            uint8_t c = (uint8_t)p[i];
            // Only single-byte ASCII letters are folded to upper case; both bytes of a double-byte
            // character are kept as is.
            if (n == 1 && c >= 'a' && c <= 'z') c = (uint8_t)(c - 'a' + 'A');
            out->name[length++] = c;
            sum = (uint16_t)(sum + c);
        }
        p += n;
    }
    // At least one zero byte always follows the name: "ab" gives 1 word with 2 pad bytes and
    // checksum 65+66 = 131; "abcd" gives 2 words.
    uint32_t words = (length + 4) / 4;
    memset(out->name + length, 0, words * 4 - length);
    out->checksum = sum;
    out->wordCount = (uint16_t)words;
    // `consumed` counts the component's bytes without the separator that stopped it.
    if (consumed) *consumed = (int32_t)(p - name);
    return 0;
}

int32_t FindArchiveSubdirectory(ArchiveState* state, const ArchiveNameKey* key) {
    ArchiveFileRecord* record = FindInCurrentDirectory(state, key, true);
    if (!record) return -1;
    // A directory record's dataOffset locates its ArchiveDirectoryRecord; the current directory
    // moves only when that lies inside the block.
    uint8_t* directory = DirectoryAt(state, record->dataOffset);
    if (!directory) return -1;
    state->currentDirectory = directory;
    return 0;
}

int32_t ChangeArchiveDirectory(ArchiveState* state, const char* path, int32_t restoreOnFailure,
                               ArchiveNameKey* lastKey) {
    FinishArchiveLoad(state);
    if (!state->block) return -1;
    if (strcmp(path, ".") == 0) return 0;
    // A lone separator means the root.
    if ((path[0] == '\\' || path[0] == '/') && path[1] == 0) {
        state->currentDirectory = state->directoryTable;
        return 0;
    }
    if (strcmp(path, "..") == 0) {
        uint8_t* parent = GetArchiveParentDirectory(state, state->currentDirectory);
        if (!parent) return -1;
        state->currentDirectory = parent;
        return 0;
    }
    // A single component enters at most one directory. On failure the current directory is
    // unchanged, because FindArchiveSubdirectory moves it only on success.
    if (!HasSeparator(state, path)) {
        ArchiveNameKey key;
        int32_t result = MakeArchiveNameKey(state, path, &key, nullptr);
        if (result == 0) result = FindArchiveSubdirectory(state, &key);
        if (lastKey) *lastKey = key;
        return result;
    }
    const char* failedAt;
    return WalkArchivePath(state, path, restoreOnFailure, lastKey, &failedAt);
}

ArchiveFileRecord* FindArchiveFileRecord(const char* path, ArchiveState* state) {
    FinishArchiveLoad(state);
    if (!state->block) return nullptr;
    // Lookups never change the current directory as seen by callers: it is restored below whatever
    // the walk did.
    uint8_t* saved = state->currentDirectory;
    ArchiveNameKey key;
    ArchiveFileRecord* record = nullptr;
    if (!HasSeparator(state, path)) {
        if (MakeArchiveNameKey(state, path, &key, nullptr) == 0)
            record = FindInCurrentDirectory(state, &key, false);
    } else {
        const char* failedAt = nullptr;
        // Every component a directory: the path names no file. The component that is not a
        // directory must be the last one.
        if (WalkArchivePath(state, path, 0, &key, &failedAt) != 0 && failedAt) {
            int32_t consumed = 0;
            ArchiveNameKey check;
            // The failing component must run to the end of the path; "dir/file/x" or "dir/file/"
            // name no file. `key` holds that component, and the search runs in the last directory
            // the walk entered.
            if (MakeArchiveNameKey(state, failedAt, &check, &consumed) == 0 && failedAt[consumed] == 0)
                record = FindInCurrentDirectory(state, &key, false);
        }
    }
    state->currentDirectory = saved;
    return record;
}
