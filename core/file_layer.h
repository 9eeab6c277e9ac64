// File layer: the replaceable table of file operations, the two stream tables, memory streams,
// plain (optionally threaded) files, plain finds, full paths and temporary files.
#pragma once

#include <cstdint>

#include "core/time_functions.h"
#include "platform/win32.h"

// Engine file handles and stream values are pointer-sized; file handles are never 0.
typedef DWORD_PTR EngineFileHandle;
typedef DWORD_PTR StreamValue;

struct FindFileRecord {
    char name[260];
    int32_t isDirectory;
    uint32_t sizeLow;
    uint32_t sizeHigh;
    DateTimeRecord creationTime;
    DateTimeRecord lastWriteTime;
};

struct FileFunctionTable {
    EngineFileHandle (*open)(const char* path, int32_t cacheFlag, int32_t blockingFlag, int32_t asyncFlag);
    int32_t (*close)(EngineFileHandle handle);
    int32_t (*tell)(EngineFileHandle handle);
    int32_t (*seek)(EngineFileHandle handle, int32_t offset, int32_t origin);
    uint32_t (*read)(void* buffer, uint32_t elementSize, uint32_t count, EngineFileHandle handle);
    int32_t (*endTest)(EngineFileHandle handle);
    int32_t (*idleCheck)(EngineFileHandle handle);
    int32_t (*setCurrentDirectory)(const char* path);
    int32_t (*getCurrentDirectory)(char* buffer);                     // buffer of 260 chars
    DWORD_PTR (*findFirst)(const char* pattern, FindFileRecord* out); // -1 on failure
    int32_t (*findNext)(DWORD_PTR findHandle, FindFileRecord* out);
    int32_t (*findClose)(DWORD_PTR findHandle);
};

struct StreamFunctions {
    int32_t (*tell)(StreamValue stream);
    int32_t (*seek)(StreamValue stream, int32_t offset, int32_t origin);
    uint32_t (*read)(void* buffer, uint32_t elementSize, uint32_t count, StreamValue stream);
    int32_t (*endTest)(StreamValue stream);
    int32_t (*idleCheck)(StreamValue stream);
    int32_t (*close)(StreamValue stream);
};

struct MemoryBlockStream {
    const uint8_t* data; // not owned
    uint32_t size;
    int32_t position;
    int32_t atEnd;
};

struct ThreadedFile {
    HANDLE handle;
    int32_t threaded;
    int32_t cacheFlag;
    int32_t asyncFlag;
    int32_t atEnd;
    int32_t position;
    uint32_t fileSize;
    DWORD threadId;
    HANDLE threadHandle;
    HANDLE threadFileHandle;
    HANDLE commandEvent;
    HANDLE doneEvent;
    int32_t command; // with its parameters, written by the owner only while doneEvent is set
    int32_t threadEnded;
    int32_t openFailed;
    char path[260];
    uint8_t* readDest;
    uint32_t readPosition;
    uint32_t readSize;
    uint32_t seekPosition;
    uint8_t* cache;
    uint32_t cacheFilePosition;
    uint32_t cacheFill;
};

// The global file table; starts out holding the archive-aware set.
extern FileFunctionTable g_fileFunctions;
// 1: SetFileFunctionTable(null) installs the plain set instead of the archive-aware one.
extern int32_t g_usePlainFileFunctions;

int32_t SetFileFunctionTable(const FileFunctionTable* table);
// The current directory through the table's get and set operations; -1 when the table has none.
int32_t GetFileTableDirectory(char* buffer); // buffer of 260 chars
int32_t SetFileTableDirectory(const char* path);
// Fills both stream tables (start-up); returns 0.
int FillStreamFunctionTables();
const StreamFunctions* GetFileStreamFunctions();
const StreamFunctions* GetMemoryStreamFunctions();

// Thunks through slots 0-6 of the global table.
EngineFileHandle OpenEngineFile(const char* path, int32_t cacheFlag, int32_t blockingFlag, int32_t asyncFlag);
int32_t CloseEngineFile(StreamValue handle);
int32_t TellEngineFile(StreamValue handle);
int32_t SeekEngineFile(StreamValue handle, int32_t offset, int32_t origin);
uint32_t ReadEngineFile(void* buffer, uint32_t elementSize, uint32_t count, StreamValue handle);
int32_t TestEngineFileEnd(StreamValue handle);
int32_t CheckEngineFileIdle(StreamValue handle);

// Memory streams over a block the caller keeps.
MemoryBlockStream* OpenMemoryStream(const void* data, uint32_t size);
int32_t CloseMemoryStream(StreamValue stream);
int32_t TellMemoryStream(StreamValue stream);
int32_t SeekMemoryStream(StreamValue stream, int32_t offset, int32_t origin);
uint32_t ReadMemoryStream(void* buffer, uint32_t elementSize, uint32_t count, StreamValue stream);
int32_t TestMemoryStreamEnd(StreamValue stream);
int32_t CheckMemoryStreamIdle(StreamValue stream);

// Plain files; with the cache or async flag the reads run on a file-access thread of the file.
ThreadedFile* OpenThreadedFile(const char* path, int32_t cacheFlag, int32_t blockingFlag, int32_t asyncFlag);
int32_t CloseThreadedFile(ThreadedFile* file);
int32_t TellThreadedFile(ThreadedFile* file);
int32_t SeekThreadedFile(ThreadedFile* file, int32_t offset, int32_t origin);
uint32_t ReadThreadedFile(void* buffer, uint32_t elementSize, uint32_t count, ThreadedFile* file);
int32_t TestThreadedFileEnd(ThreadedFile* file);
int32_t CheckThreadedFileIdle(ThreadedFile* file);

// The plain set of file operations.
extern const FileFunctionTable g_plainFileFunctions;
int32_t SetCurrentDirectoryPlain(const char* path);
int32_t GetCurrentDirectoryPlain(char* buffer);
DWORD_PTR FindFirstPlainFile(const char* pattern, FindFileRecord* out);
int32_t FindNextPlainFile(DWORD_PTR findHandle, FindFileRecord* out);
int32_t FindClosePlain(DWORD_PTR findHandle);
void FillFindFileRecord(const WIN32_FIND_DATAA* data, FindFileRecord* out);

// Absolute path of `path` against `currentDirectory` (or the table's current directory).
// `out` holds 260 chars; -1 when the result would not fit.
int32_t BuildFullPath(const char* path, char* out, const char* currentDirectory);

// A new file in the temporary folder, opened for writing; null on failure.
HANDLE CreateTempFileForWrite(char* nameOut);
