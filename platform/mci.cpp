// MCI with no device of its own. Recording devices opened by tests answer MCI_PLAY and MCI_CLOSE.
#include "platform/mci.h"

#include "platform/testing_mci.h"
#include "platform/win32_window.h"

#include <mutex>

namespace {

// A device opened by a test. It stays in g_devices after MCI_CLOSE so its recorded commands can
// still be read. notifyPending is set by an MCI_PLAY that carries MCI_NOTIFY, and cleared by
// MCI_CLOSE or by TestMciPostPlayEnd.
struct RecordingDevice {
    MCIDEVICEID id;
    bool open;
    DWORD_PTR notifyWindow;
    bool notifyPending;
    std::vector<TestMciCommand> commands;
};

std::mutex g_mciMutex;
std::vector<RecordingDevice> g_devices;
// Ids start at 1 and only grow. TestResetMci leaves this counter alone, so an id from before a
// reset never names a later device.
MCIDEVICEID g_nextId = 1;

RecordingDevice* Find(MCIDEVICEID id) {
    for (RecordingDevice& d : g_devices)
        if (d.id == id) return &d;
    return nullptr;
}

} // namespace

MCIERROR WINAPI mciSendCommandA(MCIDEVICEID device, UINT message, DWORD_PTR flags, DWORD_PTR param) {
    std::lock_guard<std::mutex> lock(g_mciMutex);
    RecordingDevice* d = Find(device);
    // The checks run in order: unknown or closed device, then a command other than play or close,
    // then flags that need a missing parameter block. Only a command that passes all three is
    // recorded.
    if (!d || !d->open) return MCIERR_INVALID_DEVICE_ID;
    if (message != MCI_PLAY && message != MCI_CLOSE) return MCIERR_UNRECOGNIZED_COMMAND;
    if ((flags & (MCI_NOTIFY | MCI_FROM)) && !param) return MCIERR_NULL_PARAMETER_BLOCK;
    TestMciCommand c{message, DWORD(flags), 0, 0};
    // Both parameter records start with dwCallback, so the generic layout reads it for either
    // command.
    if (param) c.callback = reinterpret_cast<const MCI_GENERIC_PARMS*>(param)->dwCallback;
    if (message == MCI_PLAY && (flags & MCI_FROM))
        c.from = reinterpret_cast<const MCI_PLAY_PARMS*>(param)->dwFrom;
    d->commands.push_back(c);
    if (message == MCI_CLOSE) {
        d->open = false;
        d->notifyPending = false;
    } else if (flags & MCI_NOTIFY) {
        d->notifyWindow = c.callback;
        d->notifyPending = true;
    }
    return 0;
}

MCIDEVICEID TestOpenRecordingMciDevice() {
    std::lock_guard<std::mutex> lock(g_mciMutex);
    g_devices.push_back(RecordingDevice{g_nextId++, true, 0, false, {}});
    return g_devices.back().id;
}

std::vector<TestMciCommand> TestMciCommands(MCIDEVICEID device) {
    std::lock_guard<std::mutex> lock(g_mciMutex);
    RecordingDevice* d = Find(device);
    return d ? d->commands : std::vector<TestMciCommand>{};
}

bool TestMciDeviceIsOpen(MCIDEVICEID device) {
    std::lock_guard<std::mutex> lock(g_mciMutex);
    RecordingDevice* d = Find(device);
    return d && d->open;
}

// The pending notice is taken and cleared under the lock and posted after the lock is released. A
// second call without a new notifying play returns false. The posted lParam carries the device id.
bool TestMciPostPlayEnd(MCIDEVICEID device) {
    HWND window;
    {
        std::lock_guard<std::mutex> lock(g_mciMutex);
        RecordingDevice* d = Find(device);
        if (!d || !d->open || !d->notifyPending) return false;
        d->notifyPending = false;
        window = reinterpret_cast<HWND>(d->notifyWindow);
    }
    return PostMessageA(window, MM_MCINOTIFY, MCI_NOTIFY_SUCCESSFUL, LPARAM(device)) != FALSE;
}

void TestResetMci() {
    std::lock_guard<std::mutex> lock(g_mciMutex);
    g_devices.clear();
}
