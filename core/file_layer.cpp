// File layer: the file table and its thunks, the stream tables, memory streams, plain and
// threaded files, plain finds, full paths and temporary files.
#include "core/file_layer.h"

#include "core/archive_files.h"
#include "core/byte_string.h"
#include "core/log.h"
#include "core/tracked_memory.h"

#include <cstring>

namespace {

// Size of the read-ahead cache given to threaded files opened with the cache flag. ReadAhead fills
// it up to this many bytes and ThreadRead serves from its front.
constexpr uint32_t kCacheSize = 131072;
// Path buffer size used here: a path fits only with at most kPathMax - 1 characters and its zero.
constexpr uint32_t kPathMax = 260;

// Values stored in ThreadedFile::command before the file-access thread is signalled. Any value the
// thread does not know ends it like kCommandQuit.
enum FileCommand {
    kCommandOpen = 0,
    kCommandClose = 1,
    kCommandRead = 2,
    kCommandSeek = 3,
    kCommandQuit = 4
};

// Handles and stream values are the object pointers themselves, so these casts hold only for
// values made by OpenThreadedFile and OpenMemoryStream.
ThreadedFile* AsThreadedFile(EngineFileHandle h) {
    return reinterpret_cast<ThreadedFile*>(h);
}
MemoryBlockStream* AsMemoryStream(StreamValue v) {
    return reinterpret_cast<MemoryBlockStream*>(v);
}

// Plain set adapters: the table passes pointer-sized handles.
EngineFileHandle PlainOpen(const char* path, int32_t cache, int32_t blocking, int32_t async) {
    // The blocking flag is passed on, but OpenThreadedFile ignores it.
    return reinterpret_cast<EngineFileHandle>(OpenThreadedFile(path, cache, blocking, async));
}
int32_t PlainClose(EngineFileHandle h) {
    return CloseThreadedFile(AsThreadedFile(h));
}
int32_t PlainTell(EngineFileHandle h) {
    return TellThreadedFile(AsThreadedFile(h));
}
int32_t PlainSeek(EngineFileHandle h, int32_t offset, int32_t origin) {
    return SeekThreadedFile(AsThreadedFile(h), offset, origin);
}
uint32_t PlainRead(void* buffer, uint32_t size, uint32_t count, EngineFileHandle h) {
    return ReadThreadedFile(buffer, size, count, AsThreadedFile(h));
}
int32_t PlainEnd(EngineFileHandle h) {
    return TestThreadedFileEnd(AsThreadedFile(h));
}
int32_t PlainIdle(EngineFileHandle h) {
    return CheckThreadedFileIdle(AsThreadedFile(h));
}

// The engine's character set decides two-byte characters in paths.
bool LeadByteAt(const char* p) {
    // A lead byte followed by the terminator counts as a single byte, so path walks never step
    // over the zero.
    return IsLeadByteInCharset(reinterpret_cast<const uint8_t*>(p), g_engineCharset) && p[1];
}
bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Target of a seek: 0 start, 1 current, 2 end, any other origin value is the target itself.
int64_t SeekTarget(int64_t position, int64_t size, int32_t offset, int32_t origin) {
    // Example: position 100, offset -20, origin 1 gives 80; size 500, offset -10, origin 2 gives
    // 490. Callers clamp or refuse the result themselves.
    switch (origin) {
    case 0:
        return offset;
    case 1:
        return position + offset;
    case 2:
        return size + offset;
    default:
        return origin;
    }
}

// Issues a command to the file-access thread: wait for done, write the fields, reset done, set command.
void IssueCommand(ThreadedFile* f, int32_t command) {
    // Waiting for done keeps an earlier command's fields from being overwritten while the thread
    // still runs it. Resetting done before signalling makes the next wait on done block until this
    // command has finished.
    WaitForSingleObject(f->doneEvent, INFINITE);
    f->command = command;
    ResetEvent(f->doneEvent);
    SetEvent(f->commandEvent);
}

void WaitThreadEnd(ThreadedFile* f) {
    // Polls the exit code, yielding with Sleep(0), until the thread has returned. A failing
    // GetExitCodeThread also ends the wait.
    DWORD code = STILL_ACTIVE;
    while (GetExitCodeThread(f->threadHandle, &code) && code == STILL_ACTIVE)
        Sleep(0);
}

// Serves the front of the cache first when it holds data starting exactly at readPosition,
// shifting the rest of the cache down. Whatever is left is read straight from the file, which
// empties the cache; the cache then restarts after the bytes just read. Example: cacheFill 100 and
// readSize 300 take 100 bytes from the cache and 200 from the file, ending with readSize 300 when
// the file delivers them all.
void ThreadRead(ThreadedFile* f) {
    uint32_t fromCache = 0;
    if (f->cache && f->cacheFilePosition == f->readPosition && f->cacheFill > 0) {
        uint32_t n = f->readSize < f->cacheFill ? f->readSize : f->cacheFill;
        memcpy(f->readDest, f->cache, n);
        f->readDest += n;
        f->readPosition += n;
        f->cacheFilePosition += n;
        f->readSize -= n;
        f->cacheFill -= n;
        memmove(f->cache, f->cache + n, f->cacheFill);
        fromCache = n;
    }
    if (f->readSize > 0) {
        DWORD got = 0;
        if (SetFilePointer(f->threadFileHandle, (LONG)f->readPosition, nullptr, FILE_BEGIN) ==
                INVALID_SET_FILE_POINTER ||
            !ReadFile(f->threadFileHandle, f->readDest, f->readSize, &got, nullptr))
            got = 0;
        // A failed seek or read counts as zero bytes delivered from the file.
        f->readSize = got;
        if (f->cache) {
            f->cacheFill = 0;
            f->cacheFilePosition = f->readPosition + got;
        }
    }
    f->readSize += fromCache; // the bytes delivered by this command
}

// Runs between commands on the thread's wait timeout. It appends file bytes after the cached ones
// until the cache is full or the file ends; a failed read leaves the cache as it was.
void ReadAhead(ThreadedFile* f) {
    if (!f->threadFileHandle || f->cacheFill >= kCacheSize) return;
    DWORD got = 0;
    if (SetFilePointer(f->threadFileHandle, (LONG)(f->cacheFilePosition + f->cacheFill), nullptr,
                       FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        !ReadFile(f->threadFileHandle, f->cache + f->cacheFill, kCacheSize - f->cacheFill, &got, nullptr))
        return;
    f->cacheFill += got;
}

DWORD WINAPI RunFileAccessThread(LPVOID parameter) {
    ThreadedFile* f = static_cast<ThreadedFile*>(parameter);
    for (;;) {
        // Cached files wake every 100 ms without a command to read ahead. Others sleep until a
        // command arrives.
        DWORD wait = WaitForSingleObject(f->commandEvent, f->cache ? 100 : INFINITE);
        if (wait == WAIT_TIMEOUT) {
            ReadAhead(f);
            continue;
        }
        if (wait != WAIT_OBJECT_0) {
            // Never run a stale command again.
            Sleep(1);
            continue;
        }
        // Resetting the command event before running keeps the same command from running twice.
        // done stays reset until the command has finished.
        ResetEvent(f->commandEvent);
        ResetEvent(f->doneEvent);
        switch (f->command) {
        case kCommandOpen: {
            // Share mode 0 opens the file exclusively on this thread's handle. On failure the
            // thread marks openFailed and threadEnded, signals done and returns, leaving only
            // cleanup to the opener.
            HANDLE h =
                CreateFileA(f->path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
                f->openFailed = 1;
                f->threadEnded = 1;
                SetEvent(f->doneEvent);
                return 0;
            }
            f->threadFileHandle = h;
            break;
        }
        case kCommandClose:
            if (f->threadFileHandle) CloseHandle(f->threadFileHandle);
            f->threadFileHandle = nullptr;
            break;
        case kCommandRead:
            ThreadRead(f);
            break;
        // The cache is dropped and restarts at the new position, since its bytes belong to the old
        // one.
        case kCommandSeek:
            SetFilePointer(f->threadFileHandle, (LONG)f->seekPosition, nullptr, FILE_BEGIN);
            if (f->cache) {
                f->cacheFill = 0;
                f->cacheFilePosition = f->seekPosition;
            }
            break;
        // Closes the file, marks the thread ended and signals done as its last act before
        // returning.
        case kCommandQuit:
        default:
            if (f->threadFileHandle) CloseHandle(f->threadFileHandle);
            f->threadFileHandle = nullptr;
            f->threadEnded = 1;
            SetEvent(f->doneEvent);
            return 0;
        }
        SetEvent(f->doneEvent);
    }
}

// Frees the cache and closes both events, nulling each so a second call does nothing. The callers
// close the thread handle themselves.
void FreeThreadResources(ThreadedFile* f) {
    if (f->cache) FreeTrackedMemory(f->cache);
    f->cache = nullptr;
    if (f->commandEvent) CloseHandle(f->commandEvent);
    if (f->doneEvent) CloseHandle(f->doneEvent);
    f->commandEvent = f->doneEvent = nullptr;
}

// Stream function sets listed as tell, seek, read, end test, idle check, close. The file set
// dispatches through g_fileFunctions, so it follows whichever file table is active.
const StreamFunctions kFileStreamFunctions = {TellEngineFile,    SeekEngineFile,      ReadEngineFile,
                                              TestEngineFileEnd, CheckEngineFileIdle, CloseEngineFile};
const StreamFunctions kMemoryStreamFunctions = {TellMemoryStream,      SeekMemoryStream,
                                                ReadMemoryStream,      TestMemoryStreamEnd,
                                                CheckMemoryStreamIdle, CloseMemoryStream};
// Writable copies handed out by the getters. FillStreamFunctionTables restores them from the
// constants.
StreamFunctions g_fileStreamFunctions = kFileStreamFunctions;
StreamFunctions g_memoryStreamFunctions = kMemoryStreamFunctions;

} // namespace

// Plain table: files go straight to disk through the threaded-file functions, and finds use the
// Win32 find calls.
const FileFunctionTable g_plainFileFunctions = {PlainOpen,
                                                PlainClose,
                                                PlainTell,
                                                PlainSeek,
                                                PlainRead,
                                                PlainEnd,
                                                PlainIdle,
                                                SetCurrentDirectoryPlain,
                                                GetCurrentDirectoryPlain,
                                                FindFirstPlainFile,
                                                FindNextPlainFile,
                                                FindClosePlain};

// Set before any constructor runs: the archive-aware table is a constant.
FileFunctionTable g_fileFunctions = g_archiveAwareFileFunctions;
// Set to 1 to make SetFileFunctionTable(nullptr) choose the plain table instead of the
// archive-aware one.
int32_t g_usePlainFileFunctions = 0;

int32_t SetFileFunctionTable(const FileFunctionTable* table) {
    // The table is copied by value, so later changes to the caller's table do not reach
    // g_fileFunctions.
    if (table)
        g_fileFunctions = *table;
    else
        g_fileFunctions = g_usePlainFileFunctions == 1 ? g_plainFileFunctions : g_archiveAwareFileFunctions;
    return 0;
}

int FillStreamFunctionTables() {
    g_fileStreamFunctions = kFileStreamFunctions;
    g_memoryStreamFunctions = kMemoryStreamFunctions;
    return 0;
}
const StreamFunctions* GetFileStreamFunctions() {
    return &g_fileStreamFunctions;
}
const StreamFunctions* GetMemoryStreamFunctions() {
    return &g_memoryStreamFunctions;
}

EngineFileHandle OpenEngineFile(const char* path, int32_t cacheFlag, int32_t blockingFlag,
                                int32_t asyncFlag) {
    // Each of these forwards to the active table's entry. A call on an existing handle goes to
    // whatever table is active at the time of the call.
    return g_fileFunctions.open(path, cacheFlag, blockingFlag, asyncFlag);
}
int32_t CloseEngineFile(StreamValue handle) {
    return g_fileFunctions.close(handle);
}
int32_t TellEngineFile(StreamValue handle) {
    return g_fileFunctions.tell(handle);
}
int32_t SeekEngineFile(StreamValue handle, int32_t offset, int32_t origin) {
    return g_fileFunctions.seek(handle, offset, origin);
}
uint32_t ReadEngineFile(void* buffer, uint32_t elementSize, uint32_t count, StreamValue handle) {
    return g_fileFunctions.read(buffer, elementSize, count, handle);
}
int32_t TestEngineFileEnd(StreamValue handle) {
    return g_fileFunctions.endTest(handle);
}
int32_t CheckEngineFileIdle(StreamValue handle) {
    return g_fileFunctions.idleCheck(handle);
}

// ---- memory streams

MemoryBlockStream* OpenMemoryStream(const void* data, uint32_t size) {
    // The data block is neither copied nor owned, so it must outlive the stream. The zeroed
    // allocation starts the position and the end flag at 0.
    auto* s = static_cast<MemoryBlockStream*>(TRACKED_ALLOC_ZEROED(sizeof(MemoryBlockStream)));
    if (!s) return nullptr;
    s->data = static_cast<const uint8_t*>(data);
    s->size = size;
    return s;
}

int32_t CloseMemoryStream(StreamValue stream) {
    // Frees only the stream record, never the data it points to. A null stream is accepted.
    if (stream) FreeTrackedMemory(AsMemoryStream(stream));
    return 0;
}

int32_t TellMemoryStream(StreamValue stream) {
    return AsMemoryStream(stream)->position;
}

int32_t SeekMemoryStream(StreamValue stream, int32_t offset, int32_t origin) {
    MemoryBlockStream* s = AsMemoryStream(stream);
    // The target is clamped to 0..size rather than refused. Example: size 10, offset 5, origin 2
    // gives 15, which is stored as 10, so the next read reports the end.
    int64_t target = SeekTarget(s->position, s->size, offset, origin);
    if (target < 0) target = 0;
    if (target > (int64_t)s->size) target = s->size;
    s->position = (int32_t)target;
    s->atEnd = 0;
    return 0;
}

// Returns the number of whole elements copied, reducing the count to what remains. Example: size
// 10, position 4, elementSize 4, count 3 gives rest 6 and wanted 12, so n is 1; four bytes are
// copied and the position becomes 8. The next such read takes the partial-element path below.
uint32_t ReadMemoryStream(void* buffer, uint32_t elementSize, uint32_t count, StreamValue stream) {
    MemoryBlockStream* s = AsMemoryStream(stream);
    // The end flag is set only by a read that starts at or past the end. Seeks and successful
    // reads clear it.
    if ((uint32_t)s->position >= s->size) {
        s->atEnd = 1;
        return 0;
    }
    if (count == 0) return 0;
    uint32_t rest = s->size - (uint32_t)s->position;
    uint64_t wanted = (uint64_t)elementSize * count;
    // rest / elementSize is reached only when wanted exceeds rest, which needs elementSize above
    // 0.
    uint32_t n = wanted > rest ? rest / elementSize : count;
    if (n > 0) {
        uint32_t bytes = (uint32_t)((uint64_t)n * elementSize);
        memcpy(buffer, s->data + s->position, bytes);
        s->position = (int32_t)((uint32_t)s->position + bytes);
        s->atEnd = 0;
        return n;
    }
    // Less than one element left: the partial element is delivered and counted.
    memcpy(buffer, s->data + s->position, rest);
    s->position = (int32_t)s->size;
    s->atEnd = 0;
    return 1;
}

int32_t TestMemoryStreamEnd(StreamValue stream) {
    return AsMemoryStream(stream)->atEnd;
}
// Memory streams have no pending work, so they always report idle.
int32_t CheckMemoryStreamIdle(StreamValue) {
    return 1;
}

// ---- plain and threaded files

ThreadedFile* OpenThreadedFile(const char* path, int32_t cacheFlag, int32_t, int32_t asyncFlag) {
    // Files are threaded when the cache or async flag is set. The file is first opened here to
    // test that it exists and to take its size, which is then kept for the file's lifetime.
    auto* f = static_cast<ThreadedFile*>(TRACKED_ALLOC_ZEROED(sizeof(ThreadedFile)));
    if (!f) return nullptr;
    f->cacheFlag = cacheFlag;
    f->asyncFlag = asyncFlag;
    f->threaded = (cacheFlag || asyncFlag) ? 1 : 0;
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        FreeTrackedMemory(f);
        return nullptr;
    }
    f->fileSize = GetFileSize(h, nullptr);
    if (!f->threaded) {
        f->handle = h;
        return f;
    }
    // The threaded path closes this handle, and the thread later opens its own from f->path.
    CloseHandle(h);
    // A path that does not fit the record's path buffer fails the open before any thread is
    // created.
    if (strlen(path) >= sizeof f->path) {
        FreeTrackedMemory(f);
        return nullptr;
    }
    if (cacheFlag) {
        f->cache = static_cast<uint8_t*>(TRACKED_ALLOC(kCacheSize));
        if (!f->cache) {
            AppendLogText("ファイル読み込みキャッシュ用メモリの確保に失敗しました\n");
            FreeTrackedMemory(f);
            return nullptr;
        }
    }
    // Both events reset manually. done starts signalled, so the first IssueCommand and the wait
    // below pass at once; command starts clear, so the thread waits.
    f->commandEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    f->doneEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    if (f->commandEvent && f->doneEvent)
        f->threadHandle = CreateThread(nullptr, 0, RunFileAccessThread, f, 0, &f->threadId);
    if (!f->threadHandle) {
        FreeThreadResources(f);
        AppendLogText("ファイルアクセス専用スレッドの作成に失敗しました\n");
        FreeTrackedMemory(f);
        return nullptr;
    }
    // The open command is issued only after the thread exists. The second wait blocks until the
    // thread has tried the open and set openFailed if it failed.
    WaitForSingleObject(f->doneEvent, INFINITE);
    strcpy(f->path, path);
    IssueCommand(f, kCommandOpen);
    WaitForSingleObject(f->doneEvent, INFINITE);
    // On failure the thread has already returned by itself; its events and handle are released and
    // the record is freed.
    if (f->openFailed == 1) {
        FreeThreadResources(f);
        WaitThreadEnd(f);
        CloseHandle(f->threadHandle);
        FreeTrackedMemory(f);
        AppendLogText("ファイルのオープンに失敗しました\n");
        return nullptr;
    }
    return f;
}

int32_t CloseThreadedFile(ThreadedFile* f) {
    // A null file gives -1. For a threaded file the quit command runs, then the thread's exit is
    // awaited before its events are closed, since the thread uses them until it returns.
    if (!f) return -1;
    int32_t result = 0;
    if (f->threaded) {
        IssueCommand(f, kCommandQuit);
        WaitForSingleObject(f->doneEvent, INFINITE);
        WaitThreadEnd(f);
        CloseHandle(f->threadHandle);
        FreeThreadResources(f);
    } else if (!CloseHandle(f->handle)) {
        result = -1;
    }
    FreeTrackedMemory(f);
    return result;
}

int32_t TellThreadedFile(ThreadedFile* f) {
    return f->position;
}

int32_t SeekThreadedFile(ThreadedFile* f, int32_t offset, int32_t origin) {
    int64_t target = SeekTarget(f->position, f->fileSize, offset, origin);
    // A negative or unrepresentable target is refused and changes nothing.
    if (target < 0 || target > INT32_MAX) return -1;
    if (!f->threaded) {
        if (SetFilePointer(f->handle, (LONG)target, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
            return -1;
    } else {
        // Waits for the previous command so that an async read still running is not disturbed. The
        // seek itself is not awaited; the next IssueCommand waits for it.
        WaitForSingleObject(f->doneEvent, INFINITE);
        f->seekPosition = (uint32_t)target;
        IssueCommand(f, kCommandSeek);
    }
    f->position = (int32_t)target;
    f->atEnd = 0;
    return 0;
}

uint32_t ReadThreadedFile(void* buffer, uint32_t elementSize, uint32_t count, ThreadedFile* f) {
    // Delivers only whole elements, so a partial element at the end of the file is never read.
    // Example: fileSize 10, position 8, elementSize 4 gives rest 2 and count 0, so the end flag is
    // set and 0 is returned.
    if (elementSize == 0) return 0;
    // At or beyond the end (a seek may have gone past it): end of file.
    if ((uint32_t)f->position >= f->fileSize) {
        f->atEnd = 1;
        return 0;
    }
    uint32_t rest = f->fileSize - (uint32_t)f->position;
    if ((uint64_t)elementSize * count > rest) count = rest / elementSize;
    if (count == 0) {
        f->atEnd = 1;
        return 0;
    }
    uint32_t bytes = elementSize * count;
    if (!f->threaded) {
        DWORD got = 0;
        // A failed plain read returns 0 and leaves the position unchanged.
        if (!ReadFile(f->handle, buffer, bytes, &got, nullptr)) return 0;
        f->position = (int32_t)((uint32_t)f->position + got);
        return got / elementSize;
    }
    // Waits for any earlier command before writing the read fields the thread uses.
    WaitForSingleObject(f->doneEvent, INFINITE);
    f->readDest = static_cast<uint8_t*>(buffer);
    f->readPosition = (uint32_t)f->position;
    f->readSize = bytes;
    IssueCommand(f, kCommandRead);
    if (f->asyncFlag) {
        // The data is usable once the idle check returns 1.
        f->position = (int32_t)((uint32_t)f->position + bytes);
        return count;
    }
    WaitForSingleObject(f->doneEvent, INFINITE);
    // A synchronous read moves the position by the bytes actually delivered, from cache and file
    // together.
    f->position = (int32_t)((uint32_t)f->position + f->readSize);
    return f->readSize / elementSize;
}

int32_t TestThreadedFileEnd(ThreadedFile* f) {
    // -1 at the end, otherwise 0.
    return f->atEnd ? -1 : 0;
}

int32_t CheckThreadedFileIdle(ThreadedFile* f) {
    if (!f->threaded) return 1;
    // Polls done without waiting: 1 when no command is running.
    return WaitForSingleObject(f->doneEvent, 0) == WAIT_OBJECT_0 ? 1 : 0;
}

// ---- plain set: directories and finds

int32_t SetCurrentDirectoryPlain(const char* path) {
    // Returns the Win32 result: non-zero on success, 0 on failure.
    return SetCurrentDirectoryA(path);
}

int32_t GetCurrentDirectoryPlain(char* buffer) {
    // buffer must hold kPathMax bytes. A result of kPathMax or more means the directory did not
    // fit, and the buffer is emptied.
    DWORD n = GetCurrentDirectoryA(kPathMax, buffer);
    if (n == 0 || n >= kPathMax) {
        buffer[0] = 0;
        return -1;
    }
    return 0;
}

void FillFindFileRecord(const WIN32_FIND_DATAA* data, FindFileRecord* out) {
    // The name is cut to fit out->name with its zero.
    CopyStringLimited(out->name, data->cFileName, sizeof out->name - 1);
    out->isDirectory = (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
    out->sizeLow = data->nFileSizeLow;
    out->sizeHigh = data->nFileSizeHigh;
    FileTimeToDateTime(&data->ftCreationTime, &out->creationTime);
    FileTimeToDateTime(&data->ftLastWriteTime, &out->lastWriteTime);
}

DWORD_PTR FindFirstPlainFile(const char* pattern, FindFileRecord* out) {
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(pattern, &data);
    // Failure gives (DWORD_PTR)-1, not 0.
    if (h == INVALID_HANDLE_VALUE) return (DWORD_PTR)-1;
    if (out) FillFindFileRecord(&data, out);
    return reinterpret_cast<DWORD_PTR>(h);
}

int32_t FindNextPlainFile(DWORD_PTR findHandle, FindFileRecord* out) {
    WIN32_FIND_DATAA data;
    if (!FindNextFileA(reinterpret_cast<HANDLE>(findHandle), &data)) return -1;
    if (out) FillFindFileRecord(&data, out);
    return 0;
}

int32_t FindClosePlain(DWORD_PTR findHandle) {
    return FindClose(reinterpret_cast<HANDLE>(findHandle)) ? 0 : -1;
}

// ---- full paths and temporary files

int32_t BuildFullPath(const char* path, char* out, const char* currentDirectory) {
    // Builds an absolute backslash path from path and a current directory, taking the active
    // table's directory when none is given. Empty and . components are dropped, and .. components
    // followed by a separator go back one level. Returns -1 without touching out when the
    // directory or the result would need kPathMax characters or more; out needs kPathMax bytes.
    // Example: cwd C:\game and path data\..\save\a.dat give C:\game\data, then C:\game again, then
    // C:\game\save\a.dat.
    char cwd[kPathMax];
    if (!currentDirectory) {
        cwd[0] = 0;
        g_fileFunctions.getCurrentDirectory(cwd);
        currentDirectory = cwd;
    }
    size_t cwdLength = strnlen(currentDirectory, kPathMax);
    if (cwdLength >= kPathMax) return -1;
    if (!path) {
        // A null path yields the current directory itself.
        memcpy(out, currentDirectory, cwdLength + 1);
        return 0;
    }
    char result[kPathMax];
    size_t len = 0;
    auto append = [&](const char* s, size_t n) {
        if (len + n >= kPathMax) return false;
        memcpy(result + len, s, n);
        len += n;
        return true;
    };
    const char* p = path;
    // A leading double separator keeps one backslash, and the backslash added before the first
    // component restores the pair, as in \\server.
    if (IsSeparator(p[0]) && IsSeparator(p[1])) {
        append("\\", 1);
        p += 2;
    } else if (IsSeparator(p[0])) {
        // A single leading separator takes the drive, the first two characters of the current
        // directory, such as C: from C:\game.
        if (!append(currentDirectory, cwdLength < 2 ? cwdLength : 2)) return -1;
        p += 1;
    } else if (p[0] && p[1] == ':') {
        // A drive prefix such as D: is kept as it is and a separator after it is skipped; the
        // current directory is not used.
        append(p, 2);
        p += 2;
        if (IsSeparator(*p)) ++p;
    } else {
        size_t n = cwdLength;
        // Drop a trailing separator (walking two-byte characters whole).
        size_t last = SIZE_MAX;
        // Trail bytes are skipped so that one equal to a separator is not taken for a separator.
        for (size_t i = 0; i < cwdLength; ++i) {
            if (LeadByteAt(currentDirectory + i))
                ++i;
            else if (IsSeparator(currentDirectory[i]))
                last = i;
        }
        if (last != SIZE_MAX && last + 1 == cwdLength) n = last;
        if (!append(currentDirectory, n)) return -1;
    }
    // Walk the components.
    for (;;) {
        const char* start = p;
        while (*p && !IsSeparator(*p))
            p += LeadByteAt(p) ? 2 : 1;
        size_t n = (size_t)(p - start);
        if (!*p) {
            if (n > 0 && !(append("\\", 1) && append(start, n))) return -1;
            break;
        }
        ++p; // the separator
        // Empty components from doubled separators and . components are dropped.
        if (n == 0 || (n == 1 && start[0] == '.')) continue;
        if (n == 2 && start[0] == '.' && start[1] == '.') {
            // Back to the previous backslash; a slash or a colon stays.
            size_t cut = SIZE_MAX;
            // Example: result C: with component .. finds the colon at index 1 and keeps C:. Result
            // C:\game finds the backslash at index 2 and cuts to C:.
            for (size_t i = 0; i < len; ++i) {
                if (LeadByteAt(result + i) && i + 1 < len)
                    ++i;
                else if (result[i] == '\\' || result[i] == '/' || result[i] == ':')
                    cut = i;
            }
            if (cut == SIZE_MAX)
                len = 0;
            else
                len = result[cut] == '\\' ? cut : cut + 1;
            continue;
        }
        if (!(append("\\", 1) && append(start, n))) return -1;
    }
    result[len] = 0;
    memcpy(out, result, len + 1);
    return 0;
}

HANDLE CreateTempFileForWrite(char* nameOut) {
    char folder[kPathMax];
    // 256 leaves room in the 260-byte buffer for the backslash added below.
    DWORD n = GetTempPathA(256, folder);
    if (n == 0 || n >= 256) return nullptr;
    bool endsWithSeparator = false;
    // Only a backslash that is not a trail byte counts as the final separator.
    for (DWORD i = 0; i < n; ++i) {
        if (LeadByteAt(folder + i))
            ++i, endsWithSeparator = false;
        else
            endsWithSeparator = folder[i] == '\\';
    }
    if (!endsWithSeparator) {
        if (n + 1 >= sizeof folder) return nullptr;
        folder[n] = '\\';
        folder[n + 1] = 0;
    }
    char name[kPathMax];
    // Unique number 0 makes the system pick a unique name and create an empty file with it. That
    // file is deleted and created again with CREATE_NEW, write-only and unshared, under its full
    // path. nameOut, when given, needs kPathMax bytes.
    if (GetTempFileNameA(folder, "tmp", 0, name) == 0) return nullptr;
    char fullName[kPathMax];
    // If the full path cannot be built, the empty file is deleted by the name GetTempFileNameA
    // returned.
    if (BuildFullPath(name, fullName, nullptr) != 0) {
        DeleteFileA(name);
        return nullptr;
    }
    DeleteFileA(fullName);
    HANDLE h = CreateFileA(fullName, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    if (nameOut) strcpy(nameOut, fullName);
    return h;
}

int32_t GetFileTableDirectory(char* buffer) {
    // A table without this entry gives -1.
    return g_fileFunctions.getCurrentDirectory ? g_fileFunctions.getCurrentDirectory(buffer) : -1;
}

int32_t SetFileTableDirectory(const char* path) {
    return g_fileFunctions.setCurrentDirectory ? g_fileFunctions.setCurrentDirectory(path) : -1;
}
