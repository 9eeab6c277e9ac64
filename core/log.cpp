/*
 * Writes log text to a file and to the debugger output. CreateLogFile picks the name, fixed or
 * stamped with the local date and time, deletes and recreates a file of that name, and resets
 * indent, line state and start time. AppendLogText converts line feeds, then on each call opens
 * the file in the log folder, appends and closes it, starting each new line with the milliseconds
 * since CreateLogFile unless noTimePrefix is set, and one tab per indent level. AppendLogFormat
 * formats into a fixed buffer and adds a newline; in user-window mode text goes only to the
 * debugger.
 */
#include "core/log.h"

#include "core/byte_string.h"
#include "core/time_functions.h"
#include "core/tracked_memory.h"
#include "core/window.h"
#include "platform/win32.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

LogState g_logState = {{0}, "Log.txt", 0, 0, 0, 0, 0, 0};

namespace {
constexpr uint32_t kLocalTextMax = 255;
constexpr int kMaxIndent = 512;

void writePiece(HANDLE file, const char* data, size_t size) {
    DWORD written = 0;
    WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
}

// Debugger output of a piece that is not NUL-terminated.
void debugPiece(const char* data, size_t size) {
    // OutputDebugStringA needs NUL-terminated text, so the piece goes out in copies of at most 255
    // bytes.
    char chunk[256];
    while (size) {
        size_t n = size < sizeof chunk - 1 ? size : sizeof chunk - 1;
        std::memcpy(chunk, data, n);
        chunk[n] = 0;
        OutputDebugStringA(chunk);
        data += n;
        size -= n;
    }
}

// LF becomes CR LF until the first LF that already follows a CR; the rest is copied as it is.
size_t convertLineFeeds(const char* text, size_t len, char* out) {
    // Two-byte characters are copied as pairs so a trail byte is never read as a line feed; the
    // output is at most twice the input. Example: a, LF, b becomes a, CR, LF, b.
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
    size_t o = 0;
    size_t i = 0;
    while (i < len) {
        if (IsLeadByteInCharset(s + i, g_engineCharset) && i + 1 < len) {
            out[o++] = static_cast<char>(s[i]);
            out[o++] = static_cast<char>(s[i + 1]);
            i += 2;
            continue;
        }
        if (s[i] == 0x0A) {
            if (i > 0 && s[i - 1] == 0x0D) {
                std::memcpy(out + o, s + i, len - i);
                return o + (len - i);
            }
            out[o++] = 0x0D;
        }
        out[o++] = static_cast<char>(s[i]);
        ++i;
    }
    return o;
}
} // namespace

int CreateLogFile() {
    if (IsUserWindowMode() || g_logState.logOff) return 1;
    if (g_logState.datedName) {
        DateTimeRecord t;
        GetLocalDateTime(&t);
        std::snprintf(g_logState.name, sizeof g_logState.name, "Log%d_%d_%d_%d_%d_%d.txt", t.year, t.month,
                      t.day, t.hour, t.minute, t.second);
    } else {
        std::snprintf(g_logState.name, sizeof g_logState.name, "%s", "Log.txt");
    }
    DeleteFileA(g_logState.name);
    HANDLE file =
        CreateFileA(g_logState.name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    g_logState.indent = 0;
    g_logState.midLine = 0;
    g_logState.startTime = timeGetTime();
    return 1;
}

int AppendLogText(const char* text) {
    if (!text) return -1;
    size_t len = std::strlen(text);
    // A converted text is at most twice as long; refuse texts whose buffer could not be sized.
    if (len > 0x3FFFFFFFu) return -1;
    char local[kLocalTextMax * 2 + 1];
    char* work = local;
    // Texts up to 255 bytes convert into the stack buffer, sized for the doubled length; longer
    // ones get a tracked buffer freed at the end.
    if (len > kLocalTextMax) {
        work = static_cast<char*>(TRACKED_ALLOC(static_cast<uint32_t>(len * 2 + 1)));
        if (!work) return -1;
    }
    size_t outLen = convertLineFeeds(text, len, work);
    work[outLen] = 0;

    if (IsUserWindowMode()) {
        OutputDebugStringA(work);
    } else if (!g_logState.logOff && g_logState.folder[0]) {
        char path[sizeof g_logState.folder + sizeof g_logState.name + 2];
        size_t folderLen = std::strlen(g_logState.folder);
        bool slash = folderLen > 0 && g_logState.folder[folderLen - 1] == '\\';
        std::snprintf(path, sizeof path, "%s%s%s", g_logState.folder, slash ? "" : "\\", g_logState.name);
        HANDLE file =
            CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            SetFilePointer(file, 0, nullptr, FILE_END);
            // Time prefix and indent tabs are written only at the start of a line; midLine records
            // whether the last write ended without a newline. Example: writing abc, then def and a
            // newline, gives one line with one prefix.
            if (!g_logState.midLine) {
                if (!g_logState.noTimePrefix) {
                    char prefix[16];
                    int n = std::snprintf(prefix, sizeof prefix,
                                          "%d:", static_cast<int32_t>(timeGetTime() - g_logState.startTime));
                    writePiece(file, prefix, static_cast<size_t>(n));
                    OutputDebugStringA(prefix);
                }
                if (g_logState.indent > 0) {
                    char tabs[kMaxIndent + 1];
                    // Indent is capped at 512 tabs to fit the stack buffer.
                    int n = g_logState.indent < kMaxIndent ? g_logState.indent : kMaxIndent;
                    std::memset(tabs, '\t', static_cast<size_t>(n));
                    tabs[n] = 0;
                    writePiece(file, tabs, static_cast<size_t>(n));
                    OutputDebugStringA(tabs);
                }
            }
            writePiece(file, work, outLen);
            debugPiece(work, outLen);
            g_logState.midLine = (outLen > 0 && work[outLen - 1] == '\n') ? 0 : 1;
            CloseHandle(file);
        }
    }
    if (work != local) FreeTrackedMemory(work);
    return -1;
}

int AppendLogFormat(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // One byte less is passed so the added newline and NUL fit, provided the returned count stays
    // within that bound.
    int n = FormatTextBounded(buffer, sizeof buffer - 1, format, args);
    va_end(args);
    buffer[n] = '\n';
    buffer[n + 1] = 0;
    return AppendLogText(buffer);
}

int IncreaseLogIndent() {
    ++g_logState.indent;
    return 0;
}

int DecreaseLogIndent() {
    // Indent never drops below 0, so unmatched decreases do nothing.
    if (g_logState.indent > 0) --g_logState.indent;
    return 0;
}

void SetLogFolder(const char* folder) {
    CopyStringLimited(g_logState.folder, folder ? folder : "", sizeof g_logState.folder - 1);
}

const char* GetLogFolder() {
    return g_logState.folder;
}
