// Window classes for tests that need a window to receive messages.
#pragma once

#include "platform/win32.h"

#include <set>
#include <string>

namespace testwindow {

// A window procedure that leaves every message to the default handling.
inline LRESULT CALLBACK QuietProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Registers the class `name` with `proc` the first time it is asked for; true once it is registered.
inline bool RegisterClassOnce(const char* name, WNDPROC proc = QuietProc) {
    static std::set<std::string> registered;
    if (registered.count(name)) return true;
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    if (RegisterClassExA(&wc) == 0) return false;
    registered.insert(name);
    return true;
}

} // namespace testwindow
