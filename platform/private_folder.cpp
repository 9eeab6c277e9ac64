// Folders of the user's own that no one else can enter.
#include "platform/private_folder.h"
#include "platform/file_paths.h"
#include "platform/text_codec.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace private_folder {

namespace {

// A host path as the layer's callers see it: Shift-JIS, the system's own separators.
void ShownPath(const std::string& host, CHAR (&out)[MAX_PATH]) {
    std::string sjis;
    // When conversion fails, the UTF-8 bytes are shown as they are. snprintf cuts the result to
    // MAX_PATH less the terminator.
    if (!Utf8ToSjis(host, &sjis)) sjis = host;
    std::snprintf(out, sizeof out, "%s", sjis.c_str());
}

// The user's home folder: $HOME, else the password database's; empty when neither is known.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    // Only an absolute $HOME is taken. An empty or relative one falls through to the password
    // database.
    if (home && home[0] == '/') return home;
    const passwd* entry = getpwuid(geteuid());
    if (entry && entry->pw_dir && entry->pw_dir[0] == '/') return entry->pw_dir;
    return "";
}

} // namespace

void Refuse(std::vector<FOLDER_LOCK_REFUSAL>* refusals, const std::string& folder, DWORD reason,
            DWORD detail) {
    FOLDER_LOCK_REFUSAL r = {};
    ShownPath(folder, r.folder);
    r.reason = reason;
    r.detail = detail;
    refusals->push_back(r);
}

// The checks run in order, so a link is told as a link before anything else, and `st` must come
// from lstat or a no-follow open. Any group or other permission bit fails. For example, mode 0750
// gives FOLDER_LOCK_OPEN_TO_OTHERS with detail 0750.
DWORD NotPrivate(const struct stat& st, DWORD* detail) {
    *detail = 0;
    if (S_ISLNK(st.st_mode)) return FOLDER_LOCK_A_LINK;
    if (!S_ISDIR(st.st_mode)) return FOLDER_LOCK_NOT_A_FOLDER;
    if (st.st_uid != geteuid()) {
        *detail = static_cast<DWORD>(st.st_uid);
        return FOLDER_LOCK_OTHER_OWNER;
    }
    if ((st.st_mode & 077) != 0) {
        *detail = static_cast<DWORD>(st.st_mode & 07777);
        return FOLDER_LOCK_OPEN_TO_OTHERS;
    }
    return 0;
}

bool IsPrivateFolder(const std::string& path, std::vector<FOLDER_LOCK_REFUSAL>* refusals) {
    struct stat st;
    // lstat does not follow a last link, so NotPrivate can report it.
    if (lstat(path.c_str(), &st) != 0) {
        Refuse(refusals, path, FOLDER_LOCK_MISSING);
        return false;
    }
    DWORD detail = 0;
    if (const DWORD reason = NotPrivate(st, &detail)) {
        Refuse(refusals, path, reason, detail);
        return false;
    }
    return true;
}

bool MakeFolders(const std::string& path, std::vector<FOLDER_LOCK_REFUSAL>* refusals) {
    // Makes each prefix that ends before a '/', then the whole path. The search starts at 1 so the
    // root's own slash makes no empty prefix. For example, "/a/b/c" makes "/a", "/a/b" and
    // "/a/b/c". A part that exists already is accepted without checking who owns it.
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            Refuse(refusals, path, FOLDER_LOCK_NOT_MADE, ErrnoToError(errno));
            return false;
        }
        if (at == std::string::npos) return true;
    }
}

int OpenPrivateFolder(const std::string& path, bool parents, std::vector<FOLDER_LOCK_REFUSAL>* refusals) {
    if (parents) {
        if (!MakeFolders(path, refusals)) return -1;
    } else if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        Refuse(refusals, path, FOLDER_LOCK_NOT_MADE, ErrnoToError(errno));
        return -1;
    }
    // O_NOFOLLOW refuses a link in the last place; one higher up is the user's own choice of path.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link or something other than a folder is told as such; else the open's own error.
        const DWORD error = ErrnoToError(errno);
        // IsPrivateFolder notes the specific reason when there is one. Only when the path still
        // looks private is the open's error noted, so each failure leaves one refusal.
        if (IsPrivateFolder(path, refusals)) Refuse(refusals, path, FOLDER_LOCK_NOT_MADE, error);
        return -1;
    }
    struct stat st;
    DWORD detail = 0;
    // The check uses the descriptor, not the path, so what is checked is the folder that was
    // opened.
    const DWORD reason = fstat(fd, &st) != 0 ? FOLDER_LOCK_MISSING : NotPrivate(st, &detail);
    if (reason != 0) {
        Refuse(refusals, path, reason, detail);
        close(fd);
        return -1;
    }
    return fd;
}

std::string WithoutTrailingSlashes(std::string path) {
    // A lone "/" is kept.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string TemporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = WithoutTrailingSlashes((tmp && tmp[0] == '/') ? tmp : "/tmp");
    // The root becomes empty, so appending "/name" yields "/name" and not "//name".
    if (dir == "/") dir.clear();
    return dir;
}

bool StateFolder(const std::string& missing, std::string* folder,
                 std::vector<FOLDER_LOCK_REFUSAL>* refusals) {
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    // A relative XDG_STATE_HOME is noted but not fatal, and the home folder is used instead. An
    // empty one is passed over without a note.
    if (state && state[0] != '\0' && state[0] != '/') Refuse(refusals, state, FOLDER_LOCK_NOT_ABSOLUTE);
    if (state && state[0] == '/') {
        base = WithoutTrailingSlashes(state);
    } else {
        base = HomeFolder();
        if (base.empty()) {
            Refuse(refusals, missing, FOLDER_LOCK_NO_HOME);
            return false;
        }
        base = WithoutTrailingSlashes(base) + "/.local/state";
    }
    if (base == "/") base.clear();
    *folder = base;
    return true;
}

} // namespace private_folder
