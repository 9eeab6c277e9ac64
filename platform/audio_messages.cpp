#include "platform/audio_messages.h"

#include <SDL.h>

#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <mutex>
#include <string>

namespace {

std::mutex g_lock;
std::string g_lastMessage; // the audio system's last message
std::string g_failure;     // what TakeSoundDeviceFailure hands out
std::string g_taken;       // the text handed out last, alive until the next take

// ALSA's error handler: every message of the library, formatted, the last one kept.
void KeepAlsaMessage(const char*, int, const char*, int, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format ? format : "", args);
    va_end(args);
    std::lock_guard<std::mutex> guard(g_lock);
    g_lastMessage = text;
}

} // namespace

void QuietAudioSystemMessages() {
    static std::once_flag once;
    std::call_once(once, [] {
        // SDL opens the same library by this name, so the handler set here is the one it meets. The
        // library stays loaded for the rest of the process.
        void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
        if (!alsa) return;
        using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
        auto setHandler = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"));
        if (setHandler) setHandler(KeepAlsaMessage);
    });
}

void NoteSoundDeviceFailure(const char* sdlError) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_failure = sdlError && *sdlError ? sdlError : "no audio device";
    if (!g_lastMessage.empty()) g_failure += " (ALSA: " + g_lastMessage + ")";
    g_lastMessage.clear();
}

const char* TakeSoundDeviceFailure() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_taken.swap(g_failure);
    g_failure.clear();
    return g_taken.c_str();
}

bool StartAudioSystem() {
    QuietAudioSystemMessages();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    static std::once_flag once;
    std::call_once(once, [] { SDL_InitSubSystem(SDL_INIT_AUDIO); });
    return true;
}
