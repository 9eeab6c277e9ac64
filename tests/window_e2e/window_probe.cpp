// End-to-end probe: starts the engine with a titled window and reports on stdout what reaches it
// (key states as DirectInput codes, typed characters, long pump calls, the end of the program).
#include "core/engine.h"
#include "lifecycle/engine_lifecycle.h"
#include "core/input.h"
#include "core/key_input.h"
#include "core/window.h"
#include "platform/win32.h"

#include <cstdio>
#include <cstring>

int main() {
    // Line buffering sends each report out as soon as its line ends, even when stdout is a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    ChangeWindowTitle("Quillorn 窓");
    ChangeWindowMode(1);
    if (InitEngine() == -1) {
        printf("refused\n");
        return 1;
    }
    RECT window, client;
    GetWindowRect(GetMainHwnd(), &window);
    GetClientRect(GetMainHwnd(), &client);
    printf("window %ld %ld client %ld %ld\n", (long)window.left, (long)window.top, (long)client.right,
           (long)client.bottom);
    // All zero at first, so a key already down on the first pass is still reported once.
    uint8_t previous[256] = {};
    DWORD start = timeGetTime();
    for (;;) {
        DWORD before = timeGetTime();
        int r = ServiceMessages();
        DWORD spent = timeGetTime() - before;
        // Printed before the end check, so a slow last pump is reported too.
        if (spent >= 200) printf("waited %lu\n", (unsigned long)spent);
        if (r == -1) break;
        uint8_t keys[256];
        CopyAllKeyStates(keys);
        // Only a key going from up to down is printed; a held key is not repeated.
        for (int i = 0; i < 256; ++i)
            if (keys[i] && !previous[i]) printf("key %02X\n", i);
        memcpy(previous, keys, sizeof(keys));
        uint8_t c[2];
        // Characters are taken one at a time until none are returned.
        while (int n = GetTypedChar(c, 1))
            for (int i = 0; i < n; ++i)
                printf("char %02X\n", c[i]);
        // The unsigned subtraction stays right across a wrap of the millisecond count; exit code 2
        // tells a timeout from a refusal (1) and a normal end (0).
        if (timeGetTime() - start > 30000) {
            printf("timeout\n");
            EndEngine();
            return 2;
        }
        Sleep(10);
    }
    printf("end\n");
    int ended = EndEngine();
    printf("ended %d\n", ended);
    return 0;
}
