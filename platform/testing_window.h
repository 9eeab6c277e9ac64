// Test controls: window, keyboard, mouse, joysticks, DirectInput.
// Events are injected into the platform's own event stream, so they take the same road as real input.
#pragma once

#include "platform/win32_types.h"

#include <string>

// Chooses SDL's video driver ("offscreen", "dummy", ...) for the layer's video from now on. Video
// already running on another driver is shut down, with the GL context behind the Direct3D 9
// device, so that its next use starts it on this one; that needs no window of the layer open
// (message-only windows aside: they use no video) and no COM object alive, else nothing changes
// and the answer is FALSE.
BOOL TestUseVideoDriver(const char* driver);

// Desktop size reported by GetSystemMetrics (0, 0: the display's own).
void TestSetDesktopSize(int width, int height);

// Keys by virtual-key code (the left/right variants pick the side; VK_RETURN with extended for keypad Enter).
void TestPressKey(UINT vk, BOOL extended = FALSE);
void TestReleaseKey(UINT vk, BOOL extended = FALSE);
// Lets go of every key still held, toggles (Caps Lock and the like) included, as a keyboard
// plugged in afresh: key events not yet taken are dropped and no key-up message is sent.
void TestReleaseAllKeys();
// Typed text as it would come from the keyboard (Shift-JIS).
void TestTypeText(const char* text);
// Feeds an input-method composition (Shift-JIS text, cursor in characters) as SDL reports one; empty
// text ends it.
void TestComposeText(const char* text, int cursor);
// Focus gained or lost by the window, as the window system reports it.
void TestSetWindowFocus(HWND hwnd, BOOL focused);
// The window system reports that the window's contents were lost and must be drawn again.
void TestExposeWindow(HWND hwnd);
// The user asks to close the window (its close box).
void TestRequestClose(HWND hwnd);
// Mouse inside the window's client area.
void TestMoveMouse(HWND hwnd, int x, int y);
void TestMouseButton(HWND hwnd, int button, BOOL down); // 1 left, 2 middle, 3 right
void TestMouseWheel(HWND hwnd, int steps);              // positive: away from the user
// Files dropped onto the window (Shift-JIS paths).
void TestDropFiles(HWND hwnd, const char* const* paths, int count);
// Number of messages waiting in the queue (window and thread messages).
int TestPendingMessageCount();
// Forgets every queued message and window-system event.
void TestFlushMessages();
// Counts of SystemParametersInfoA screen-saver state (1 active, 0 off).
int TestScreenSaverActive();
// Current ShowCursor display counter.
int TestCursorDisplayCount();
// Places the mouse cursor at a screen position (GetCursorPos).
void TestSetCursorPos(int x, int y);
// Whether a window of this class is registered by some live process (FindWindowA's registry).
// Registry scope: windows are seen across processes that share a scope. Empty: per display.
void TestSetWindowRegistryScope(const char* scope);
// The scope the registry gives a video driver and display names.
std::string TestRegistryScopeOf(const char* videoDriver, const char* x11Display, const char* waylandDisplay);

// Virtual joysticks (SDL virtual devices). Returns the device index or -1.
int TestAttachJoystick(int axes, int buttons, int hats);
void TestDetachJoystick(int index);
void TestSetJoystickAxis(int index, int axis, SHORT value);
void TestSetJoystickButton(int index, int button, BOOL pressed);
// Last rumble strength (0..65535 per motor) asked of a virtual joystick; both 0 when stopped.
void TestGetJoystickRumble(int index, WORD* low, WORD* high);

// DirectInput failures: the named step fails. Names: "DirectInput8Create" (the object), "CreateDevice:Mouse",
// "CreateDevice:Keyboard", "CreateDevice:Joystick", "SetEventNotification:Keyboard". Null clears all.
void TestFailDirectInput(const char* step);
