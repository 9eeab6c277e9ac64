// Windows stand-in: files, paths, directories, find functions and temporary files over POSIX.
#include "platform/win32_file.h"

#include "platform/file_paths.h"
#include "platform/testing_file.h"
#include "platform/text_codec.h"
#include "platform/win32_kernel_object.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr DWORD kErrorPathNotFound = ERROR_PATH_NOT_FOUND;
constexpr DWORD kErrorNoMoreFiles = 18;
constexpr DWORD kErrorFileExists = 80;
constexpr DWORD kErrorAlreadyExists = 183;
constexpr DWORD kErrorNegativeSeek = 131;
constexpr DWORD kErrorInsufficientBuffer = 122;

// Seconds between 1601-01-01 and 1970-01-01, in 100 ns units.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

// A byte in these ranges starts a two-byte Shift-JIS character whose trail byte may be 0x5C, the
// backslash, so the path walks below step over the trail byte instead of reading it as a
// separator.
bool IsCp932LeadByte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
// Windows accepts both slashes as separators.
bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

} // namespace

// Any errno not listed becomes ERROR_INVALID_PARAMETER.
DWORD ErrnoToError(int e) {
    switch (e) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return kErrorAlreadyExists;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

namespace {

// Reads errno at once, so it must run straight after the failing call, before anything that may
// change errno.
BOOL FailWithErrno() {
    SetLastError(ErrnoToError(errno));
    return FALSE;
}

// Only a-z fold; bytes above 0x7F compare exactly, so non-ASCII letters never match another case.
bool SameIgnoringAsciiCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y) return false;
        if (x == 0) return true;
    }
}

std::string UpperAscii(const char* s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return out;
}

// Finds a directory entry equal to `name` ignoring ASCII letter case, reading the directory.
bool ScanForEntryIgnoringCase(const char* dir, const std::string& name, std::string* found) {
    DIR* d = opendir(dir);
    if (!d) return false;
    bool ok = false;
    while (dirent* e = readdir(d)) {
        if (SameIgnoringAsciiCase(e->d_name, name.c_str())) {
            *found = e->d_name;
            ok = true;
            break;
        }
    }
    closedir(d);
    return ok;
}

// The names of directories that letter-case lookups had to read, so that the next lookups in the
// same directory (a start-up asks for dozens of archive names beside its folders) need not read
// it again. A listing holds while the directory's change and modification times and size stay as
// they were when it was read; one read within a moment of the directory's last change is not
// kept, as a change in the same tick of the file system's clock would leave those times alone.
// Whatever this layer creates, renames or removes drops every listing at once.
struct DirectoryListing {
    // The directory's stat values at the time of the read, compared with a fresh stat on every
    // lookup.
    timespec changed, modified;
    off_t size;
    std::unordered_map<std::string, std::string> byUpperName; // the first entry of each spelling
};
// When this many are kept, all are dropped before the next is added.
constexpr size_t kMostListings = 64;
// A directory with more entries than this is never kept and is scanned on each lookup instead.
constexpr size_t kMostListedNames = 4096;
constexpr int64_t kSettledNanoseconds = 100000000; // since the directory's last change

std::mutex g_listingsLock;
// Keyed by device and inode, so different spellings of one directory share a listing and a
// directory replaced under the same name gets a new key.
std::map<std::pair<dev_t, ino_t>, DirectoryListing> g_listings;

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

int64_t NanosecondsBetween(const timespec& from, const timespec& to) {
    // Example: from {5 s, 900000000 ns} to {6 s, 100000000 ns} gives 1000000000 - 800000000 =
    // 200000000 ns; a `from` later than `to` gives a negative result.
    return (int64_t)(to.tv_sec - from.tv_sec) * 1000000000 + (to.tv_nsec - from.tv_nsec);
}

// Called by every create, rename and removal in this file, even failed ones.
void ForgetDirectoryListings() {
    std::lock_guard<std::mutex> hold(g_listingsLock);
    g_listings.clear();
}

// Finds a directory entry equal to `name` ignoring ASCII letter case.
bool FindEntryIgnoringCase(const std::string& dir, const std::string& name, std::string* found) {
    // An empty directory part means the working directory.
    const char* path = dir.empty() ? "." : dir.c_str();
    struct stat st;
    // A path that cannot be stat'ed or is no directory skips the cache and goes to the plain scan,
    // which fails when opendir does.
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return ScanForEntryIgnoringCase(path, name, found);
    const std::pair<dev_t, ino_t> key(st.st_dev, st.st_ino);
    const std::string wanted = UpperAscii(name.c_str());
    std::lock_guard<std::mutex> hold(g_listingsLock);
    auto it = g_listings.find(key);
    // A listing counts only if change time, modification time and size all equal the fresh stat; a
    // hit answers, found or not, without reading the directory.
    if (it != g_listings.end() && SameTime(it->second.changed, st.st_ctim) &&
        SameTime(it->second.modified, st.st_mtim) && it->second.size == st.st_size) {
        auto entry = it->second.byUpperName.find(wanted);
        if (entry == it->second.byUpperName.end()) return false;
        *found = entry->second;
        return true;
    }
    // A stale listing is dropped before the reread, so it cannot be answered again.
    if (it != g_listings.end()) g_listings.erase(it);
    timespec now;
    // Taken before reading, so the settle test below compares the stat times with a moment no
    // later than the read.
    clock_gettime(CLOCK_REALTIME, &now);
    DIR* d = opendir(path);
    if (!d) return false;
    DirectoryListing listing{st.st_ctim, st.st_mtim, st.st_size, {}};
    bool complete = true;
    while (dirent* e = readdir(d)) {
        // Past kMostListedNames entries the listing is abandoned and the plain scan answers,
        // comparing every entry.
        if (listing.byUpperName.size() >= kMostListedNames) {
            complete = false;
            break;
        }
        // emplace keeps the first entry read for each upper-cased key: with both "a.txt" and
        // "A.TXT" present, the key "A.TXT" answers whichever readdir gave first.
        listing.byUpperName.emplace(UpperAscii(e->d_name), e->d_name);
    }
    closedir(d);
    if (!complete) return ScanForEntryIgnoringCase(path, name, found);
    auto entry = listing.byUpperName.find(wanted);
    const bool ok = entry != listing.byUpperName.end();
    if (ok) *found = entry->second;
    // Kept only when both times are at least 100 ms before `now`; a directory changed 30 ms ago is
    // reread on every lookup until it settles.
    if (NanosecondsBetween(st.st_ctim, now) >= kSettledNanoseconds &&
        NanosecondsBetween(st.st_mtim, now) >= kSettledNanoseconds) {
        // At the limit every listing is dropped rather than choosing one.
        if (g_listings.size() >= kMostListings) g_listings.clear();
        g_listings.emplace(key, std::move(listing));
    }
    return ok;
}

// Examples: ("", "a") gives "a", ("/", "a") gives "/a", ("x", "a") gives "x/a".
std::string JoinHost(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// Resolves letter case component by component when the exact path does not exist.
std::string FixCase(const std::string& path) {
    struct stat st;
    // lstat, so a link at the exact path counts as present even when dangling, and the path is
    // returned unchanged.
    if (lstat(path.c_str(), &st) == 0) return path;
    // An absolute path keeps its leading "/"; a relative one starts empty so the joins stay
    // relative.
    std::string out = (!path.empty() && path[0] == '/') ? "/" : "";
    bool missing = false;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string comp = path.substr(i, j - i);
        i = j + 1;
        // Empty components, from "//" or a trailing "/", are skipped.
        if (comp.empty()) continue;
        std::string candidate = JoinHost(out, comp);
        // Once a component is missing the rest are appended as written, since nothing can lie
        // under it; "." and ".." also pass unchanged.
        if (missing || comp == "." || comp == ".." || lstat(candidate.c_str(), &st) == 0) {
            out = candidate;
            continue;
        }
        std::string found;
        // Example: "data/Save/A.DAT" with "data/save/a.dat" on disk: "data" exists, "Save"
        // resolves to "save", then "A.DAT" to "a.dat".
        if (FindEntryIgnoringCase(out, comp, &found)) {
            out = JoinHost(out, found);
        } else {
            out = candidate;
            missing = true;
        }
    }
    // Only an empty path leaves `out` empty, and it answers ".".
    return out.empty() ? "." : out;
}

// Drive-form text of a Windows path: lengths and separators walked with Shift-JIS lead bytes.
bool EndsWithSeparatorCp932(const std::string& s) {
    // `last` tells whether the final character is a separator; a two-byte character whose trail
    // byte is 0x5C does not count, so "\x95\x5C" answers false.
    bool last = false;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = s[i];
        // A lead byte as the very last byte is read as a byte of its own.
        if (IsCp932LeadByte(c) && i + 1 < s.size()) {
            ++i;
            last = false;
        } else {
            last = IsSeparator(c);
        }
    }
    return last;
}

// Copies `text` into a caller buffer with the Windows length rules.
DWORD AnswerString(const std::string& text, DWORD bufferLength, LPSTR buffer) {
    // Success needs room for the terminator: a 10-byte text with bufferLength 11 copies and
    // answers 10; with 10 or a null buffer nothing is copied and 11, the size to supply, is
    // answered.
    if (buffer && text.size() < bufferLength) {
        memcpy(buffer, text.c_str(), text.size() + 1);
        return (DWORD)text.size();
    }
    SetLastError(kErrorInsufficientBuffer);
    return (DWORD)text.size() + 1;
}

FILETIME ToFileTime(const timespec& ts) {
    // Example: Unix time 0 gives exactly kUnixEpochAsFileTime; nanoseconds are cut to 100 ns steps
    // and times before 1601 become 0.
    int64_t v = (int64_t)ts.tv_sec * 10000000LL + ts.tv_nsec / 100 + kUnixEpochAsFileTime;
    if (v < 0) v = 0;
    FILETIME ft;
    ft.dwLowDateTime = (DWORD)(uint64_t)v;
    ft.dwHighDateTime = (DWORD)((uint64_t)v >> 32);
    return ft;
}

struct FileTimes {
    FILETIME creation, access, write;
};

// The arguments go to statx as given: GetFileTime passes a descriptor, "" and AT_EMPTY_PATH,
// FindFirstFileA a folder descriptor and an entry name.
FileTimes TimesOf(int dirfd, const char* path, int flags) {
    FileTimes t;
    struct statx sx;
    if (statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
        timespec a{(time_t)sx.stx_atime.tv_sec, (long)sx.stx_atime.tv_nsec};
        timespec m{(time_t)sx.stx_mtime.tv_sec, (long)sx.stx_mtime.tv_nsec};
        timespec b = m;
        // Without a birth time from the file system, creation answers the modification time.
        if (sx.stx_mask & STATX_BTIME) b = {(time_t)sx.stx_btime.tv_sec, (long)sx.stx_btime.tv_nsec};
        t.creation = ToFileTime(b);
        t.access = ToFileTime(a);
        t.write = ToFileTime(m);
    } else {
        // On failure all three times are zero, and the callers still report success.
        t.creation = t.access = t.write = FILETIME{0, 0};
    }
    return t;
}

// State behind the file test controls.
struct FileTestState {
    // Guards every field below.
    std::mutex mutex;
    bool recordSyncs = false;
    std::vector<std::string> syncs;
    DWORD shortReadBytes = 0;
    // Reads still to be cut; ReadLimit counts down only positive values, so a negative count cuts
    // every larger read.
    int shortReads = 0;
    std::string faultFolder; // real host path
    TestFolderFault fault = TestFolderFault::kNone;
    std::string killCall;
    // Matching calls still to let pass before one is armed.
    int killSkip = 0;
    TestCut killCut = TestCut::kBefore;
};

FileTestState& FileTestControls() {
    // Built on first use, so the test controls work from any thread at any time after start.
    static FileTestState state;
    return state;
}

// Records only while TestRecordFileSyncs has turned recording on.
void RecordSync(const std::string& event) {
    FileTestState& s = FileTestControls();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.recordSyncs) s.syncs.push_back(event);
}

// The fault a test put on the folder holding this host path.
TestFolderFault FolderFaultOf(const std::string& host) {
    FileTestState& s = FileTestControls();
    std::string folder;
    TestFolderFault fault;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Returns before any realpath call when no fault is set.
        if (s.fault == TestFolderFault::kNone) return TestFolderFault::kNone;
        folder = s.faultFolder;
        fault = s.fault;
    }
    // The folder is the parent: "/a/b" gives "/a", "/b" gives "/", "b" gives ".".
    const size_t slash = host.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
    char real[PATH_MAX];
    // Both sides are realpath results, so links and relative spellings of the folder match; a
    // parent that cannot be resolved has no fault.
    if (!realpath(dir.c_str(), real)) return TestFolderFault::kNone;
    return folder == real ? fault : TestFolderFault::kNone;
}

bool FolderIsReadOnly(const std::string& host) {
    // The error is set only when refusing, so callers just return failure.
    if (FolderFaultOf(host) != TestFolderFault::kReadOnly) return false;
    SetLastError(ERROR_ACCESS_DENIED);
    return true;
}

// Where a test ends the process in this call, if it does.
struct KillPoint {
    bool armed = false;
    TestCut cut = TestCut::kBefore;
    // SIGKILL cannot be caught, so nothing after this point runs, atexit handlers included.
    void At(TestCut here) const {
        if (armed && cut == here) raise(SIGKILL);
    }
};
KillPoint KillPointOf(const char* call) {
    FileTestState& s = FileTestControls();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Each matching call uses up one skip; with skip 2 the third matching call is armed, and the
    // armed one ends the process.
    if (s.killCall.empty() || s.killCall != call) return {};
    if (s.killSkip > 0) {
        --s.killSkip;
        return {};
    }
    return {true, s.killCut};
}

// The byte count a read may deliver now (a test may cut it short).
DWORD ReadLimit(DWORD wanted) {
    FileTestState& s = FileTestControls();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Reads within the limit pass whole and use up no count: with limit 100 and one cut, a 50-byte
    // read passes, a 500-byte read gets 100, then reads are whole again.
    if (s.shortReads == 0 || wanted <= s.shortReadBytes) return wanted;
    if (s.shortReads > 0) --s.shortReads;
    return s.shortReadBytes;
}

struct FileObject : KernelObject {
    // -1 until CreateFileA sets it; the destructor closes it when the last shared reference goes.
    int fd = -1;
    std::string path;    // host path, for the test controls
    bool folder = false; // opened with FILE_FLAG_BACKUP_SEMANTICS on a folder: locks take flock
    ~FileObject() override {
        if (fd >= 0) close(fd);
    }
};

struct FindObject : KernelObject {
    // A snapshot taken by FindFirstFileA, already filtered and sorted; later changes in the folder
    // are not seen. `next` is the entry FindNextFileA answers next.
    std::vector<WIN32_FIND_DATAA> entries;
    size_t next = 0;
};

std::shared_ptr<FileObject> FileFromHandle(HANDLE h) {
    // Null, with the error set, when the lookup finds no FileObject for the handle.
    auto file = LookupKernelObject<FileObject>(h);
    if (!file) SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

// A FIFO, a socket or a device: nothing that Windows keeps in a folder. (A link is answered as a
// link, whatever it leads to.)
bool IsNoFile(const struct stat& st) {
    return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
}

bool HostPathOf(LPCSTR path, std::string* host) {
    // Every failed translation reports path-not-found, including text that is not valid Shift-JIS.
    if (!WindowsPathToHost(path, host)) {
        SetLastError(kErrorPathNotFound);
        return false;
    }
    return true;
}

// Windows wildcard match, ignoring ASCII case: '*' any run, '?' any one byte.
bool WildcardMatch(const char* pattern, const char* name) {
    // starP and starN remember the pattern after the last '*' and the name byte it was last tried
    // at; on a mismatch the star takes one byte more. Example "*.TXT" against "a.b.txt": the star
    // takes "", then "a", then "a.", then "a.b", and ".TXT" matches the rest.
    const char* starP = nullptr;
    const char* starN = nullptr;
    while (*name) {
        unsigned char p = *pattern, n = *name;
        if (p >= 'a' && p <= 'z') p -= 32;
        if (n >= 'a' && n <= 'z') n -= 32;
        if (p == '*') {
            starP = ++pattern;
            starN = name;
        } else if (p == '?' || (p != 0 && p == n)) {
            ++pattern;
            ++name;
        } else if (starP) {
            pattern = starP;
            name = ++starN;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "abc*" matches "abc".
    while (*pattern == '*')
        ++pattern;
    return *pattern == 0;
}

} // namespace

bool WindowsPathToHost(const char* path, std::string* host) {
    // Null or empty paths fail.
    if (!path || !*path) return false;
    std::string utf;
    if (!SjisToUtf8(path, &utf)) return false;
    // In UTF-8 a 0x5C byte is always a backslash, so separators can be replaced now.
    std::replace(utf.begin(), utf.end(), '\\', '/');
    std::string rest;
    // Only drive C maps, to the host root: "C:\\game\\a.dat" gives "/game/a.dat", "C:" alone gives
    // ".", "C:a" stays relative as "a", and "D:\\x" fails.
    if (utf.size() >= 2 && utf[1] == ':' && ((utf[0] | 0x20) >= 'a' && (utf[0] | 0x20) <= 'z')) {
        if ((utf[0] | 0x20) != 'c') return false;
        // Built, not assigned from a literal: g++ 12 misreads `rest = "."` after a substring at -O3
        // as an overlapping copy (-Wrestrict).
        rest = utf.size() > 2 ? utf.substr(2) : std::string(".");
    } else if (utf.size() >= 2 && utf[0] == '/' && utf[1] == '/') {
        return false;
    } else {
        // Without a drive the path stays relative to the working directory, or absolute from the
        // host root if it starts with a separator.
        rest = utf;
    }
    *host = FixCase(rest);
    return true;
}

// Only absolute host paths convert: "/tmp/x" gives "C:\\tmp\\x", failing when a name has no
// Shift-JIS form.
bool HostPathToWindows(const std::string& host, std::string* path) {
    if (host.empty() || host[0] != '/') return false;
    std::string s = "C:" + host;
    std::replace(s.begin(), s.end(), '/', '\\');
    return Utf8ToSjis(s, path);
}

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                          DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    // When PlatformCallFails answers true for this call name, the call fails with access denied
    // before touching anything.
    if (PlatformCallFails("CreateFileA")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    std::string host;
    if (!HostPathOf(lpFileName, &host)) return INVALID_HANDLE_VALUE;
    bool wantRead = (dwDesiredAccess & GENERIC_READ) != 0;
    bool wantWrite = (dwDesiredAccess & GENERIC_WRITE) != 0;
    // The last component is not followed when it is a link.
    const bool noLink = (dwFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
    // Without this flag a directory is refused after opening.
    const bool folderToo = (dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) != 0;
    int flags = O_CLOEXEC | (noLink ? O_NOFOLLOW : 0);
    // Asking for neither read nor write opens read-only.
    flags |= wantWrite ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY;
    // OPEN_ALWAYS adds O_CREAT without O_EXCL, so an existing file opens as it is;
    // TRUNCATE_EXISTING never creates.
    switch (dwCreationDisposition) {
    case CREATE_NEW:
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        flags |= O_TRUNC;
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Creating or truncating without GENERIC_WRITE is refused before any file is touched.
    if ((flags & (O_CREAT | O_TRUNC)) && !wantWrite) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // A read-only fault refuses writers only; readers of the same folder pass.
    if (wantWrite && FolderIsReadOnly(host)) return INVALID_HANDLE_VALUE;
    const KillPoint kill = KillPointOf("CreateFileA");
    kill.At(TestCut::kBefore);
    // What is no file is not even opened: opening a FIFO waits for its other end or wakes it, and
    // opening a device may act on the device. CREATE_NEW opens nothing that is there.
    struct stat st;
    // A path that cannot be stat'ed goes on to open, which reports its error; a link followed to a
    // FIFO is refused here too unless noLink is set.
    if (!(flags & O_EXCL) && fstatat(AT_FDCWD, host.c_str(), &st, noLink ? AT_SYMLINK_NOFOLLOW : 0) == 0 &&
        IsNoFile(st)) {
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return INVALID_HANDLE_VALUE;
    }
    // Without waiting all the same, should one take the path's place meanwhile (O_TRUNC leaves all
    // but regular files alone): it is refused once open.
    int fd = open(host.c_str(), flags | O_NONBLOCK | O_NOCTTY, 0666);
    // Any open that may create drops the cached listings, even one that failed.
    if (flags & O_CREAT) ForgetDirectoryListings();
    if (fd < 0) {
        // With O_NOFOLLOW a link at the end of the path fails as a loop does: it is not followed.
        // ENXIO: a FIFO with no reader, opened for writing, or a socket.
        SetLastError(errno == EEXIST                                ? kErrorFileExists
                     : (errno == ELOOP && noLink) || errno == ENXIO ? ERROR_CANT_ACCESS_FILE
                                                                    : ErrnoToError(errno));
        return INVALID_HANDLE_VALUE;
    }
    // fstat checks what was actually opened, whatever stood at the path when fstatat looked.
    const bool known = fstat(fd, &st) == 0;
    // A directory opened without FILE_FLAG_BACKUP_SEMANTICS answers access denied; something that
    // is no file answers cannot access.
    if (!known || IsNoFile(st) || (S_ISDIR(st.st_mode) && !folderToo)) {
        const bool noFile = known && IsNoFile(st);
        close(fd);
        SetLastError(noFile ? ERROR_CANT_ACCESS_FILE : ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // What is kept open reads and writes waiting as a file does: a file system may answer a
    // non-blocking read or write of a regular file "try again" (network and user-space ones get the
    // flag with every request). F_SETFL takes the status flags alone, so `flags` clears O_NONBLOCK.
    if (fcntl(fd, F_SETFL, flags) != 0) {
        const int error = errno;
        close(fd);
        SetLastError(ErrnoToError(error));
        return INVALID_HANDLE_VALUE;
    }
    auto file = std::make_shared<FileObject>();
    file->fd = fd;
    file->path = host;
    file->folder = S_ISDIR(st.st_mode);
    HANDLE h = RegisterKernelObject(file);
    if (!h) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    // Midway and after act alike here: both come once the handle exists.
    kill.At(TestCut::kMidway);
    kill.At(TestCut::kAfter);
    SetLastError(ERROR_SUCCESS);
    return h;
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped) {
    // Zeroed first so every failure below reports how many bytes arrived before it.
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    auto file = FileFromHandle(hFile);
    if (!file) return FALSE;
    if (PlatformCallFails("ReadFile")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    char* dst = static_cast<char*>(lpBuffer);
    // With an OVERLAPPED record the read goes to its 64-bit offset by pread and leaves the
    // descriptor's position alone; without one, read advances the position. The call always
    // completes before returning.
    off_t offset =
        lpOverlapped ? (off_t)(((uint64_t)lpOverlapped->OffsetHigh << 32) | lpOverlapped->Offset) : 0;
    // A test cap looks to the caller like an ordinary short read.
    nNumberOfBytesToRead = ReadLimit(nNumberOfBytesToRead);
    DWORD done = 0;
    // Repeats until the count is met or end of file, so fewer bytes than asked means end of file
    // or a test cap; EINTR restarts the step.
    while (done < nNumberOfBytesToRead) {
        ssize_t n = lpOverlapped ? pread(file->fd, dst + done, nNumberOfBytesToRead - done, offset + done)
                                 : read(file->fd, dst + done, nNumberOfBytesToRead - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
            return FailWithErrno();
        }
        // End of file ends the loop with TRUE and the bytes read so far.
        if (n == 0) break;
        done += (DWORD)n;
    }
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
    return TRUE;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    auto file = FileFromHandle(hFile);
    if (!file) return FALSE;
    if (PlatformCallFails("WriteFile")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Writes of zero bytes pass even in a disk-full folder.
    if (nNumberOfBytesToWrite > 0 && FolderFaultOf(file->path) == TestFolderFault::kDiskFull) {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    const KillPoint kill = KillPointOf("WriteFile");
    kill.At(TestCut::kBefore);
    const char* src = static_cast<const char*>(lpBuffer);
    off_t offset =
        lpOverlapped ? (off_t)(((uint64_t)lpOverlapped->OffsetHigh << 32) | lpOverlapped->Offset) : 0;
    DWORD done = 0;
    // With a midway cut, half the bytes, rounded down, are written and then the process ends: 10
    // bytes write 5. Otherwise killAt is DWORD(-1) and never reached.
    DWORD killAt = kill.armed && kill.cut == TestCut::kMidway ? nNumberOfBytesToWrite / 2 : DWORD(-1);
    while (done < nNumberOfBytesToWrite) {
        // With a single byte, killAt is 0, so the kill comes before anything is written.
        if (done >= killAt) raise(SIGKILL);
        // Chunks stop at killAt, so no byte past the half reaches the file.
        const DWORD chunk = killAt < nNumberOfBytesToWrite ? killAt - done : nNumberOfBytesToWrite - done;
        ssize_t n = lpOverlapped ? pwrite(file->fd, src + done, chunk, offset + done)
                                 : write(file->fd, src + done, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
            return FailWithErrno();
        }
        done += (DWORD)n;
    }
    // Reached with an armed midway cut only when there was nothing to write, as the loop ends the
    // process otherwise.
    if (killAt != DWORD(-1)) raise(SIGKILL);
    kill.At(TestCut::kAfter);
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
    return TRUE;
}

BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                             DWORD dwMoveMethod) {
    auto file = FileFromHandle(hFile);
    if (!file) return FALSE;
    int whence;
    switch (dwMoveMethod) {
    case FILE_BEGIN:
        whence = SEEK_SET;
        break;
    case FILE_CURRENT:
        whence = SEEK_CUR;
        break;
    case FILE_END:
        whence = SEEK_END;
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // FILE_CURRENT and FILE_END take negative distances as long as the result is not before the
    // start.
    off_t pos = lseek(file->fd, (off_t)liDistanceToMove.QuadPart, whence);
    if (pos < 0) {
        // A result before the start gives EINVAL, answered as a negative seek.
        SetLastError(errno == EINVAL ? kErrorNegativeSeek : ErrnoToError(errno));
        return FALSE;
    }
    if (lpNewFilePointer) lpNewFilePointer->QuadPart = pos;
    return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                            DWORD dwMoveMethod) {
    LARGE_INTEGER distance, result;
    // With a high part the two 32-bit halves form one signed 64-bit distance; without, the LONG is
    // sign-extended, so -1 moves back one byte.
    if (lpDistanceToMoveHigh)
        distance.QuadPart =
            (LONGLONG)(((uint64_t)(uint32_t)*lpDistanceToMoveHigh << 32) | (uint32_t)lDistanceToMove);
    else
        distance.QuadPart = lDistanceToMove;
    // INVALID_SET_FILE_POINTER can also be a real low part, so success sets ERROR_SUCCESS for
    // callers to tell the two apart.
    if (!SetFilePointerEx(hFile, distance, &result, dwMoveMethod)) return INVALID_SET_FILE_POINTER;
    if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = (LONG)(result.QuadPart >> 32);
    SetLastError(ERROR_SUCCESS);
    // The low 32 bits of the new position; the high bits go out through lpDistanceToMoveHigh when
    // it is given.
    return (DWORD)result.QuadPart;
}

BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
    auto file = FileFromHandle(hFile);
    if (!file) return FALSE;
    struct stat st;
    if (fstat(file->fd, &st) != 0) return FailWithErrno();
    if (lpFileSize) lpFileSize->QuadPart = st.st_size;
    return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(hFile, &size)) return INVALID_FILE_SIZE;
    if (lpFileSizeHigh) *lpFileSizeHigh = (DWORD)((uint64_t)size.QuadPart >> 32);
    // ERROR_SUCCESS lets callers tell a size whose low part equals INVALID_FILE_SIZE from a
    // failure.
    SetLastError(ERROR_SUCCESS);
    return (DWORD)size.QuadPart;
}

BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
    auto file = FileFromHandle(hFile);
    if (!file) return FALSE;
    if (PlatformCallFails("FlushFileBuffers")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const KillPoint kill = KillPointOf("FlushFileBuffers");
    kill.At(TestCut::kBefore);
    // Syncs this descriptor's file only; RecordSync then logs it only while recording is on.
    if (fsync(file->fd) != 0) return FailWithErrno();
    RecordSync("flush " + file->path);
    kill.At(TestCut::kMidway);
    kill.At(TestCut::kAfter);
    return TRUE;
}

BOOL WINAPI GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                        LPFILETIME lpLastWriteTime) {
    auto file = FileFromHandle(hFile);
    if (!file) return FALSE;
    // AT_EMPTY_PATH with "" makes statx describe the descriptor itself; the times are zero when
    // statx fails, and the call still succeeds.
    FileTimes t = TimesOf(file->fd, "", AT_EMPTY_PATH);
    if (lpCreationTime) *lpCreationTime = t.creation;
    if (lpLastAccessTime) *lpLastAccessTime = t.access;
    if (lpLastWriteTime) *lpLastWriteTime = t.write;
    return TRUE;
}

namespace {
// The lock record of a byte range: offset from the OVERLAPPED record, a length too great for the
// file system reaching to the end of any file.
bool LockRange(DWORD low, DWORD high, const OVERLAPPED* overlapped, short type, struct flock* range) {
    if (!overlapped) return false;
    // The start comes from the OVERLAPPED record; a length reaching past what off_t can hold from
    // there becomes l_len 0, which locks to the end of any file. Example: start 100 with length
    // 0xFFFFFFFFFFFFFFFF gives 0.
    const uint64_t start = ((uint64_t)overlapped->OffsetHigh << 32) | overlapped->Offset;
    const uint64_t length = ((uint64_t)high << 32) | low;
    // A start above INT64_MAX cannot be an off_t.
    if (start > (uint64_t)INT64_MAX) return false;
    std::memset(range, 0, sizeof *range);
    range->l_type = type;
    range->l_whence = SEEK_SET;
    range->l_start = (off_t)start;
    range->l_len = length > (uint64_t)INT64_MAX - start ? 0 : (off_t)length;
    return true;
}
} // namespace

BOOL WINAPI LockFileEx(HANDLE hFile, DWORD dwFlags, DWORD, DWORD nNumberOfBytesToLockLow,
                       DWORD nNumberOfBytesToLockHigh, LPOVERLAPPED lpOverlapped) {
    auto file = FileFromHandle(hFile);
    if (!file) return FALSE;
    if (PlatformCallFails("LockFileEx")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    struct flock range;
    const short type = (dwFlags & LOCKFILE_EXCLUSIVE_LOCK) ? F_WRLCK : F_RDLCK;
    if (!LockRange(nNumberOfBytesToLockLow, nNumberOfBytesToLockHigh, lpOverlapped, type, &range)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A folder handle ignores the range: the lock covers the whole folder.
    if (file->folder) {
        // A whole-folder lock: flock needs no write access (fcntl's write locks would).
        int operation = (dwFlags & LOCKFILE_EXCLUSIVE_LOCK) ? LOCK_EX : LOCK_SH;
        if (dwFlags & LOCKFILE_FAIL_IMMEDIATELY) operation |= LOCK_NB;
        while (flock(file->fd, operation) != 0) {
            if (errno == EINTR) continue;
            if (errno == EWOULDBLOCK) {
                SetLastError(ERROR_LOCK_VIOLATION);
                return FALSE;
            }
            return FailWithErrno();
        }
        return TRUE;
    }
    // A zero-length range succeeds and locks nothing, since l_len 0 would mean up to the end of
    // the file.
    if (nNumberOfBytesToLockLow == 0 && nNumberOfBytesToLockHigh == 0) return TRUE; // nothing to lock
    // OFD locks belong to the open descriptor, not the process, so two handles in one process
    // conflict, and closing another descriptor of the same file leaves these locks alone.
    const int command = (dwFlags & LOCKFILE_FAIL_IMMEDIATELY) ? F_OFD_SETLK : F_OFD_SETLKW;
    while (fcntl(file->fd, command, &range) != 0) {
        if (errno == EINTR) continue;
        // A conflict gives EAGAIN or EACCES depending on the system; both answer lock violation.
        if (errno == EAGAIN || errno == EACCES) {
            SetLastError(ERROR_LOCK_VIOLATION);
            return FALSE;
        }
        // EBADF comes from a lock type the descriptor's access mode does not allow, such as an
        // exclusive lock on a read-only handle.
        if (errno == EBADF) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        return FailWithErrno();
    }
    return TRUE;
}

BOOL WINAPI UnlockFileEx(HANDLE hFile, DWORD, DWORD nNumberOfBytesToUnlockLow,
                         DWORD nNumberOfBytesToUnlockHigh, LPOVERLAPPED lpOverlapped) {
    auto file = FileFromHandle(hFile);
    if (!file) return FALSE;
    struct flock range;
    // The range is checked even for a folder, so a null OVERLAPPED fails there too.
    if (!LockRange(nNumberOfBytesToUnlockLow, nNumberOfBytesToUnlockHigh, lpOverlapped, F_UNLCK, &range)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A folder handle drops its flock whatever the range.
    if (file->folder) return flock(file->fd, LOCK_UN) == 0 ? TRUE : FailWithErrno();
    // A zero-length range unlocks nothing, as no zero-length lock was taken.
    if (nNumberOfBytesToUnlockLow == 0 && nNumberOfBytesToUnlockHigh == 0) return TRUE;
    if (fcntl(file->fd, F_OFD_SETLK, &range) != 0) return FailWithErrno();
    return TRUE;
}

BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
    if (PlatformCallFails("DeleteFileA")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::string host;
    if (!HostPathOf(lpFileName, &host)) return FALSE;
    struct stat st;
    // lstat, so a directory is refused but a link to one is removed as a link.
    if (lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (FolderIsReadOnly(host)) return FALSE;
    const KillPoint kill = KillPointOf("DeleteFileA");
    kill.At(TestCut::kBefore);
    const int removed = unlink(host.c_str());
    // Dropped even when unlink failed.
    ForgetDirectoryListings();
    if (removed != 0) return FailWithErrno();
    kill.At(TestCut::kMidway);
    kill.At(TestCut::kAfter);
    return TRUE;
}

BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
    if (PlatformCallFails("MoveFileExA")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::string from, to;
    if (!HostPathOf(lpExistingFileName, &from) || !HostPathOf(lpNewFileName, &to)) return FALSE;
    struct stat st;
    // The source must exist, a link counting as itself, before any fault or kill check runs.
    if (lstat(from.c_str(), &st) != 0) return FailWithErrno();
    if (FolderIsReadOnly(from) || FolderIsReadOnly(to)) return FALSE;
    const KillPoint kill = KillPointOf("MoveFileExA");
    kill.At(TestCut::kBefore);
    ForgetDirectoryListings(); // whether or not the move succeeds, as it may have
    if (!(dwFlags & MOVEFILE_REPLACE_EXISTING)) {
        // RENAME_NOREPLACE checks and renames in one step, so a file that appears at the target in
        // between is not overwritten.
        if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST) {
                SetLastError(kErrorAlreadyExists);
                return FALSE;
            }
            return FailWithErrno();
        }
    } else {
        struct stat dst;
        // A directory at the target is refused with access denied, even with
        // MOVEFILE_REPLACE_EXISTING.
        if (lstat(to.c_str(), &dst) == 0 && S_ISDIR(dst.st_mode)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (rename(from.c_str(), to.c_str()) != 0) return FailWithErrno();
    }
    // Logged whether or not write-through was asked for.
    RecordSync("move " + from + " " + to);
    if (dwFlags & MOVEFILE_WRITE_THROUGH) {
        // The new name is on the disk once the folder holding it is synced.
        const size_t slash = to.find_last_of('/');
        // The folder keeps its trailing slash: "a/b/c" gives "a/b/", a bare name gives ".".
        const std::string dir = slash == std::string::npos ? std::string(".") : to.substr(0, slash + 1);
        int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            // A folder that cannot be opened or synced still leaves the move reported as done.
            if (fsync(fd) == 0) RecordSync("folder " + dir);
            close(fd);
        }
    }
    kill.At(TestCut::kMidway);
    kill.At(TestCut::kAfter);
    return TRUE;
}

BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    if (PlatformCallFails("CreateDirectoryA")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::string host;
    if (!HostPathOf(lpPathName, &host)) return FALSE;
    // The 0777 mode is narrowed by the process umask.
    const int made = mkdir(host.c_str(), 0777);
    ForgetDirectoryListings();
    if (made != 0) return FailWithErrno();
    return TRUE;
}

BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName) {
    std::string host;
    if (!HostPathOf(lpPathName, &host)) return FALSE;
    // A folder that is not empty fails with ENOTEMPTY, which ErrnoToError answers as
    // ERROR_INVALID_PARAMETER.
    const int removed = rmdir(host.c_str());
    ForgetDirectoryListings();
    if (removed != 0) return FailWithErrno();
    return TRUE;
}

DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
    char cwd[4096];
    std::string path;
    if (!getcwd(cwd, sizeof cwd) || !HostPathToWindows(cwd, &path)) {
        SetLastError(kErrorPathNotFound);
        return 0;
    }
    return AnswerString(path, nBufferLength, lpBuffer);
}

BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName) {
    if (PlatformCallFails("SetCurrentDirectoryA")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::string host;
    if (!HostPathOf(lpPathName, &host)) return FALSE;
    // Every chdir failure answers path-not-found.
    if (chdir(host.c_str()) != 0) {
        SetLastError(kErrorPathNotFound);
        return FALSE;
    }
    return TRUE;
}

// Works on text alone: beyond reading the working directory nothing on disk is looked at, so
// missing files still get a full name.
DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart) {
    if (lpFilePart) *lpFilePart = nullptr;
    if (!lpFileName || !*lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char cwdHost[4096];
    std::string cwd;
    if (!getcwd(cwdHost, sizeof cwdHost) || !HostPathToWindows(cwdHost, &cwd)) {
        SetLastError(kErrorPathNotFound);
        return 0;
    }
    std::string in = lpFileName;
    std::string root; // "C:" or "\\server"
    std::string walk; // the part whose components are normalised
    // "C:\\x" is absolute; "C:x" is relative to the working directory when the drive matches the
    // working directory's drive, else to that drive's root: "d:x" gives "D:\\x".
    if (in.size() >= 2 && in[1] == ':') {
        root = in.substr(0, 2);
        // The drive letter is upper-cased.
        root[0] = (char)(root[0] >= 'a' && root[0] <= 'z' ? root[0] - 32 : root[0]);
        if (in.size() > 2 && IsSeparator(in[2]))
            walk = in.substr(2);
        else if ((root[0] | 0x20) == (cwd[0] | 0x20))
            walk = cwd.substr(2) + "\\" + in.substr(2);
        else
            walk = "\\" + in.substr(2);
    } else if (in.size() >= 2 && IsSeparator(in[0]) && IsSeparator(in[1])) {
        // "\\\\server\\share\\x" gives root "\\" and walk "\\server\\share\\x", so the answer
        // keeps its leading double separator.
        root = "\\";
        walk = in.substr(1);
    } else if (IsSeparator(in[0])) {
        root = cwd.substr(0, 2);
        walk = in;
    } else {
        // Relative: with the working directory "C:\\g", "a\\..\\b" walks "\\g\\a\\..\\b" and
        // answers "C:\\g\\b".
        root = cwd.substr(0, 2);
        walk = cwd.substr(2) + "\\" + in;
    }
    // Split into components, Shift-JIS aware, and apply "." and "..".
    std::vector<std::string> parts;
    std::string comp;
    bool trailingSeparator = false;
    auto flush = [&] {
        if (comp == "..") {
            // ".." at the root stays at the root.
            if (!parts.empty()) parts.pop_back();
        } else if (!comp.empty() && comp != ".") {
            parts.push_back(comp);
        }
        comp.clear();
    };
    for (size_t i = 0; i < walk.size(); ++i) {
        unsigned char c = walk[i];
        // The trail byte joins the component even when it is 0x5C.
        if (IsCp932LeadByte(c) && i + 1 < walk.size()) {
            comp += walk[i];
            comp += walk[++i];
            trailingSeparator = false;
        } else if (IsSeparator(c)) {
            flush();
            trailingSeparator = true;
        } else {
            comp += (char)c;
            trailingSeparator = false;
        }
    }
    flush();
    std::string out = root;
    for (auto& p : parts)
        out += "\\" + p;
    // A root alone, or a name ending in a separator, ends with "\\": "C:\\a\\" stays so, and a
    // walk that collapses to nothing answers "C:\\".
    if (parts.empty() || trailingSeparator) out += "\\";
    DWORD n = AnswerString(out, nBufferLength, lpBuffer);
    // The file part points into the caller's buffer at the last component, and only when the copy
    // succeeded.
    if (n == out.size() && lpFilePart && !parts.empty() && !trailingSeparator)
        *lpFilePart = lpBuffer + out.size() - parts.back().size();
    return n;
}

DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
    std::string host;
    if (!HostPathOf(lpFileName, &host)) return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    // stat follows links, so a dangling link answers not found.
    if (stat(host.c_str(), &st) != 0) {
        FailWithErrno();
        return INVALID_FILE_ATTRIBUTES;
    }
    if (IsNoFile(st)) {
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return INVALID_FILE_ATTRIBUTES;
    }
    // Only the directory and normal attributes are reported; read-only, hidden and the rest never
    // are.
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    return FILE_ATTRIBUTE_NORMAL;
}

HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
    if (!lpFileName || !lpFindFileData || PlatformCallFails("FindFirstFileA")) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Split at the last separator (or the drive colon).
    std::string in = lpFileName;
    size_t split = std::string::npos;
    // Example: "C:\\d\\*.dat" splits at the last separator into "C:\\d\\" and "*.dat"; "C:*"
    // splits at the colon.
    for (size_t i = 0; i < in.size(); ++i) {
        unsigned char c = in[i];
        if (IsCp932LeadByte(c) && i + 1 < in.size())
            ++i;
        else if (IsSeparator(c) || (c == ':' && i == 1))
            split = i;
    }
    std::string dirPart = split == std::string::npos ? "" : in.substr(0, split + 1);
    std::string pattern = split == std::string::npos ? in : in.substr(split + 1);
    if (pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // "*.*" becomes "*" so names without a dot match as well.
    if (pattern == "*.*") pattern = "*";
    std::string hostDir = ".";
    // The folder part keeps its separator or colon; "C:" alone maps to ".".
    if (!dirPart.empty() && !HostPathOf(dirPart.c_str(), &hostDir)) return INVALID_HANDLE_VALUE;
    DIR* d = opendir(hostDir.c_str());
    if (!d) {
        SetLastError(kErrorPathNotFound);
        return INVALID_HANDLE_VALUE;
    }
    char real[4096];
    // At the host root "." and ".." are left out, as a drive root lists neither.
    bool isRoot = realpath(hostDir.c_str(), real) && strcmp(real, "/") == 0;
    auto find = std::make_shared<FindObject>();
    while (dirent* e = readdir(d)) {
        bool dotEntry = strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0;
        if (dotEntry && isRoot) continue;
        std::string name;
        // Names with no Shift-JIS form, or too long for cFileName, are skipped and never listed.
        if (!Utf8ToSjis(e->d_name, &name) || name.size() >= MAX_PATH) continue;
        // The pattern is matched against the Shift-JIS name, not the host name.
        if (!WildcardMatch(pattern.c_str(), name.c_str())) continue;
        WIN32_FIND_DATAA data;
        memset(&data, 0, sizeof data);
        struct stat st;
        int fdDir = dirfd(d);
        // Links are followed first; a dangling one is described as itself, and an entry neither
        // call can stat is skipped.
        if (fstatat(fdDir, e->d_name, &st, 0) != 0 &&
            fstatat(fdDir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        data.dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
        // Directories report size 0.
        uint64_t size = S_ISDIR(st.st_mode) ? 0 : (uint64_t)st.st_size;
        data.nFileSizeHigh = (DWORD)(size >> 32);
        data.nFileSizeLow = (DWORD)size;
        FileTimes t = TimesOf(fdDir, e->d_name, 0);
        data.ftCreationTime = t.creation;
        data.ftLastAccessTime = t.access;
        data.ftLastWriteTime = t.write;
        // The size check above leaves room for the terminator in cFileName.
        memcpy(data.cFileName, name.c_str(), name.size() + 1);
        find->entries.push_back(data);
    }
    closedir(d);
    // No match answers file not found, also for an empty folder at the root.
    if (find->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // "." and ".." first, then by name: a stable order whatever the directory order.
    std::sort(
        find->entries.begin(), find->entries.end(), [](const WIN32_FIND_DATAA& a, const WIN32_FIND_DATAA& b) {
            auto rank = [](const char* n) { return strcmp(n, ".") == 0 ? 0 : strcmp(n, "..") == 0 ? 1 : 2; };
            int ra = rank(a.cFileName), rb = rank(b.cFileName);
            if (ra != rb) return ra < rb;
            return strcmp(a.cFileName, b.cFileName) < 0;
        });
    *lpFindFileData = find->entries[0];
    // The first entry is answered here, so FindNextFileA starts at the second.
    find->next = 1;
    HANDLE h = RegisterKernelObject(find);
    if (!h) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
    auto find = LookupKernelObject<FindObject>(hFindFile);
    if (!find || !lpFindFileData) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Calls past the end keep failing with no more files.
    if (find->next >= find->entries.size()) {
        SetLastError(kErrorNoMoreFiles);
        return FALSE;
    }
    *lpFindFileData = find->entries[find->next++];
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
    // Only a find handle is closed here; a file handle is refused.
    if (!LookupKernelObject<FindObject>(hFindFile)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(hFindFile);
}

DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
    if (PlatformCallFails("GetTempPathA")) {
        SetLastError(kErrorPathNotFound);
        return 0;
    }
    std::string hostDir = "/tmp";
    const char* env = getenv("TMPDIR");
    struct stat st;
    // TMPDIR counts only when absolute and an existing folder; otherwise "/tmp".
    if (env && env[0] == '/' && stat(env, &st) == 0 && S_ISDIR(st.st_mode)) hostDir = env;
    // Trailing slashes are trimmed but "/" itself is kept, answering "C:\\".
    while (hostDir.size() > 1 && hostDir.back() == '/')
        hostDir.pop_back();
    std::string path;
    if (!HostPathToWindows(hostDir, &path)) {
        SetLastError(kErrorPathNotFound);
        return 0;
    }
    // Exactly one trailing backslash is ensured.
    if (!EndsWithSeparatorCp932(path)) path += "\\";
    return AnswerString(path, nBufferLength, lpBuffer);
}

UINT WINAPI GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName) {
    if (!lpPathName || !lpTempFileName || PlatformCallFails("GetTempFileNameA")) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string base = lpPathName;
    // An empty path stays empty, so the name is relative to the working directory.
    if (!base.empty() && !EndsWithSeparatorCp932(base)) base += "\\";
    std::string prefix;
    if (lpPrefixString) {
        // Up to three characters of the prefix.
        for (size_t i = 0, chars = 0; lpPrefixString[i] && chars < 3; ++chars) {
            size_t len = IsCp932LeadByte((unsigned char)lpPrefixString[i]) && lpPrefixString[i + 1] ? 2 : 1;
            prefix.append(lpPrefixString + i, len);
            i += len;
        }
    }
    auto nameFor = [&](UINT n) {
        char hex[16];
        // The low 16 bits in upper-case hex without padding: 0x1A2B3 gives "A2B3", so base
        // "C:\\t\\" with prefix "abc" gives "C:\\t\\abcA2B3.TMP".
        snprintf(hex, sizeof hex, "%X", n & 0xFFFF);
        return base + prefix + hex + ".TMP";
    };
    // With a number given, only the name is built: no file is created and the folder is not
    // checked.
    if (uUnique != 0) {
        std::string name = nameFor(uUnique);
        if (name.size() >= MAX_PATH) {
            SetLastError(kErrorInsufficientBuffer);
            return 0;
        }
        memcpy(lpTempFileName, name.c_str(), name.size() + 1);
        return uUnique & 0xFFFF;
    }
    std::string hostDir;
    struct stat st;
    // An empty base checks "."; a path that is missing or no folder fails.
    if (!HostPathOf(base.empty() ? "." : base.c_str(), &hostDir) || stat(hostDir.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
        SetLastError(kErrorPathNotFound);
        return 0;
    }
    static std::mutex counterMutex;
    static UINT counter = 0;
    UINT start;
    {
        std::lock_guard<std::mutex> lock(counterMutex);
        // Seeded once from the time and process id, then shared by all calls and threads.
        if (counter == 0) counter = (UINT)(time(nullptr) ^ getpid());
        start = counter++;
    }
    // Tries each 16-bit number at most once from `start`, skipping 0.
    for (UINT i = 0; i < 0x10000; ++i) {
        UINT n = (start + i) & 0xFFFF;
        if (n == 0) continue;
        std::string name = nameFor(n);
        if (name.size() >= MAX_PATH) {
            SetLastError(kErrorInsufficientBuffer);
            return 0;
        }
        std::string host;
        if (!WindowsPathToHost(name.c_str(), &host)) break;
        // O_EXCL creates in one step, so a name taken meanwhile gives EEXIST and the next number
        // is tried; the empty file is left for the caller.
        int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        ForgetDirectoryListings();
        if (fd >= 0) {
            close(fd);
            memcpy(lpTempFileName, name.c_str(), name.size() + 1);
            return n;
        }
        // Any failure other than an existing name ends the search.
        if (errno != EEXIST) {
            FailWithErrno();
            return 0;
        }
    }
    // Every number is taken.
    SetLastError(kErrorFileExists);
    return 0;
}

void TestRecordFileSyncs(BOOL on) {
    FileTestState& s = FileTestControls();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Turning recording on or off both clear the log.
    s.recordSyncs = on != FALSE;
    s.syncs.clear();
}

std::vector<std::string> TestTakeFileSyncs() {
    FileTestState& s = FileTestControls();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Hands back the log and leaves it empty.
    return std::exchange(s.syncs, {});
}

void TestShortenReads(DWORD maxBytes, int times) {
    FileTestState& s = FileTestControls();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.shortReadBytes = maxBytes;
    s.shortReads = times;
}

void TestSetFolderFault(const char* folder, TestFolderFault fault) {
    char real[PATH_MAX];
    // A folder that cannot be resolved clears the fault; only one folder carries a fault at a
    // time.
    const bool known = folder && realpath(folder, real);
    FileTestState& s = FileTestControls();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.fault = known ? fault : TestFolderFault::kNone;
    s.faultFolder = known ? real : "";
}

void TestKillAtFileCall(const char* callName, int skip, TestCut cut) {
    FileTestState& s = FileTestControls();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A null call name disarms the kill.
    s.killCall = callName ? callName : "";
    s.killSkip = skip;
    s.killCut = cut;
}

// Returns all four controls to their off states.
void TestResetFileControls() {
    TestRecordFileSyncs(FALSE);
    TestShortenReads(0, 0);
    TestSetFolderFault(nullptr, TestFolderFault::kNone);
    TestKillAtFileCall(nullptr, 0, TestCut::kBefore);
}
