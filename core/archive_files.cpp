// Archive-aware file operations: open-file and archive tables, the prefix search with its
// one-entry cache, reading stored files, and finds inside archives.
#include "core/archive_files.h"

#include "core/byte_string.h"
#include "core/log.h"
#include "core/lz_unpack.h"
#include "core/time_functions.h"
#include "core/tracked_memory.h"

#include <cstring>
#include <initializer_list>

// When null, FindArchiveForPath looks for archives with the extension "TSK". The key string goes
// to both archive open calls.
const char* g_archiveExtension = nullptr;
const char* g_archiveKeyString = nullptr;

namespace {

// Size of the path buffers for the current directory, full paths and the rest of a path inside an
// archive.
constexpr uint32_t kPathMax = 260;

// An open file's handle is its slot index here combined with kEngineFileHandleTag; g_openFileCount
// counts the non-null slots.
OpenFileRecord* g_openFiles[kMaxOpenFiles];
int32_t g_openFileCount = 0;
// Records are shared by path and kept alive by a reference count. g_archiveCount counts the
// non-null slots and bounds the scan in OpenArchiveByPath.
ArchiveRecord* g_archives[kMaxOpenArchives];
int32_t g_archiveCount = 0;

// One-entry cache of the last archive FindArchiveForPath found. It holds the full archive path,
// its table index (used only as a hint) and the length of the directory prefix before
// ".extension". A prefix length of 0 means nothing is cached.
char g_cachedArchivePath[kArchivePathMax];
int32_t g_cachedIndex = -1;
int32_t g_cachedPrefixLength = 0;

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}
// A lead byte followed by the terminator counts as a single byte, so scans never step past the end
// of the string.
bool EngineLeadByte(const char* p) {
    return IsLeadByteInCharset(reinterpret_cast<const uint8_t*>(p), g_engineCharset) && p[1];
}

// The top four bits must equal the tag and the low 28 bits give the slot. A wrong tag, an index
// past the table or a free slot yields null. Example: slot 5 has the handle kEngineFileHandleTag |
// 5.
OpenFileRecord* RecordOf(EngineFileHandle handle) {
    if ((handle & ~(EngineFileHandle)0x0FFFFFFF) != kEngineFileHandleTag) return nullptr;
    uint32_t index = (uint32_t)(handle & 0x0FFFFFFF);
    if (index >= (uint32_t)kMaxOpenFiles) return nullptr;
    return g_openFiles[index];
}

// Only drops the count. A record at zero stays open, and can be found again by path, until
// ReleaseUnusedArchives frees it.
void ReleaseArchiveReference(int32_t index) {
    ArchiveRecord* archive = GetOpenArchive(index);
    if (archive && archive->refCount > 0) archive->refCount--;
}

ThreadedFile* ArchiveFile(const ArchiveFileStream* s) {
    return static_cast<ThreadedFile*>(s->archive->image);
}
uint64_t DataStart(const ArchiveFileStream* s) {
    return (uint64_t)s->archive->header.dataStart + s->record->dataOffset;
}
// Only version 2 or later archives hold packed records, and kArchiveUnpacked in packedSize marks a
// record stored as is.
bool IsPacked(const ArchiveState* state, const ArchiveFileRecord* record) {
    return state->header.version >= 2 && record->packedSize != kArchiveUnpacked;
}

// Polls every 1 ms until PollArchiveStream has finished a pending asynchronous read, so the stream
// calls that use it see completed data.
void WaitForStream(ArchiveFileStream* s) {
    while (s->async == 1 && s->pendingKind != 0 && PollArchiveStream(s) == 0)
        Sleep(1);
}

// Allocates the stream's buffer and unpacks `packedSize` bytes into it; logs and fails on
// damaged data (checked before the allocation, so a damaged size allocates nothing).
bool Unpack(ArchiveFileStream* s, const uint8_t* packed, uint32_t packedSize) {
    LzBlockHeader header;
    // The block header must announce exactly the record's size.
    if (ReadLzBlockHeader(packed, packedSize, &header) == 0 && header.unpackedSize == s->record->size) {
        // A zero-size record still gets a one-byte buffer, so no zero-byte allocation is
        // requested.
        s->unpacked = static_cast<uint8_t*>(TRACKED_ALLOC(s->record->size ? s->record->size : 1));
        if (!s->unpacked) return false;
        // On a decode failure the buffer stays in s->unpacked, and callers free it through
        // MarkDamaged.
        if (DecodeLzBlock(packed, packedSize, s->unpacked, s->record->size) == 0) return true;
    }
    AppendLogText("ＴＳＫファイル内の圧縮データが壊れています\n");
    return false;
}

// After this ReadArchiveStream sees damaged and reports end of file on every read.
void MarkDamaged(ArchiveFileStream* s) {
    if (s->unpacked) FreeTrackedMemory(s->unpacked);
    if (s->packedBuffer) FreeTrackedMemory(s->packedBuffer);
    s->unpacked = s->packedBuffer = nullptr;
    s->damaged = 1;
}

// max counts the terminator, so at most max - 1 bytes are copied; with max 260, a longer name is
// cut to 259 bytes.
void CopyBounded(char* out, const char* in, size_t max) {
    size_t n = strnlen(in, max - 1);
    memcpy(out, in, n);
    out[n] = 0;
}

} // namespace

// ---- the archive table

ArchiveRecord* GetOpenArchive(int32_t index) {
    // The hint -1 and any other out-of-range index give null, which OpenArchiveByPath treats as no
    // hint.
    if (index < 0 || index >= kMaxOpenArchives) return nullptr;
    return g_archives[index];
}

// Closes and frees every record whose reference count is below 1; records still referenced stay
// open.
int ReleaseUnusedArchives() {
    for (int32_t i = 0; i < kMaxOpenArchives; ++i) {
        ArchiveRecord* a = g_archives[i];
        if (!a || a->refCount >= 1) continue;
        CloseArchiveState(&a->state);
        FreeTrackedMemory(a);
        g_archives[i] = nullptr;
        g_archiveCount--;
    }
    return 0;
}

// Returns the table index with one more reference taken, or -1; every success must be balanced by
// ReleaseArchiveReference. Paths are compared byte for byte, so "C:\A.TSK" and "c:\a.tsk" are
// different records; FindArchiveForPath passes uppercased paths.
int32_t OpenArchiveByPath(int32_t hint, const char* archivePath, int32_t intoMemory, int32_t async) {
    if (strlen(archivePath) >= kArchivePathMax) return -1;
    ArchiveRecord* hinted = GetOpenArchive(hint);
    if (hinted && strcmp(hinted->path, archivePath) == 0) {
        hinted->refCount++;
        return hint;
    }
    int32_t freeSlot = -1;
    // The scan stops once it has met g_archiveCount records, so a free slot after the last record
    // is not seen here; the rescan below finds it.
    for (int32_t i = 0, seen = 0; i < kMaxOpenArchives && seen < g_archiveCount; ++i) {
        ArchiveRecord* a = g_archives[i];
        if (!a) {
            freeSlot = i;
            continue;
        }
        ++seen;
        if (strcmp(a->path, archivePath) == 0) {
            a->refCount++;
            return i;
        }
    }
    // A full table first frees records nobody references; the open fails only if none could be
    // freed.
    if (g_archiveCount >= kMaxOpenArchives) {
        ReleaseUnusedArchives();
        if (g_archiveCount >= kMaxOpenArchives) return -1;
    }
    if (freeSlot < 0 || g_archives[freeSlot]) {
        freeSlot = -1;
        for (int32_t i = 0; i < kMaxOpenArchives; ++i)
            if (!g_archives[i]) {
                freeSlot = i;
                break;
            }
        if (freeSlot < 0) return -1;
    }
    ArchiveState state;
    InitArchiveState(&state);
    // intoMemory 1 loads the whole archive image, and any other value opens it from the file. A
    // failed open leaves nothing allocated.
    int32_t opened = intoMemory == 1 ? LoadArchiveIntoMemory(&state, archivePath, g_archiveKeyString, async)
                                     : OpenArchiveFromFile(&state, archivePath, g_archiveKeyString);
    if (opened != 0) return -1;
    auto* a = static_cast<ArchiveRecord*>(TRACKED_ALLOC_ZEROED(sizeof(ArchiveRecord)));
    if (!a) {
        CloseArchiveState(&state);
        return -1;
    }
    a->state = state;
    a->refCount = 1;
    strcpy(a->path, archivePath);
    g_archives[freeSlot] = a;
    g_archiveCount++;
    return freeSlot;
}

// Both the current directory and the path are uppercased before BuildFullPath joins them. The
// second byte of each two-byte character is skipped, so trail bytes in the range a..z stay as they
// are. Example: "c:\game" and "data\a.bmp" become "C:\GAME" and "DATA\A.BMP". Returns -1 when
// either does not fit in kPathMax.
int32_t BuildUpperFullPath(const char* path, char* out) {
    char cwd[kPathMax];
    DWORD n = GetCurrentDirectoryA(kPathMax, cwd);
    if (n == 0 || n >= kPathMax) return -1;
    char upperPath[kPathMax];
    if (strlen(path) >= kPathMax) return -1;
    strcpy(upperPath, path);
    for (char* s : {cwd, upperPath}) {
        for (char* p = s; *p; ++p) {
            if (EngineLeadByte(p))
                ++p;
            else if (*p >= 'a' && *p <= 'z')
                *p = (char)(*p - 'a' + 'A');
        }
    }
    return BuildFullPath(upperPath, out, cwd);
}

// Walks the full path one directory at a time and tries to open "<prefix>.<extension>" for each.
// The first archive that opens wins, and the rest of the path becomes the name inside it. Example:
// for "C:\GAME\DATA\A.BMP" it tries "C:.TSK", "C:\GAME.TSK" and "C:\GAME\DATA.TSK"; if the last
// opens, rest is "A.BMP". On 0 the caller holds one reference to the archive.
int32_t FindArchiveForPath(const char* path, int32_t* archiveIndex, char* archivePath, char* rest) {
    char full[kPathMax];
    if (BuildUpperFullPath(path, full) != 0) return -1;
    size_t fullLength = strlen(full);
    const char* extension = g_archiveExtension ? g_archiveExtension : "TSK";
    int32_t index = -1;
    size_t restStart = 0;
    // A cache hit needs the full path to start with the cached prefix, followed by a separator.
    // Example: with "C:\GAME\DATA.TSK" cached (prefix length 12), "C:\GAME\DATA\B.BMP" reuses it
    // with rest "B.BMP". The reopen by path takes the reference the caller must release and
    // refreshes the cached index.
    if (g_cachedPrefixLength > 0 && fullLength > (size_t)g_cachedPrefixLength &&
        memcmp(full, g_cachedArchivePath, (size_t)g_cachedPrefixLength) == 0 &&
        IsSeparator(full[g_cachedPrefixLength])) {
        index = OpenArchiveByPath(g_cachedIndex, g_cachedArchivePath, 0, 0);
        if (index == -1) return -1;
        g_cachedIndex = index;
        restStart = (size_t)g_cachedPrefixLength + 1;
    } else {
        char prefix[kPathMax];
        size_t len = 0;
        const char* p = full;
        // The two leading backslashes of a UNC path are kept together; otherwise the first
        // component would be empty and the search would end at once.
        if (p[0] == '\\' && p[1] == '\\') {
            prefix[len++] = '\\';
            prefix[len++] = '\\';
            p += 2;
        }
        for (;;) {
            const char* start = p;
            while (*p && !IsSeparator(*p)) {
                int n = EngineLeadByte(p) ? 2 : 1;
                memcpy(prefix + len, p, n);
                len += n;
                p += n;
            }
            // The file name itself, or an empty component: no archive.
            if (!*p || p == start) return -1;
            char candidate[kArchivePathMax];
            // The candidate must fit kArchivePathMax together with the dot, the extension and the
            // terminator.
            if (len + 1 + strlen(extension) >= sizeof candidate) return -1;
            memcpy(candidate, prefix, len);
            candidate[len] = '.';
            strcpy(candidate + len + 1, extension);
            index = OpenArchiveByPath(-1, candidate, 0, 0);
            if (index != -1) {
                strcpy(g_cachedArchivePath, candidate);
                g_cachedIndex = index;
                g_cachedPrefixLength = (int32_t)len;
                restStart = len + 1;
                break;
            }
            // Separators are written into the prefix as backslashes, whatever the path used.
            prefix[len++] = '\\';
            ++p;
        }
    }
    *archiveIndex = index;
    // On both branches the cache holds the found archive's path at this point.
    if (archivePath) strcpy(archivePath, g_cachedArchivePath);
    if (rest) strcpy(rest, full + restStart);
    return 0;
}

// ---- archive streams

int32_t OpenArchiveStream(ArchiveFileStream* stream, ArchiveState* state, const char* path, int32_t async) {
    FinishArchiveLoad(state);
    ArchiveFileRecord* record = FindArchiveFileRecord(path, state);
    if (!record) return -1;
    memset(stream, 0, sizeof *stream);
    stream->record = record;
    stream->archive = state;
    stream->async = async;
    uint64_t start = DataStart(stream);
    bool packed = IsPacked(state, record);
    uint32_t stored = packed ? record->packedSize : record->size;
    // The stored bytes must lie inside the image. Example: dataStart 0x100, dataOffset 0x20 and
    // 0x50 stored bytes need an image of at least 0x170 bytes. damaged is set so that the caller
    // logs this message and not "not found".
    if (start + stored > state->imageSize) {
        AppendLogText("ＴＳＫファイル内のファイルの位置が不正です\n");
        stream->damaged = 1;
        return -1;
    }
    // Records stored as is are read on demand by ReadArchiveStream.
    if (!packed) return 0;
    // A packed record in an in-memory archive is unpacked here at once, straight from the image.
    if (state->inMemory) {
        if (!Unpack(stream, static_cast<uint8_t*>(state->image) + start, stored)) {
            MarkDamaged(stream);
            return -1;
        }
        return 0;
    }
    stream->packedBuffer = static_cast<uint8_t*>(TRACKED_ALLOC_ZEROED(stored ? stored : 1));
    if (!stream->packedBuffer) {
        MarkDamaged(stream);
        return -1;
    }
    // Kept for PollArchiveStream, which passes it with the key to ScrambleArchiveBytes once the
    // read is done.
    stream->pendingFilePosition = (uint32_t)start;
    ThreadedFile* file = ArchiveFile(stream);
    if (SeekThreadedFile(file, (int32_t)start, 0) != 0) {
        MarkDamaged(stream);
        return -1;
    }
    // In synchronous mode the record is read, unpacked and its packed copy freed now; on failure
    // MarkDamaged frees the rest.
    if (!async) {
        bool ok = ReadArchiveBytes((int32_t)start, stream->packedBuffer, stored, state->key, file) == 0;
        if (!ok) AppendLogText("ＴＳＫファイルの読み込みに失敗しました\n");
        ok = ok && Unpack(stream, stream->packedBuffer, stored);
        FreeTrackedMemory(stream->packedBuffer);
        stream->packedBuffer = nullptr;
        if (!ok) {
            MarkDamaged(stream);
            return -1;
        }
        return 0;
    }
    // In asynchronous mode the read is started, and pendingKind 1 leaves the unscrambling and
    // unpacking to PollArchiveStream. A zero-byte packed record fails on this path.
    if (stored == 0 || ReadThreadedFile(stream->packedBuffer, stored, 1, file) != 1) {
        MarkDamaged(stream);
        return -1;
    }
    stream->pendingKind = 1;
    return 0;
}

// Returns 1 when nothing is pending or the pending work has just been finished, and 0 while the
// file is still busy. Kind 1 is a whole packed record to unpack into s->unpacked. Kind 2 is a
// plain read into the caller's buffer, which is unscrambled in place.
int32_t PollArchiveStream(ArchiveFileStream* s) {
    if (s->async == 0 || s->pendingKind == 0) return 1;
    if (!CheckThreadedFileIdle(ArchiveFile(s))) return 0;
    if (s->pendingKind == 1) {
        uint32_t stored = s->record->packedSize;
        ScrambleArchiveBytes(stored, s->packedBuffer, s->pendingFilePosition, s->archive->key);
        bool ok = Unpack(s, s->packedBuffer, stored);
        FreeTrackedMemory(s->packedBuffer);
        s->packedBuffer = nullptr;
        if (!ok) MarkDamaged(s);
    } else if (s->pendingKind == 2) {
        ScrambleArchiveBytes(s->pendingSize, s->pendingDest, s->pendingFilePosition, s->archive->key);
    }
    s->pendingKind = 0;
    return 1;
}

// Returns the bytes copied, at most what is left in the record, and only a read that finds nothing
// left sets atEnd. Example: record size 10, position 6, request 8 returns 4 bytes with atEnd still
// 0; the next read returns 0 and sets it.
uint32_t ReadArchiveStream(ArchiveFileStream* s, void* buffer, uint32_t size) {
    WaitForStream(s);
    if (s->damaged) {
        s->atEnd = 1;
        return 0;
    }
    if (s->atEnd == 1) return 0;
    uint32_t rest = s->record->size - s->position;
    if (rest == 0) {
        s->atEnd = 1;
        return 0;
    }
    uint32_t n = size < rest ? size : rest;
    // Data comes from the unpacked buffer, else the in-memory image, else the archive file.
    if (s->unpacked) {
        memcpy(buffer, s->unpacked + s->position, n);
    } else if (s->archive->inMemory) {
        memcpy(buffer, static_cast<uint8_t*>(s->archive->image) + DataStart(s) + s->position, n);
    } else {
        ThreadedFile* file = ArchiveFile(s);
        uint32_t p = (uint32_t)(DataStart(s) + s->position);
        s->pendingFilePosition = p;
        // Seeks only when the file is not already at the position, so consecutive reads skip the
        // seek.
        if ((uint32_t)TellThreadedFile(file) != p && SeekThreadedFile(file, (int32_t)p, 0) != 0) return 0;
        // The position advances now, but the data is usable only after PollArchiveStream
        // unscrambles it. The caller's buffer must stay valid until then, and the other stream
        // calls wait for this first.
        if (s->async) {
            if (ReadThreadedFile(buffer, n, 1, file) != 1) return 0;
            s->position += n;
            s->pendingSize = n;
            s->pendingDest = static_cast<uint8_t*>(buffer);
            s->pendingKind = 2;
            s->atEnd = 0;
            return n;
        }
        // A failed read returns 0 without moving the position or setting atEnd.
        if (ReadArchiveBytes((int32_t)p, buffer, n, s->archive->key, file) != 0) {
            AppendLogText("ＴＳＫファイルの読み込みに失敗しました\n");
            return 0;
        }
    }
    s->position += n;
    s->atEnd = 0;
    return n;
}

// origin 1 is relative to the position, 2 to the end, and any other value to the start; the target
// is clamped to the record. Example: size 100, position 90 and offset 20 from the position give
// 100. It always returns 0 and clears atEnd.
int32_t SeekArchiveStream(ArchiveFileStream* s, int32_t offset, int32_t origin) {
    WaitForStream(s);
    int64_t size = s->record->size;
    int64_t target = origin == 1 ? (int64_t)s->position + offset : origin == 2 ? size + offset : offset;
    if (target < 0) target = 0;
    if (target > size) target = size;
    s->position = (uint32_t)target;
    s->atEnd = 0;
    return 0;
}

int32_t TellArchiveStream(ArchiveFileStream* s) {
    WaitForStream(s);
    return (int32_t)s->position;
}

int32_t TestArchiveStreamEnd(ArchiveFileStream* s) {
    WaitForStream(s);
    return s->atEnd ? -1 : 0;
}

// Leaves the archive's reference count alone; CloseArchiveAwareFile releases that reference.
int32_t CloseArchiveStream(ArchiveFileStream* s) {
    WaitForStream(s);
    if (s->unpacked) FreeTrackedMemory(s->unpacked);
    if (s->packedBuffer) FreeTrackedMemory(s->packedBuffer);
    memset(s, 0, sizeof *s);
    return 0;
}

// ---- the archive-aware set

EngineFileHandle OpenArchiveAwareFile(const char* path, int32_t cacheFlag, int32_t, int32_t asyncFlag) {
    // Returns 0 on failure, and slot | kEngineFileHandleTag on success.
    if (!path) return 0;
    if (g_openFileCount >= kMaxOpenFiles) {
        AppendLogText("同時に開けるファイルの数が限界を超えました\n");
        return 0;
    }
    int32_t slot = 0;
    while (slot < kMaxOpenFiles && g_openFiles[slot])
        ++slot;
    if (slot == kMaxOpenFiles) return 0;
    auto* record = static_cast<OpenFileRecord*>(TRACKED_ALLOC_ZEROED(sizeof(OpenFileRecord)));
    if (!record) {
        AppendLogText("ファイルの情報を格納するメモリの確保に失敗しました\n");
        return 0;
    }
    char rest[kPathMax];
    int32_t archiveIndex = -1;
    // A path goes to an archive whenever some directory on it has an archive beside it, and then
    // no plain file is tried. cacheFlag is passed only to plain opens.
    if (FindArchiveForPath(path, &archiveIndex, nullptr, rest) == 0) {
        record->inArchive = 1;
        record->archiveIndex = archiveIndex;
        ArchiveRecord* archive = GetOpenArchive(archiveIndex);
        if (OpenArchiveStream(&record->stream, &archive->state, rest, asyncFlag) != 0) {
            // A damaged record has already logged its own message, so this text is only logged for
            // a record that is missing.
            if (!record->stream.damaged)
                AppendLogText("ＴＳＫファイルの中に指定のファイルは見つかりませんでした\n");
            // Gives back the reference that FindArchiveForPath took.
            ReleaseArchiveReference(archiveIndex);
            FreeTrackedMemory(record);
            return 0;
        }
    } else {
        record->inArchive = 0;
        record->plainFile = OpenThreadedFile(path, cacheFlag, 1, asyncFlag);
        if (!record->plainFile) {
            FreeTrackedMemory(record);
            return 0;
        }
    }
    g_openFiles[slot] = record;
    g_openFileCount++;
    return (EngineFileHandle)slot | kEngineFileHandleTag;
}

int32_t CloseArchiveAwareFile(EngineFileHandle handle) {
    OpenFileRecord* r = RecordOf(handle);
    if (!r) return -1;
    if (r->inArchive) {
        ReleaseArchiveReference(r->archiveIndex);
        CloseArchiveStream(&r->stream);
    } else {
        CloseThreadedFile(r->plainFile);
    }
    FreeTrackedMemory(r);
    // RecordOf has checked the handle, so its low 28 bits are a valid slot.
    g_openFiles[handle & 0x0FFFFFFF] = nullptr;
    g_openFileCount--;
    return 0;
}

int32_t TellArchiveAwareFile(EngineFileHandle handle) {
    OpenFileRecord* r = RecordOf(handle);
    if (!r) return -1;
    return r->inArchive ? TellArchiveStream(&r->stream) : TellThreadedFile(r->plainFile);
}

int32_t SeekArchiveAwareFile(EngineFileHandle handle, int32_t offset, int32_t origin) {
    OpenFileRecord* r = RecordOf(handle);
    if (!r) return -1;
    return r->inArchive ? SeekArchiveStream(&r->stream, offset, origin)
                        : SeekThreadedFile(r->plainFile, offset, origin);
}

// size × count is computed in 64 bits and clamped to 32 bits, and only whole items are returned.
// Example: size 4 and count 3 with 10 bytes left read 10 bytes and return 2; the 2 extra bytes are
// still consumed.
uint32_t ReadArchiveAwareFile(void* buffer, uint32_t size, uint32_t count, EngineFileHandle handle) {
    OpenFileRecord* r = RecordOf(handle);
    if (!r) return 0;
    if (!r->inArchive) return ReadThreadedFile(buffer, size, count, r->plainFile);
    if (size == 0) return 0;
    uint64_t bytes = (uint64_t)size * count;
    uint32_t got = ReadArchiveStream(&r->stream, buffer, bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)bytes);
    return got / size;
}

int32_t TestArchiveAwareFileEnd(EngineFileHandle handle) {
    OpenFileRecord* r = RecordOf(handle);
    if (!r) return -1;
    return r->inArchive ? TestArchiveStreamEnd(&r->stream) : TestThreadedFileEnd(r->plainFile);
}

int32_t CheckArchiveAwareFileIdle(EngineFileHandle handle) {
    OpenFileRecord* r = RecordOf(handle);
    if (!r) return -1;
    // For an archive file, 1 means that any pending read is finished and processed.
    return r->inArchive ? PollArchiveStream(&r->stream) : CheckThreadedFileIdle(r->plainFile);
}

// Only the OS directory changes; archive lookups follow it because BuildUpperFullPath reads it.
int32_t SetCurrentDirectoryArchiveAware(const char* path) {
    return SetCurrentDirectoryA(path) ? 0 : -1;
}

int32_t GetCurrentDirectoryArchiveAware(char* buffer) {
    // The buffer must hold 256 bytes; a longer directory gives an empty string and -1.
    DWORD n = GetCurrentDirectoryA(256, buffer);
    if (n == 0 || n >= 256) {
        buffer[0] = 0;
        return -1;
    }
    return 0;
}

// ---- finds

int32_t MatchWildcard(const char* pattern, const char* name) {
    // '*' backtracks to the latest star, so "*.BMP" also matches "A.B.BMP".
    const char* starPattern = nullptr;
    const char* starName = nullptr;
    // Returns 0 on a match and -1 otherwise. Bytes are compared exactly, so callers uppercase both
    // sides first. '?' matches one byte, even half of a two-byte character, and trailing stars
    // match whatever is left at once.
    for (;;) {
        if (*pattern == '*') {
            while (*pattern == '*')
                ++pattern;
            if (!*pattern) return 0;
            starPattern = pattern;
            starName = name;
            continue;
        }
        // An exhausted name matches only an exhausted pattern. Otherwise it falls to the mismatch,
        // which fails because the star has no name left to take.
        if (!*name) {
            if (!*pattern) return 0;
        } else if (EngineLeadByte(pattern)) {
            if (pattern[0] == name[0] && pattern[1] == name[1]) {
                pattern += 2;
                name += 2;
                continue;
            }
        } else if (*pattern == '?' || (*pattern && *pattern == *name)) {
            ++pattern;
            ++name;
            continue;
        }
        // Mismatch: let the last star take one more character of the name.
        if (!starPattern || !*starName) return -1;
        // A star takes a two-byte character whole.
        starName += EngineLeadByte(starName) ? 2 : 1;
        pattern = starPattern;
        name = starName;
    }
}

// Splits at the last '\', '/' or ':' outside two-byte characters, judged by the archive's charset,
// then uppercases the ASCII letters in both parts. Examples: "DATA\*.bmp" gives "DATA" and
// "*.BMP"; "\*.bmp" gives "\" and "*.BMP"; "*.bmp" gives "" and "*.BMP". Both outputs need room
// for kPathMax bytes.
void SplitArchivePath(ArchiveState* state, const char* path, char* name, char* directory) {
    const char* split = nullptr;
    for (const char* p = path; *p; ++p) {
        if (IsLeadByteInCharset(reinterpret_cast<const uint8_t*>(p), state->charsetIndex) && p[1])
            ++p;
        else if (IsSeparator(*p) || *p == ':')
            split = p;
    }
    if (!split) {
        directory[0] = 0;
        CopyBounded(name, path, kPathMax);
    } else if (split == path) {
        strcpy(directory, "\\"); // the root
        CopyBounded(name, split + 1, kPathMax);
    } else {
        size_t n = (size_t)(split - path);
        if (n >= kPathMax) n = kPathMax - 1;
        memcpy(directory, path, n);
        directory[n] = 0;
        CopyBounded(name, split + 1, kPathMax);
    }
    for (char* s : {name, directory})
        for (char* p = s; *p; ++p) {
            if (IsLeadByteInCharset(reinterpret_cast<const uint8_t*>(p), state->charsetIndex) && p[1])
                ++p;
            else if (*p >= 'a' && *p <= 'z')
                *p = (char)(*p - 'a' + 'A');
        }
}

// Returns the find state as a handle, or -1 when nothing matches. A directory in the pattern is
// resolved by changing the archive's current directory and then restoring it, so the find leaves
// that directory where it was.
DWORD_PTR FindFirstInArchive(ArchiveState* state, const char* patternPath, FindFileRecord* out) {
    FinishArchiveLoad(state);
    if (!state->block) return (DWORD_PTR)-1;
    auto* find = static_cast<ArchiveFindState*>(TRACKED_ALLOC_ZEROED(sizeof(ArchiveFindState)));
    if (!find) return (DWORD_PTR)-1;
    char directory[kPathMax];
    SplitArchivePath(state, patternPath, find->pattern, directory);
    find->archive = state;
    if (directory[0]) {
        uint8_t* saved = state->currentDirectory;
        if (ChangeArchiveDirectory(state, directory, 0, nullptr) != 0) {
            state->currentDirectory = saved;
            FreeTrackedMemory(find);
            return (DWORD_PTR)-1;
        }
        find->directory = state->currentDirectory;
        state->currentDirectory = saved;
    } else {
        find->directory = state->currentDirectory;
    }
    find->nextIndex = 0;
    if (FindNextInArchive(find, out) != 0) {
        FreeTrackedMemory(find);
        return (DWORD_PTR)-1;
    }
    // Steps past the entry just returned, so the next call resumes after it.
    find->nextIndex++;
    return reinterpret_cast<DWORD_PTR>(find);
}

// Entries are numbered with "." as 0, ".." as 1 when the directory has a parent, and then the
// directory's records. Example: with a parent and 3 records, total is 5 and indices 2 to 4 are
// records 0 to 2. The search starts at nextIndex and leaves it on the match, so callers add one.
// Records lacking a key or a stored name are skipped.
int32_t FindNextInArchive(ArchiveFindState* find, FindFileRecord* out) {
    ArchiveState* state = find->archive;
    int32_t pseudo = GetArchiveParentDirectory(state, find->directory) ? 2 : 1;
    uint8_t* first = nullptr;
    uint32_t count = 0;
    if (!GetArchiveDirectoryRecords(state, find->directory, &first, &count)) count = 0;
    int64_t total = pseudo + (int64_t)count;
    uint32_t recordSize = ArchiveRecordSize(state);
    int64_t i = find->nextIndex;
    const ArchiveFileRecord* record = nullptr;
    for (; i < total; ++i) {
        if (i < pseudo) {
            if (MatchWildcard(find->pattern, i == 0 ? "." : "..") == 0) break;
            continue;
        }
        record = reinterpret_cast<const ArchiveFileRecord*>(first + (size_t)(i - pseudo) * recordSize);
        const char* key = GetArchiveKeyName(state, record);
        if (key && GetArchiveStoredName(state, record) && MatchWildcard(find->pattern, key) == 0) break;
        record = nullptr;
    }
    find->nextIndex = (int32_t)i;
    // With no match, nextIndex stays at total, so later calls also return -1.
    if (i >= total) return -1;
    // A null out only advances the search.
    if (!out) return 0;
    memset(out, 0, sizeof *out);
    if (i < pseudo) {
        strcpy(out->name, i == 0 ? "." : "..");
        out->isDirectory = 1;
        return 0;
    }
    CopyBounded(out->name, GetArchiveStoredName(state, record), sizeof out->name);
    out->isDirectory = (record->attributes & kArchiveDirectoryAttribute) ? 1 : 0;
    out->sizeLow = record->size;
    out->sizeHigh = 0;
    FILETIME t;
    // The 64-bit stored times are split into the two FILETIME halves.
    t.dwLowDateTime = (DWORD)record->creationTime;
    t.dwHighDateTime = (DWORD)(record->creationTime >> 32);
    FileTimeToDateTime(&t, &out->creationTime);
    t.dwLowDateTime = (DWORD)record->lastWriteTime;
    t.dwHighDateTime = (DWORD)(record->lastWriteTime >> 32);
    FileTimeToDateTime(&t, &out->lastWriteTime);
    return 0;
}

// The find holds the archive reference from FindArchiveForPath until FindCloseArchiveAware, and
// gives it back at once on failure.
DWORD_PTR FindFirstArchiveAware(const char* pattern, FindFileRecord* out) {
    if (!pattern) return (DWORD_PTR)-1;
    auto* find = static_cast<FindRecord*>(TRACKED_ALLOC_ZEROED(sizeof(FindRecord)));
    if (!find) return (DWORD_PTR)-1;
    char rest[kPathMax];
    int32_t archiveIndex = -1;
    if (FindArchiveForPath(pattern, &archiveIndex, nullptr, rest) == 0) {
        find->inArchive = 1;
        find->archiveIndex = archiveIndex;
        find->inner = FindFirstInArchive(&GetOpenArchive(archiveIndex)->state, rest, out);
    } else {
        find->inArchive = 0;
        find->inner = FindFirstPlainFile(pattern, out);
    }
    if (find->inner == (DWORD_PTR)-1) {
        if (find->inArchive) ReleaseArchiveReference(archiveIndex);
        FreeTrackedMemory(find);
        return (DWORD_PTR)-1;
    }
    return reinterpret_cast<DWORD_PTR>(find);
}

int32_t FindNextArchiveAware(DWORD_PTR findHandle, FindFileRecord* out) {
    if (!findHandle || findHandle == (DWORD_PTR)-1) return -1;
    auto* find = reinterpret_cast<FindRecord*>(findHandle);
    if (!find->inArchive) return FindNextPlainFile(find->inner, out);
    auto* inner = reinterpret_cast<ArchiveFindState*>(find->inner);
    if (FindNextInArchive(inner, out) != 0) return -1;
    // Steps past the returned entry, as FindFirstInArchive does.
    inner->nextIndex++;
    return 0;
}

int32_t FindCloseArchiveAware(DWORD_PTR findHandle) {
    if (!findHandle || findHandle == (DWORD_PTR)-1) return -1;
    auto* find = reinterpret_cast<FindRecord*>(findHandle);
    if (find->inArchive) {
        // The archive find state is a single allocation, so freeing it ends the inner find.
        FreeTrackedMemory(reinterpret_cast<void*>(find->inner));
        ReleaseArchiveReference(find->archiveIndex);
    } else {
        FindClosePlain(find->inner);
    }
    FreeTrackedMemory(find);
    return 0;
}
