#include "platform/audio_messages.h"

#include <SDL.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::mutex g_lock;
std::string g_lastMessage; // the audio system's last message
std::string g_failure;     // what TakeSoundDeviceFailure hands out
std::string g_taken;       // the text handed out last, alive until the next take
int g_pulseLog = -1;       // PulseAudio's log file (in memory), when it was sent there
off_t g_pulseRead = 0;     // how far that log has been read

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

// Whether SDL may try PulseAudio: SDL_AUDIODRIVER unset, or naming it.
bool MayUsePulseAudio() {
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    return !driver || !*driver || std::strstr(driver, "pulse");
}

// PulseAudio's client library writes its errors (a home folder it cannot use or find, among them)
// straight to the terminal; its log goes to a file in memory instead, read when a device fails.
void SendPulseAudioLogToMemory() {
    if (!MayUsePulseAudio()) return;
    // SDL opens the same library by this name, so the log target set here is the one it meets.
    void* pulse = dlopen("libpulse.so.0", RTLD_NOW | RTLD_NODELETE);
    if (!pulse) return;
    auto parse = reinterpret_cast<void* (*)(const char*)>(dlsym(pulse, "pa_log_parse_target"));
    auto set = reinterpret_cast<int (*)(void*)>(dlsym(pulse, "pa_log_set_target"));
    auto release = reinterpret_cast<void (*)(void*)>(dlsym(pulse, "pa_log_target_free"));
    if (!parse || !set || !release) return;
    const int fd = memfd_create("pulseaudio-log", MFD_CLOEXEC);
    if (fd < 0) return;
    const std::string target = "file:/proc/self/fd/" + std::to_string(fd);
    void* t = parse(target.c_str());
    if (t && set(t) == 0) {
        g_pulseLog = fd;
    } else {
        close(fd);
    }
    if (t) release(t);
}

// PulseAudio's last message since the previous read, empty when none.
std::string TakePulseAudioMessage() {
    std::string last;
    if (g_pulseLog < 0) return last;
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = pread(g_pulseLog, chunk, sizeof chunk, g_pulseRead)) > 0) {
        text.append(chunk, static_cast<size_t>(n));
        g_pulseRead += n;
    }
    size_t end = text.find_last_not_of("\r\n");
    if (end == std::string::npos) return last;
    size_t start = text.find_last_of('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    return text.substr(start, end + 1 - start);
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
    static std::once_flag pulseOnce;
    std::call_once(pulseOnce, SendPulseAudioLogToMemory);
}

void NoteSoundDeviceFailure(const char* sdlError) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_failure = sdlError && *sdlError ? sdlError : "no audio device";
    const std::string pulse = TakePulseAudioMessage();
    if (!pulse.empty()) g_failure += " (PulseAudio: " + pulse + ")";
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
