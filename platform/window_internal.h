// Layer-internal: what the other stand-ins (GDI, DirectInput, joysticks) need of the window layer.
#pragma once

#include "platform/win32_types.h"

#include <cstdint>
#include <string>

struct SDL_Window;

// Initialises SDL's video (and event) subsystem once; false when no video driver works.
bool PlatformEnsureVideo();
// Writes the environment variables the video start reads (PlatformEnsureVideo does it too). A
// caller that starts threads while the video starts calls this first: writing the environment
// while another thread reads it can leave that thread walking a freed array.
void PlatformSetVideoEnvironment();
// Initialises SDL's joystick and game-controller subsystems once.
bool PlatformEnsureJoysticks();
// The SDL window behind a window handle (null for unknown or foreign windows).
SDL_Window* PlatformSdlWindow(HWND hwnd);
// Whether windows made from now on can be drawn into by the GL context behind the Direct3D 9 device (its
// presents hand their frames to the window that way). Asked for by the display's early start when
// a device will be made; windows stay plain when their GL cannot be had.
void PlatformMakeWindowsWithGl(bool on);
// The window's picture generation: it changes whenever the window system may have lost what the
// window showed (0 for unknown windows).
uint64_t PlatformWindowPictureGeneration(HWND hwnd);
// Moves pending window-system events into the message queue (window thread only).
void PlatformPumpEvents();
// Lets the socket layer's poller look again at the sockets whose notices were re-enabled since it last
// looked (winsock.cpp); called whenever the message queue is read, which is where its notices go.
void PlatformWakeSocketPoller();
// Whether the key with this DirectInput scan code is held, as last seen in the event stream.
bool PlatformDikDown(int dik);

// Called (on the window thread) whenever a key goes down or up in the event stream.
void PlatformSetKeyChangeNotify(void (*notify)());
// Whether a DirectInput step was made to fail by a test control (see testing_window.h).
bool PlatformDirectInputFails(const char* step);
