// Reader of the engine's archive files ("TSK", magic "TS"): a scrambled file holding a directory
// tree of stored files, each optionally LZ-packed. Opened from disk (data read on demand) or over
// a complete image in memory.
#pragma once

#include <cstdint>

#include "core/file_layer.h"

constexpr uint16_t kArchiveMagic = 0x5354; // "TS"
constexpr uint32_t kArchiveUnpacked = 0xFFFFFFFFu;
constexpr uint32_t kArchiveNoParent = 0xFFFFFFFFu;
constexpr uint32_t kArchiveDirectoryAttribute = 0x10;
constexpr uint32_t kArchiveKeyNameMax = 1024;

#pragma pack(push, 1)
struct ArchiveHeader {
    uint16_t magic;
    uint16_t version; // 0..4
    uint32_t blockSize;
    uint32_t dataStart;
    uint32_t blockOffset;
    uint32_t fileTableOffset;      // inside the block
    uint32_t directoryTableOffset; // inside the block
};

// 40 bytes below version 2 (without packedSize), 44 from version 2.
static_assert(sizeof(ArchiveHeader) == 24, "the archive header's layout");
// From version 4 the header is followed by the code page of the names.
constexpr uint32_t kArchiveHeaderSizeV4 = sizeof(ArchiveHeader) + 4;

struct ArchiveFileRecord {
    uint32_t nameOffset;
    uint32_t attributes;
    uint64_t creationTime;
    uint64_t secondTime;
    uint64_t lastWriteTime;
    uint32_t dataOffset; // directories: offset of their ArchiveDirectoryRecord
    uint32_t size;
    uint32_t packedSize; // kArchiveUnpacked when stored as is
};

struct ArchiveDirectoryRecord {
    uint32_t unused;
    uint32_t parent; // kArchiveNoParent for the root
    uint32_t fileCount;
    uint32_t firstFileOffset;
};
#pragma pack(pop)

struct ArchiveNameKey {
    uint8_t name[kArchiveKeyNameMax];
    uint16_t checksum;
    uint16_t wordCount;
};

struct ArchiveState {
    ArchiveHeader header;
    uint32_t codePage;
    int32_t charsetIndex;
    void* image; // the descrambled archive, or the ThreadedFile of an archive read from disk
    uint8_t* block;
    uint8_t* fileTable;
    uint8_t* directoryTable;
    uint8_t* names;
    uint8_t* currentDirectory;
    uint8_t key[12];
    int32_t inMemory;
    int32_t callerImage;
    uint32_t imageSize; // also the file size of an archive read from disk
    int32_t loadPending;
    ThreadedFile* loadFile;
};

int32_t InitArchiveState(ArchiveState* state);
int32_t OpenArchiveInMemory(ArchiveState* state, void* image, uint32_t size, const char* keyString);
int32_t OpenArchiveFromFile(ArchiveState* state, const char* path, const char* keyString);
int32_t LoadArchiveIntoMemory(ArchiveState* state, const char* path, const char* keyString, int32_t async);
void* GetArchiveImage(ArchiveState* state);
int32_t GetArchiveFileLocation(ArchiveState* state, const char* path, uint32_t* offset, uint32_t* size);
int32_t CloseArchiveState(ArchiveState* state);
int32_t CloseArchiveStorage(ArchiveState* state);

void DeriveArchiveKey(const char* keyString, uint8_t key[12]);
// The fixed key tried when the derived one does not give the magic.
void GetArchiveFallbackKey(uint8_t key[12]);
void ScrambleArchiveBytes(uint32_t size, void* data, uint32_t filePosition, const uint8_t key[12]);
// Reads `size` bytes at the file's position, waits, descrambles at `filePosition` (-1: the
// position before the read). -1 when fewer bytes could be read.
int32_t ReadArchiveBytes(int32_t filePosition, void* dest, uint32_t size, const uint8_t key[12],
                         ThreadedFile* file);

// -1 for a name component longer than a key can hold.
int32_t MakeArchiveNameKey(ArchiveState* state, const char* name, ArchiveNameKey* out, int32_t* consumed);
int32_t FindArchiveSubdirectory(ArchiveState* state, const ArchiveNameKey* key);
int32_t ChangeArchiveDirectory(ArchiveState* state, const char* path, int32_t restoreOnFailure,
                               ArchiveNameKey* lastKey);
ArchiveFileRecord* FindArchiveFileRecord(const char* path, ArchiveState* state);

// Layer helpers for the archive-aware file operations.
void FinishArchiveLoad(ArchiveState* state);
uint32_t ArchiveRecordSize(const ArchiveState* state);
// The records of a directory; false when they lie outside the block.
bool GetArchiveDirectoryRecords(const ArchiveState* state, const uint8_t* directory, uint8_t** first,
                                uint32_t* count);
// The stored name of a record (zero-terminated inside the block), or null.
const char* GetArchiveStoredName(const ArchiveState* state, const ArchiveFileRecord* record);
// The upper-case key name of a record, or null.
const char* GetArchiveKeyName(const ArchiveState* state, const ArchiveFileRecord* record);
// The parent directory record, or null for the root.
uint8_t* GetArchiveParentDirectory(const ArchiveState* state, const uint8_t* directory);
