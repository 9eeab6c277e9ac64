// The audio system's own messages: kept off the terminal, and the reason a sound device could not be
// opened kept for the engine's log; and the audio system kept up once started.
#pragma once

// Sends the audio system's error messages (ALSA's, and PulseAudio's when SDL may try it) to buffers of
// the layer instead of the terminal. Called before each start of SDL's audio; safe to call again.
void QuietAudioSystemMessages();

// Notes why a sound device could not be opened: the SDL error text and the audio systems' last
// messages since the previous note.
void NoteSoundDeviceFailure(const char* sdlError);

// Why the last sound device could not be opened (ASCII or UTF-8 text as the system gave it), empty
// when it could or none was tried. Reading it clears it, so each failure is reported once.
const char* TakeSoundDeviceFailure();

// Starts SDL's audio (false when it cannot start), its messages sent where
// QuietAudioSystemMessages sends them. The first start is never stopped: the audio system stays up
// for the rest of the process, so a stop after a device that could not be opened, or after a closed
// one, only counts down. (Stopping it for good waits for its device watcher, which sleeps 100 ms at
// a time: a start-up on a machine without a sound device paid that wait.) Each true answer is
// matched by one SDL_QuitSubSystem(SDL_INIT_AUDIO).
bool StartAudioSystem();
