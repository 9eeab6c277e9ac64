// Keyboard, mouse and joypad input: DirectInput when it can be had, the joystick functions otherwise.
#include "core/input.h"

#include "core/api_lock.h"
#include "core/engine.h"
#include "core/log.h"
#include "core/message_pump.h"
#include "core/system_info.h"
#include "core/window.h"

#include <cstdio>
#include <cstring>

// Input state shared by every function here. directInput is null before InitInput,
// INPUT_WITHOUT_DIRECTINPUT when the joystick functions are used, and otherwise the DirectInput
// object.
InputState g_input;

namespace {

// Virtual key to DirectInput scan code, for the keyboard read through GetKeyboardState.
const uint8_t kVkToDik[][2] = {
    {'A', 0x1E},         {'B', 0x30},        {'C', 0x2E},         {'D', 0x20},        {'E', 0x12},
    {'F', 0x21},         {'G', 0x22},        {'H', 0x23},         {'I', 0x17},        {'J', 0x24},
    {'K', 0x25},         {'L', 0x26},        {'M', 0x32},         {'N', 0x31},        {'O', 0x18},
    {'P', 0x19},         {'Q', 0x10},        {'R', 0x13},         {'S', 0x1F},        {'T', 0x14},
    {'U', 0x16},         {'V', 0x2F},        {'W', 0x11},         {'X', 0x2D},        {'Y', 0x15},
    {'Z', 0x2C},         {'0', 0x0B},        {'1', 0x02},         {'2', 0x03},        {'3', 0x04},
    {'4', 0x05},         {'5', 0x06},        {'6', 0x07},         {'7', 0x08},        {'8', 0x09},
    {'9', 0x0A},         {VK_LEFT, 0xCB},    {VK_RIGHT, 0xCD},    {VK_UP, 0xC8},      {VK_DOWN, 0xD0},
    {VK_DELETE, 0xD3},   {VK_ESCAPE, 0x01},  {VK_SPACE, 0x39},    {VK_BACK, 0x0E},    {VK_TAB, 0x0F},
    {VK_RETURN, 0x1C},   {VK_RETURN, 0x9C},  {VK_NUMPAD0, 0x52},  {VK_NUMPAD1, 0x4F}, {VK_NUMPAD2, 0x50},
    {VK_NUMPAD3, 0x51},  {VK_NUMPAD4, 0x4B}, {VK_NUMPAD5, 0x4C},  {VK_NUMPAD6, 0x4D}, {VK_NUMPAD7, 0x47},
    {VK_NUMPAD8, 0x48},  {VK_NUMPAD9, 0x49}, {VK_MULTIPLY, 0x37}, {VK_ADD, 0x4E},     {VK_SUBTRACT, 0x4A},
    {VK_DECIMAL, 0x53},  {VK_DIVIDE, 0xB5},  {VK_LSHIFT, 0x2A},   {VK_RSHIFT, 0x36},  {VK_LCONTROL, 0x1D},
    {VK_RCONTROL, 0x9D}, {VK_LMENU, 0x38},   {VK_RMENU, 0xB8},    {VK_PRIOR, 0xC9},   {VK_NEXT, 0xD1},
    {VK_END, 0xCF},      {VK_HOME, 0xC7},    {VK_INSERT, 0xD2},   {VK_SCROLL, 0x46},  {VK_CAPITAL, 0x3A},
    {VK_PAUSE, 0xC5},    {VK_F1, 0x3B},      {VK_F2, 0x3C},       {VK_F3, 0x3D},      {VK_F4, 0x3E},
    {VK_F5, 0x3F},       {VK_F6, 0x40},      {VK_F7, 0x41},       {VK_F8, 0x42},      {VK_F9, 0x43},
    {VK_F10, 0x44},      {VK_F11, 0x57},     {VK_F12, 0x58},      {0xBB, 0x27},       {0xBA, 0x92},
    {0xDB, 0x1A},        {0xDD, 0x1B},       {0xC0, 0x91},        {0xE2, 0x2B},       {0xBC, 0x33},
    {0xBD, 0x0C},        {0xDC, 0x7D},       {0xBE, 0x34},        {0xBF, 0x35},
};
// The pair count is pinned so that a pair added to or dropped from the table is noticed. VK_RETURN
// appears twice, so a pressed Return key sets both of its scan codes.
static_assert(sizeof(kVkToDik) / sizeof(kVkToDik[0]) == 99, "99 pairs");

// One default key mapping: the pad bit it sets and up to two scan codes, where -1 means no key.
struct DefaultMapEntry {
    int bit;
    int codes[2];
};
// These defaults only fill map 0. Bits 0 to 3 are the bits GetPadInputBits sets from the pad's Y
// and X axes.
const DefaultMapEntry kDefaultMap[] = {
    {0, {0x50, 0xD0}}, {1, {0x4B, 0xCB}}, {2, {0x4D, 0xCD}}, {3, {0x48, 0xC8}}, {4, {0x2C, -1}},
    {5, {0x2D, -1}},   {6, {0x2E, -1}},   {7, {0x1E, -1}},   {8, {0x1F, -1}},   {9, {0x20, -1}},
    {10, {0x10, -1}},  {11, {0x11, -1}},  {12, {0x01, -1}},  {13, {0x39, -1}},
};

// Null and the joystick-function marker both give false, so the device paths run only with a real
// DirectInput object.
bool UsesDirectInput() {
    return g_input.directInput != nullptr && g_input.directInput != INPUT_WITHOUT_DIRECTINPUT;
}

template <class T> void ReleaseCom(T*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}

// The wait has a zero timeout, so this only polls and never blocks; a null event counts as not
// signalled.
bool EventSignalled(HANDLE e) {
    return e && WaitForSingleObject(e, 0) == WAIT_OBJECT_0;
}

// Every map of every pad is cleared first, so only the defaults for map 0 remain after a reset.
void ResetKeyToPadMap() {
    for (auto& pad : g_input.keyToPadMap) {
        for (auto& bit : pad) {
            bit[0] = bit[1] = -1;
            bit[2] = bit[3] = 0;
        }
    }
    for (const DefaultMapEntry& e : kDefaultMap) {
        g_input.keyToPadMap[0][e.bit][0] = e.codes[0];
        g_input.keyToPadMap[0][e.bit][1] = e.codes[1];
    }
}

// Each pad's effects are stopped before they are released, and its device is unacquired and its
// notification cleared before the event is closed. The record is then zeroed so that a later
// enumeration starts from an empty slot.
void ReleasePads() {
    for (int i = 0; i < g_input.padCount; ++i) {
        PadRecord& p = g_input.pads[i];
        if (p.device) {
            p.device->Unacquire();
            p.device->SetEventNotification(nullptr);
        }
        if (p.constantEffect) p.constantEffect->Stop();
        ReleaseCom(p.constantEffect);
        if (p.sineEffect) p.sineEffect->Stop();
        ReleaseCom(p.sineEffect);
        ReleaseCom(p.device);
        if (p.event) CloseHandle(p.event);
        memset(&p, 0, sizeof(p));
    }
    g_input.padCount = 0;
}

// A zeroed property record of the given type whose header names the object at offset.
template <typename Property> Property PropertyByOffset(DWORD offset) {
    Property p;
    memset(&p, 0, sizeof(p));
    p.diph.dwSize = sizeof(p);
    p.diph.dwHeaderSize = sizeof(DIPROPHEADER);
    p.diph.dwObj = offset;
    p.diph.dwHow = DIPH_BYOFFSET;
    return p;
}

void SetAxisProperty(IDirectInputDevice8A* d, DWORD offset, LONG lo, LONG hi, HRESULT* hr) {
    DIPROPRANGE r = PropertyByOffset<DIPROPRANGE>(offset);
    r.lMin = lo;
    r.lMax = hi;
    *hr = d->SetProperty(DIPROP_RANGE, &r.diph);
}

HRESULT SetDeadZone(IDirectInputDevice8A* d, DWORD offset, DWORD value) {
    DIPROPDWORD p = PropertyByOffset<DIPROPDWORD>(offset);
    p.dwData = value;
    return d->SetProperty(DIPROP_DEADZONE, &p.diph);
}

// Called once per attached game controller. The device is built in place in pads[padCount], and
// padCount only grows once every step has succeeded, so a rejected device leaves that slot free
// for the next one.
BOOL CALLBACK AddJoypadDevice(LPCDIDEVICEINSTANCEA instance, LPVOID) {
    AppendLogText("入力装置を見つけました\n");
    IDirectInputDevice8A* dev = nullptr;
    if (FAILED(g_input.directInput->CreateDevice(instance->guidInstance, &dev, nullptr)) || !dev) {
        AppendLogText("入力装置の取得に失敗しました\n");
        return DIENUM_CONTINUE;
    }
    PadRecord& pad = g_input.pads[g_input.padCount];
    memset(&pad, 0, sizeof(pad));
    DIDEVICEINSTANCEA info;
    memset(&info, 0, sizeof(info));
    info.dwSize = sizeof(info);
    dev->GetDeviceInfo(&info);
    // The whole name array is copied and its last character forced to 0, so an overlong name is
    // cut off and still terminated.
    memcpy(pad.instanceName, info.tszInstanceName, sizeof(pad.instanceName));
    memcpy(pad.productName, info.tszProductName, sizeof(pad.productName));
    pad.instanceName[259] = pad.productName[259] = 0;
    IncreaseLogIndent();
    AppendLogFormat("デバイスの登録名:%s", pad.instanceName);
    AppendLogFormat("デバイスの製品登録名:%s", pad.productName);
    DecreaseLogIndent();
    // This format makes GetDeviceState fill the DIJOYSTATE that UpdatePadState reads.
    if (FAILED(dev->SetDataFormat(&c_dfDIJoystick))) {
        dev->Release();
        AppendLogText("ジョイパッドデバイスではありませんでした、又は設定に失敗しました\n");
        return DIENUM_CONTINUE;
    }
    // A failure here is only logged; the device is still kept.
    if (FAILED(dev->SetCooperativeLevel(GetMainHwnd(), DISCL_EXCLUSIVE | DISCL_FOREGROUND)))
        AppendLogText("ジョイパッドデバイスの協調レベルの設定に失敗しました\n");
    HRESULT hr;
    // A failed X or Y range rejects the device. The Z and Rz results below are ignored.
    SetAxisProperty(dev, DIJOFS_X, -1000, 1000, &hr);
    if (FAILED(hr)) {
        dev->Release();
        AppendLogText("ジョイパッドデバイスのＸ軸関係の設定に失敗しました\n");
        return DIENUM_CONTINUE;
    }
    SetAxisProperty(dev, DIJOFS_Y, -1000, 1000, &hr);
    if (FAILED(hr)) {
        dev->Release();
        AppendLogText("ジョイパッドデバイスのＹ軸関係の設定に失敗しました\n");
        return DIENUM_CONTINUE;
    }
    SetAxisProperty(dev, DIJOFS_Z, -1000, 1000, &hr);
    SetAxisProperty(dev, DIJOFS_RZ, -1000, 1000, &hr);
    // A dead zone is given in units of 0 to 10000, so 2500 makes the inner quarter of each axis
    // read as centred.
    if (FAILED(SetDeadZone(dev, DIJOFS_X, 2500))) {
        dev->Release();
        AppendLogText("ジョイパッドデバイスのＸ軸の無効ゾーンの設定に失敗しました\n");
        return DIENUM_CONTINUE;
    }
    if (FAILED(SetDeadZone(dev, DIJOFS_Y, 2500))) {
        dev->Release();
        AppendLogText("ジョイパッドデバイスのＹ軸の無効ゾーンの設定に失敗しました\n");
        return DIENUM_CONTINUE;
    }
    SetDeadZone(dev, DIJOFS_Z, 2500);
    SetDeadZone(dev, DIJOFS_RZ, 2500);

    // Force feedback: a sine wave with an envelope, and a constant force.
    DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
    LONG direction[2] = {0, 0};
    // The fields are the size, then the attack level and time, then the fade level and time; times
    // are in microseconds, so the attack lasts 0.5 s and the fade 1 s.
    DIENVELOPE envelope = {sizeof(DIENVELOPE), 0, 500000, 0, 1000000};
    // Magnitude 10000, offset 0, phase 0 and a period of 1500000 µs, which is 1.5 s.
    DIPERIODIC periodic = {10000, 0, 0, 1500000};
    DIEFFECT effect;
    memset(&effect, 0, sizeof(effect));
    effect.dwSize = sizeof(effect);
    effect.dwFlags = DIEFF_POLAR | DIEFF_OBJECTOFFSETS;
    effect.dwDuration = INFINITE;
    effect.dwGain = 10000;
    effect.dwTriggerButton = DIEB_NOTRIGGER;
    effect.cAxes = 2;
    effect.rgdwAxes = axes;
    effect.rglDirection = direction;
    effect.lpEnvelope = &envelope;
    effect.cbTypeSpecificParams = sizeof(periodic);
    effect.lpvTypeSpecificParams = &periodic;
    // If the sine effect cannot be made it stays null; ApplyPadVibration checks for null before
    // each Start and Stop.
    if (FAILED(dev->CreateEffect(GUID_Sine, &effect, &pad.sineEffect, nullptr))) pad.sineEffect = nullptr;
    DICONSTANTFORCE constant = {10000};
    // The same DIEFFECT is reused for the constant force: Cartesian direction, no envelope and a
    // magnitude of 10000.
    effect.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS;
    effect.lpEnvelope = nullptr;
    effect.cbTypeSpecificParams = sizeof(constant);
    effect.lpvTypeSpecificParams = &constant;
    if (FAILED(dev->CreateEffect(GUID_ConstantForce, &effect, &pad.constantEffect, nullptr))) {
        pad.constantEffect = nullptr;
        AppendLogText("周期的エフェクトの作成に失敗しました。\n");
    }
    pad.vibrationOn = 0;
    pad.vibrationPower = 10000;
    pad.constantPlaying = pad.sinePlaying = 0;

    // Manual-reset event, created unsignalled; UpdatePadState resets it after it reads the pad.
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    hr = dev->SetEventNotification(ev);
    // DI_POLLEDDEVICE is accepted, because such a device still returns data after Poll.
    if (hr != DI_OK && hr != DI_POLLEDDEVICE) {
        AppendLogText("ジョイパッドイベントのセットアップが失敗しました\n");
        ReleaseCom(pad.sineEffect);
        ReleaseCom(pad.constantEffect);
        dev->Release();
        if (ev) CloseHandle(ev);
        memset(&pad, 0, sizeof(pad));
        return DIENUM_CONTINUE;
    }
    dev->Acquire();
    pad.device = dev;
    pad.event = ev;
    memset(&pad.state, 0, sizeof(pad.state));
    ++g_input.padCount;
    AppendLogText("ジョイパッドの追加は正常に終了しました\n");
    // Enumeration stops once 16 pads are registered.
    return g_input.padCount < 16 ? DIENUM_CONTINUE : DIENUM_STOP;
}

void SetUpPads() {
    // Pads from an earlier set-up are released first, so running this again does not keep old
    // devices.
    ReleasePads();
    AppendLogText("ジョイパッドの初期化... \n");
    g_input.padCount = 0;
    g_input.directInput->EnumDevices(DI8DEVCLASS_GAMECTRL, AddJoypadDevice, nullptr, DIEDFL_ATTACHEDONLY);
    AppendLogText("ジョイパッドの初期化は正常に終了しました\n");
}

// Creates one DirectInput object; logs the failure the way the start-up reports it.
IUnknown* CreateDirectInputObject(REFCLSID clsid, REFIID iid, DWORD version, bool* initFailed) {
    void* obj = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, &obj);
    *initFailed = false;
    if (FAILED(hr) || !obj) {
        AppendLogText("取得に失敗。\n");
        char code[64];
        snprintf(code, sizeof(code), "エラーコード 0x%x\n", (unsigned)hr);
        AppendLogText(code);
        return nullptr;
    }
    AppendLogText("成功\n");
    IncreaseLogIndent();
    AppendLogText("引き続き初期化処理... ");
    // Only DirectInput 8 objects exist in this layer; both versions share its Initialize.
    IDirectInput8A* di = static_cast<IDirectInput8A*>(obj);
    // The version comes from the caller: 0x0700 for the first try and 0x0800 for the second.
    hr = di->Initialize(GetWindowModule(), version);
    DecreaseLogIndent();
    if (FAILED(hr)) {
        AppendLogText("初期化に失敗。");
        di->Release();
        *initFailed = true;
        return nullptr;
    }
    AppendLogText("初期化成功\n");
    return di;
}

// The device is released before the process exits with the message.
[[noreturn]] void FatalDevice(IDirectInputDevice8A*& device, const char* text) {
    ReleaseCom(device);
    ExitWithFatalError(text);
}

void ReleaseDirectInput();

// Returns 1 when a reader should return *result at once: the first reader to arrive before set-up
// runs InitInput lazily and gets its result, or gets 0 if a close has been posted. Returns 0 once
// input has been set up, and that includes the joystick-function mode.
int ReadersFirstStep(int* result) {
    WaitWhileInactive();
    if (g_input.directInput == nullptr) {
        if (IsClosePosted()) {
            *result = 0;
            return 1;
        }
        *result = InitInput();
        return 1;
    }
    return 0;
}

} // namespace

// Does nothing and returns 0 when input is already set up or set-up is under way. The two option
// flags survive the memset; everything else starts at zero.
int InitInput() {
    if (g_input.directInput != nullptr || g_input.initialising) return 0;
    int noDi = g_input.noDirectInput, always = g_input.directInputKeyboardAlways;
    memset(&g_input, 0, sizeof(g_input));
    g_input.noDirectInput = noDi;
    g_input.directInputKeyboardAlways = always;
    g_input.initialising = 1;

    if (!g_input.noDirectInput) {
        AppendLogText("DirectInput関係初期化処理\n");
        IncreaseLogIndent();
        AppendLogText("DirectInput7 の取得中... ");
        bool initFailed;
        // DirectInput 8 is tried only when version 7 cannot be had; isDirectInput8 records which
        // one succeeded.
        IUnknown* di = CreateDirectInputObject(CLSID_DirectInput, IID_IDirectInput7A, 0x0700, &initFailed);
        if (!di) {
            AppendLogText("DirectInput8 の取得を試みます...");
            di = CreateDirectInputObject(CLSID_DirectInput8, IID_IDirectInput8A, 0x0800, &initFailed);
            if (di) g_input.isDirectInput8 = 1;
        }
        if (!di) {
            // initFailed comes from the last attempt only.
            AppendLogText(initFailed ? "初期化に失敗。" : "取得に失敗。");
            AppendLogText("DirectInput を使用しません。\n");
            DecreaseLogIndent();
            g_input.noDirectInput = 1;
        } else {
            g_input.directInput = static_cast<IDirectInput8A*>(di);
            // Runs before SetUpPads, whose devices ask for exclusive foreground access to the main
            // window.
            BringWindowToTop(GetMainHwnd());
            DispatchPendingMessages();
            SetUpPads();

            AppendLogText("マウスデバイスの初期化... ");
            // Failures with the mouse device end the process through FatalDevice.
            if (FAILED(g_input.directInput->CreateDevice(GUID_SysMouse, &g_input.mouseDevice, nullptr)))
                FatalDevice(g_input.mouseDevice, "マウスデバイスの取得に失敗しました");
            if (FAILED(g_input.mouseDevice->SetDataFormat(&c_dfDIMouse)))
                FatalDevice(g_input.mouseDevice, "マウスデバイスのデータ形式の設定に失敗しました");
            if (FAILED(g_input.mouseDevice->SetCooperativeLevel(GetMainHwnd(),
                                                                DISCL_NONEXCLUSIVE | DISCL_BACKGROUND)))
                FatalDevice(g_input.mouseDevice, "マウスデバイスの協調レベルの設定に失敗しました");
            AppendLogText("初期化成功\n");

            if (!g_input.noKeyboardDevice) {
                AppendLogText("キーボードデバイスの初期化... ");
                IDirectInputDevice8A*& kb = g_input.keyboardDevice;
                if (FAILED(g_input.directInput->CreateDevice(GUID_SysKeyboard, &kb, nullptr)))
                    FatalDevice(kb, "キーボードデバイスの取得に失敗しました");
                if (FAILED(kb->SetDataFormat(&c_dfDIKeyboard)))
                    FatalDevice(kb, "キーボードデバイスのデータ形式の設定に失敗しました");
                if (FAILED(kb->SetCooperativeLevel(GetMainHwnd(), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND)))
                    FatalDevice(kb, "キーボードデバイスの協調レベルの設定に失敗しました");
                DIPROPDWORD buffer;
                memset(&buffer, 0, sizeof(buffer));
                buffer.diph.dwSize = sizeof(buffer);
                buffer.diph.dwHeaderSize = sizeof(DIPROPHEADER);
                buffer.diph.dwHow = DIPH_DEVICE;
                buffer.dwData = 100;
                // A failed buffer size is only logged.
                if (FAILED(kb->SetProperty(DIPROP_BUFFERSIZE, &buffer.diph)))
                    AppendLogText("キーボードのプロパティ設定に失敗しました\n");
                g_input.keyboardEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
                HRESULT hr = kb->SetEventNotification(g_input.keyboardEvent);
                // On this failure everything made so far is released. Because ReleaseDirectInput
                // sets directInput back to null and initialising is cleared, the next reader runs
                // InitInput again. The return value is -1.
                if (hr != DI_OK && hr != DI_POLLEDDEVICE) {
                    // The half-made input set-up is undone so that start-up leaves nothing open.
                    AppendLogText("キーボードイベントのセットアップが失敗しました\n");
                    DecreaseLogIndent();
                    g_input.initialising = 0;
                    ReleaseDirectInput();
                    return -1;
                }
                // Acquire is tried twice; if both fail, the pads and the mouse are released before
                // the fatal exit.
                if (FAILED(kb->Acquire()) && FAILED(kb->Acquire())) {
                    ReleasePads();
                    ReleaseCom(g_input.mouseDevice);
                    FatalDevice(kb, "キーボードデバイスの取得に失敗しました");
                }
                AppendLogText("初期化成功\n");
                // The stamp makes a keyboard read in the same millisecond wait for the event.
                g_input.keyboardUpdateTime = timeGetTime();
            }
            DecreaseLogIndent();
            AppendLogText("DirectInput 関連の初期化は正常に終了しました\n");
        }
    }

    // Joystick ids 0 to 15 are probed and the probe stops at the first error. padCount is still
    // set to 16, so every index is polled through joyGetPosEx, and a missing pad then reads as
    // zero.
    if (g_input.noDirectInput) {
        IncreaseLogIndent();
        int found = 0;
        for (UINT id = 0; id < 16; ++id) {
            JOYCAPSA caps;
            if (joyGetDevCapsA(id, &caps, sizeof(caps)) != JOYERR_NOERROR) break;
            g_input.pads[id].hasZAndR = (caps.wCaps & JOYCAPS_HASZ) && (caps.wCaps & JOYCAPS_HASR);
            ++found;
        }
        AppendLogFormat("パッドの数は %d 個です\n", found);
        DecreaseLogIndent();
        // The marker means input is set up, so ReadersFirstStep does not run InitInput again.
        g_input.directInput = INPUT_WITHOUT_DIRECTINPUT;
        AppendLogText("入力関連の初期化をしました\n");
        g_input.padCount = 16;
    }
    // Reached by both set-up paths; the early -1 return above skips it.
    ResetKeyToPadMap();
    g_input.initialising = 0;
    return 0;
}

// With the joystick-function marker only the pointer is cleared; with DirectInput every device and
// the object itself are released. Either way a later reader sets input up again.
int ShutdownInput() {
    if (g_input.directInput == nullptr) return 0;
    if (!UsesDirectInput()) {
        AppendLogText("入力関連の終了処理... 完了\n");
        g_input.directInput = nullptr;
        return 0;
    }
    AppendLogText("DirectInput 関連の終了処理... 完了\n");
    ReleaseDirectInput();
    return 0;
}

namespace {

// The DirectInput object is released last, after every device made from it. The keyboard's
// notification is cleared before its event is closed. ReleaseCom leaves the pointers null.
void ReleaseDirectInput() {
    ReleasePads();
    if (g_input.keyboardDevice) {
        g_input.keyboardDevice->Unacquire();
        g_input.keyboardDevice->SetEventNotification(nullptr);
        ReleaseCom(g_input.keyboardDevice);
    }
    if (g_input.keyboardEvent) {
        CloseHandle(g_input.keyboardEvent);
        g_input.keyboardEvent = nullptr;
    }
    if (g_input.mouseDevice) {
        g_input.mouseDevice->Unacquire();
        ReleaseCom(g_input.mouseDevice);
    }
    ReleaseCom(g_input.directInput);
}

} // namespace

int UpdateKeyboardState() {
    // A nested call returns 0 at once; the guard's destructor clears the flag on every return.
    if (g_input.updatingKeyboard) return 0;
    g_input.updatingKeyboard = 1;
    struct Guard {
        ~Guard() { g_input.updatingKeyboard = 0; }
    } guard;

    // The DirectInput keyboard is used only when it exists and either the always flag is set or
    // osCode is below 264; otherwise the key state comes from GetKeyboardState.
    bool diPath = !g_input.noDirectInput && !g_input.noKeyboardDevice && g_input.keyboardDevice &&
                  (g_input.directInputKeyboardAlways || g_systemInfo.osCode < 264);
    if (diPath) {
        // The state is read at most once per millisecond tick unless the device has signalled new
        // input.
        if (timeGetTime() == g_input.keyboardUpdateTime && !EventSignalled(g_input.keyboardEvent)) return 0;
        // The device is checked again after the message dispatch, because a null device cannot be
        // read.
        if (DispatchPendingMessages() != 0 || !g_input.keyboardDevice) return 0;
        uint8_t keys[256];
        // If a read fails, the device is acquired again and read once more; a second failure keeps
        // the old key state.
        if (FAILED(g_input.keyboardDevice->GetDeviceState(256, keys))) {
            g_input.keyboardDevice->Acquire();
            if (FAILED(g_input.keyboardDevice->GetDeviceState(256, keys))) return 0;
        }
        memcpy(g_input.keyState.keys, keys, 256);
        g_input.keyboardUpdateTime = timeGetTime();
        if (EventSignalled(g_input.keyboardEvent)) ResetEvent(g_input.keyboardEvent);
        BYTE vk[256];
        // Right Shift is taken from the Windows key state and overwrites the DirectInput value.
        if (GetKeyboardState(vk)) g_input.keyState.keys[DIK_RSHIFT] = (vk[VK_RSHIFT] & 0x80) ? 0x80 : 0;
        return 1;
    }
    // This path only runs while the calling thread holds the API lock.
    if (!IsApiLockHeldByCurrentThread()) return 0;
    if (timeGetTime() == g_input.keyboardUpdateTime) return 0;
    if (DispatchPendingMessages() != 0 || g_input.directInput == nullptr) return 0;
    BYTE vk[256];
    if (!GetKeyboardState(vk)) return 0;
    // Keys missing from the table always read as up here.
    memset(g_input.keyState.keys, 0, 256);
    for (const auto& pair : kVkToDik)
        if (vk[pair[0]] & 0x80) g_input.keyState.keys[pair[1]] = 0x80;
    g_input.keyboardUpdateTime = timeGetTime();
    return 1;
}

// Before set-up this returns the lazy-init result; a scan code outside 0 to 255 reads as up.
int QueryKeyDown(int scanCode) {
    int result;
    if (ReadersFirstStep(&result)) return result;
    UpdateKeyboardState();
    if (scanCode < 0 || scanCode > 255) return 0;
    return (g_input.keyState.keys[scanCode] & 0x80) ? 1 : 0;
}

// Fills out with 1 for down and 0 for up. On the first call before set-up it returns the InitInput
// result and leaves out untouched.
int CopyAllKeyStates(uint8_t out[256]) {
    int result;
    if (ReadersFirstStep(&result)) return result;
    UpdateKeyboardState();
    for (int i = 0; i < 256; ++i)
        out[i] = (g_input.keyState.keys[i] & 0x80) ? 1 : 0;
    return 0;
}

// Returns -1 for an index outside 0 to 15, or when the device has gone during the message
// dispatch; every other path returns 0, even when the read fails.
int UpdatePadState(int index) {
    if (index < 0 || index >= 16) return -1;
    PadRecord& pad = g_input.pads[index];
    DWORD now = timeGetTime();
    if (UsesDirectInput()) {
        if (!pad.device) return 0;
        // A pad is read at most once per millisecond tick unless its event is signalled.
        if (now == pad.updateTime && !EventSignalled(pad.event)) return 0;
        pad.updateTime = now;
        DIJOYSTATE s;
        // Poll comes first, so a polled device has fresh data to return.
        pad.device->Poll();
        if (FAILED(pad.device->GetDeviceState(sizeof(s), &s))) {
            if (DispatchPendingMessages() != 0 || !UsesDirectInput() || !pad.device) return -1;
            pad.device->Acquire();
            if (FAILED(pad.device->GetDeviceState(sizeof(s), &s))) return 0;
        }
        // The state is only replaced after a successful read; otherwise the previous state stays.
        pad.state = s;
        if (EventSignalled(pad.event)) ResetEvent(pad.event);
        return 0;
    }
    if (now == pad.updateTime) return 0;
    pad.updateTime = now;
    JOYINFOEX info;
    memset(&info, 0, sizeof(info));
    info.dwSize = sizeof(info);
    info.dwFlags = JOY_RETURNALL;
    // On an error the state is zeroed, so a missing pad reads as centred with no buttons down.
    if (joyGetPosEx((UINT)index, &info) != JOYERR_NOERROR) {
        memset(&pad.state, 0, sizeof(pad.state));
        return 0;
    }
    // Raw values from 24576 to 40960 read as 0. Below that, 0 maps to -1000 and 12288 to -500;
    // above it, 53248 maps to 500 and 65535 to 1000.
    auto axis = [](DWORD v) -> LONG {
        if (v < 24576) return (LONG)(((int64_t)v - 24576) * 1000 / 24576);
        // 24575 steps above the dead band, so that full deflection reads 1000 as it does below.
        if (v > 40960) return (LONG)(((int64_t)v - 40960) * 1000 / 24575);
        return 0;
    };
    pad.state.lX = axis(info.dwXpos);
    pad.state.lY = axis(info.dwYpos);
    // Z and Rz are read only when the pad reported both a Z and an R axis; otherwise they stay 0.
    pad.state.lZ = pad.hasZAndR ? axis(info.dwZpos) : 0;
    pad.state.lRz = pad.hasZAndR ? axis(info.dwRpos) : 0;
    // Bits 0 to 23 of dwButtons become buttons 0 to 23, with 128 for a pressed button as
    // DirectInput reports it.
    for (int i = 0; i < 24; ++i)
        pad.state.rgbButtons[i] = (info.dwButtons & (1u << i)) ? 128 : 0;
    return 0;
}

// padSpec holds a pad number counted from 1, plus 0x1000 to add the keyboard map. For example,
// 0x1001 reads pad index 0 and map 0, and 0x1000 alone gives index -1, which means keys only.
PadInputBits GetPadInputBits(int padSpec) {
    int result;
    if (ReadersFirstStep(&result)) return (PadInputBits)result;
    bool withKeys = (padSpec & 0x1000) != 0;
    int index = (padSpec & ~0x1000) - 1;
    // A pad number out of range returns 0, unless there are no pads or keys were asked for.
    if ((index < -1 || index >= g_input.padCount) && g_input.padCount != 0 && !withKeys) return 0;
    PadInputBits bits = 0;
    if (index >= 0 && index < g_input.padCount) {
        UpdatePadState(index);
        const DIJOYSTATE& s = g_input.pads[index].state;
        // The stick sets bits 0 to 3: bit 0 for lY above 0, bit 1 for lX below 0, bit 2 for lX
        // above 0 and bit 3 for lY below 0. Buttons 0 to 23 set bits 4 to 27.
        if (s.lX < 0) bits |= 1u << 1;
        if (s.lX > 0) bits |= 1u << 2;
        if (s.lY < 0) bits |= 1u << 3;
        if (s.lY > 0) bits |= 1u << 0;
        for (int i = 0; i < 24; ++i)
            if (s.rgbButtons[i] & 0x80) bits |= 1u << (4 + i);
    }
    if (withKeys) {
        UpdateKeyboardState();
        // A pad number beyond the 16 maps has no keys (rather than a read outside the table).
        int map = index > 0 ? index : 0;
        for (int bit = 0; bit < 32 && map < 16; ++bit) {
            // A bit is set when any of its four codes is down; codes outside 0 to 255, such as -1,
            // are skipped.
            for (int k = 0; k < 4; ++k) {
                int code = g_input.keyToPadMap[map][bit][k];
                if (code >= 0 && code < 256 && (g_input.keyState.keys[code] & 0x80)) {
                    bits |= 1u << bit;
                    break;
                }
            }
        }
    }
    return bits;
}

// Brings each pad's effects in line with vibrationOn and vibrationPower. The sine effect plays
// only when vibrationOn is 1 and the power is above 5000, so a power of 10000 plays both effects
// and 4000 plays only the constant one.
int ApplyPadVibration() {
    if (!UsesDirectInput()) return 0;
    for (int i = 0; i < g_input.padCount; ++i) {
        PadRecord& p = g_input.pads[i];
        // While the window is inactive all effects stop and the playing flags clear, so the
        // effects start again on the first call after the window is active.
        if (!IsWindowActive()) {
            if (p.constantPlaying && p.constantEffect) p.constantEffect->Stop();
            if (p.sinePlaying && p.sineEffect) p.sineEffect->Stop();
            p.constantPlaying = p.sinePlaying = 0;
            continue;
        }
        if (!p.device) continue;
        if (p.vibrationOn != p.constantPlaying) {
            if (p.constantEffect) {
                // One iteration; the effect itself was created with an infinite duration.
                if (p.vibrationOn)
                    p.constantEffect->Start(1, 0);
                else
                    p.constantEffect->Stop();
            }
            p.constantPlaying = p.vibrationOn;
        }
        int sine = (p.vibrationOn == 1 && p.vibrationPower > 5000) ? 1 : 0;
        if (sine != p.sinePlaying) {
            if (p.sineEffect) {
                if (sine)
                    p.sineEffect->Start(1, 0);
                else
                    p.sineEffect->Stop();
            }
            p.sinePlaying = sine;
        }
    }
    return 0;
}

// pads[padNumber - 1] is used. Nothing happens without a device, without a constant effect, or
// when no vibration is running; otherwise the power goes back to 10000 and the effects are
// stopped.
int StopPadVibration(int padNumber) {
    int result;
    if (ReadersFirstStep(&result)) return result;
    int i = padNumber - 1;
    if (i < 0 || i >= g_input.padCount) return 0;
    PadRecord& p = g_input.pads[i];
    if (!p.device || !p.constantEffect || !p.vibrationOn) return 0;
    p.vibrationOn = 0;
    p.vibrationPower = 10000;
    ApplyPadVibration();
    return 0;
}

int UpdatePadVibrationTimers() {
    if (!UsesDirectInput()) return 0;
    DWORD now = timeGetTime();
    for (int i = 0; i < g_input.padCount; ++i) {
        PadRecord& p = g_input.pads[i];
        // A negative duration means the vibration runs until it is stopped.
        if (!p.device || !p.vibrationOn || p.vibrationDuration < 0) continue;
        if (now != p.vibrationTick) {
            // Unsigned subtraction handles the millisecond counter wrapping around: from a tick of
            // 1000 to now 1016 adds 16.
            DWORD d = now - p.vibrationTick;
            // A negative difference is not added.
            if ((int32_t)d > 0) p.vibrationElapsed += (int)d;
            p.vibrationTick = now;
        }
        // Takes a pad number counted from 1, hence i + 1.
        if (p.vibrationElapsed >= p.vibrationDuration) StopPadVibration(i + 1);
    }
    // Applied on every call, so a change in window activity takes effect even when no timer ran
    // out.
    ApplyPadVibration();
    return 0;
}

// Each pad's cooperative level follows the window: exclusive in the foreground while active,
// non-exclusive in the background otherwise. A device must be unacquired before its level can
// change. The keyboard is only reacquired; the mouse is left as it is.
int ReacquireInputDevices() {
    if (!UsesDirectInput()) return 0;
    for (int i = 0; i < g_input.padCount; ++i) {
        IDirectInputDevice8A* d = g_input.pads[i].device;
        if (!d) continue;
        d->Unacquire();
        d->SetCooperativeLevel(GetMainHwnd(), IsWindowActive() ? (DISCL_EXCLUSIVE | DISCL_FOREGROUND)
                                                               : (DISCL_NONEXCLUSIVE | DISCL_BACKGROUND));
        d->Acquire();
    }
    if (g_input.keyboardDevice) {
        g_input.keyboardDevice->Unacquire();
        g_input.keyboardDevice->Acquire();
    }
    return 0;
}
