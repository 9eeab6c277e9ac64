/*
 * Loads FFmpeg's libraries at run time with dlopen and fills one table of function pointers by
 * symbol name. Load does the work once per process under std::call_once and reports whether every
 * library opened and every listed symbol resolved. Functions returns the table, which is complete
 * only after Load returned true.
 */
#include <cstdio>
#include <mutex>

#include <dlfcn.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/ffmpeg_library.h"

namespace fflib {
namespace {

// Each name ends in the header's major version, so a library is loaded only if its major matches
// the headers compiled against.
#define QUILLORN_SONAME(lib, major) "lib" lib ".so." AV_STRINGIFY(major)
// In the order they need each other.
const char* const kSonames[kLibraryCount] = {
    QUILLORN_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
    QUILLORN_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
    QUILLORN_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR),
    QUILLORN_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
    QUILLORN_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR),
};
#undef QUILLORN_SONAME

Api g_api;
bool g_loaded = false;

bool LoadOnce() {
    void* handles[kLibraryCount] = {};
    for (int i = 0; i < kLibraryCount; ++i) {
        // Kept for the life of the process: decoders may run until it ends.
        handles[i] = dlopen(kSonames[i], RTLD_NOW | RTLD_LOCAL);
        // Loading stops at the first library that fails; handles already opened stay open.
        if (!handles[i]) {
            fprintf(stderr, "ffmpeg: %s\n", dlerror());
            return false;
        }
    }
    bool all = true;
// Resolution continues after a miss, so every missing symbol is reported.
#define QUILLORN_FFMPEG_RESOLVE(library, name)                                                               \
    g_api.name = reinterpret_cast<decltype(g_api.name)>(dlsym(handles[library], #name));                     \
    if (!g_api.name) {                                                                                       \
        fprintf(stderr, "ffmpeg: no %s in %s\n", #name, kSonames[library]);                                  \
        all = false;                                                                                         \
    }
    QUILLORN_FFMPEG_FUNCTIONS(QUILLORN_FFMPEG_RESOLVE)
#undef QUILLORN_FFMPEG_RESOLVE
    return all;
}

} // namespace

bool Load() {
    static std::once_flag once;
    std::call_once(once, [] { g_loaded = LoadOnce(); });
    return g_loaded;
}

const Api& Functions() {
    return g_api;
}

} // namespace fflib
