// Archive-aware file operations: the default file table. Every open first looks for an archive
// named after each directory prefix of the full path (shortest first) and reads the file out of
// it; without one the plain file is opened.
#pragma once

#include <cstdint>

#include "core/archive_reader.h"
#include "core/file_layer.h"

constexpr int32_t kMaxOpenFiles = 512;
constexpr int32_t kMaxOpenArchives = 512;
constexpr uint32_t kEngineFileHandleTag = 0xF0000000u;
// Full paths up to 259 characters plus the dot and extension.
constexpr uint32_t kArchivePathMax = 260 + 5;

struct ArchiveFileStream {
    ArchiveState* archive;
    ArchiveFileRecord* record;
    uint8_t* unpacked;     // owned: the whole unpacked file, for packed files
    uint8_t* packedBuffer; // owned while an asynchronous packed load runs
    int32_t atEnd;
    uint32_t position;
    int32_t async;
    int32_t pendingKind; // 0 nothing, 1 packed load, 2 read
    uint32_t pendingFilePosition;
    uint8_t* pendingDest;
    uint32_t pendingSize;
    int32_t damaged; // the stored data could not be read or unpacked
};

struct OpenFileRecord {
    int32_t inArchive;
    ThreadedFile* plainFile;
    int32_t archiveIndex;
    ArchiveFileStream stream;
};

struct ArchiveRecord {
    int32_t refCount;
    ArchiveState state;
    char path[kArchivePathMax];
};

struct ArchiveFindState {
    ArchiveState* archive;
    char pattern[260];
    uint8_t* directory;
    int32_t nextIndex;
};

struct FindRecord {
    int32_t inArchive;
    int32_t archiveIndex;
    DWORD_PTR inner; // plain find handle or ArchiveFindState*
};

// Settings without setters: the archive extension and key string.
extern const char* g_archiveExtension; // "TSK"
extern const char* g_archiveKeyString; // null: the default key

EngineFileHandle OpenArchiveAwareFile(const char* path, int32_t cacheFlag, int32_t blockingFlag,
                                      int32_t asyncFlag);
int32_t CloseArchiveAwareFile(EngineFileHandle handle);
int32_t TellArchiveAwareFile(EngineFileHandle handle);
int32_t SeekArchiveAwareFile(EngineFileHandle handle, int32_t offset, int32_t origin);
uint32_t ReadArchiveAwareFile(void* buffer, uint32_t size, uint32_t count, EngineFileHandle handle);
int32_t TestArchiveAwareFileEnd(EngineFileHandle handle);
int32_t CheckArchiveAwareFileIdle(EngineFileHandle handle);
int32_t SetCurrentDirectoryArchiveAware(const char* path);
int32_t GetCurrentDirectoryArchiveAware(char* buffer);
DWORD_PTR FindFirstArchiveAware(const char* pattern, FindFileRecord* out);
int32_t FindNextArchiveAware(DWORD_PTR findHandle, FindFileRecord* out);
int32_t FindCloseArchiveAware(DWORD_PTR findHandle);

// A constant, so that tables made from it are set before any constructor runs.
inline constexpr FileFunctionTable g_archiveAwareFileFunctions = {OpenArchiveAwareFile,
                                                                  CloseArchiveAwareFile,
                                                                  TellArchiveAwareFile,
                                                                  SeekArchiveAwareFile,
                                                                  ReadArchiveAwareFile,
                                                                  TestArchiveAwareFileEnd,
                                                                  CheckArchiveAwareFileIdle,
                                                                  SetCurrentDirectoryArchiveAware,
                                                                  GetCurrentDirectoryArchiveAware,
                                                                  FindFirstArchiveAware,
                                                                  FindNextArchiveAware,
                                                                  FindCloseArchiveAware};

int32_t FindArchiveForPath(const char* path, int32_t* archiveIndex, char* archivePath, char* rest);
int32_t OpenArchiveByPath(int32_t hint, const char* archivePath, int32_t intoMemory, int32_t async);
// Closes every archive no longer in use; returns 0.
int ReleaseUnusedArchives();
// The archive of a slot, or null.
ArchiveRecord* GetOpenArchive(int32_t index);
int32_t BuildUpperFullPath(const char* path, char* out);

int32_t OpenArchiveStream(ArchiveFileStream* stream, ArchiveState* state, const char* path, int32_t async);
uint32_t ReadArchiveStream(ArchiveFileStream* stream, void* buffer, uint32_t size);
int32_t SeekArchiveStream(ArchiveFileStream* stream, int32_t offset, int32_t origin);
int32_t TellArchiveStream(ArchiveFileStream* stream);
int32_t TestArchiveStreamEnd(ArchiveFileStream* stream);
int32_t CloseArchiveStream(ArchiveFileStream* stream);
int32_t PollArchiveStream(ArchiveFileStream* stream);

// -1 (as a pointer-sized value) on failure.
DWORD_PTR FindFirstInArchive(ArchiveState* state, const char* patternPath, FindFileRecord* out);
int32_t FindNextInArchive(ArchiveFindState* find, FindFileRecord* out);
void SplitArchivePath(ArchiveState* state, const char* path, char* name, char* directory);
int32_t MatchWildcard(const char* pattern, const char* name);
