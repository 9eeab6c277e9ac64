// The system keyboard and mouse of the DirectInput stand-in: what they say of themselves and the
// one data format each takes.
#include "platform/com.h"
#include "platform/dinput.h"
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The same checks run for the keyboard and the mouse; each case also carries the other device's
// data format, which its device must refuse.
TEST(DirectInputDevices, KeyboardAndMouseDescribeThemselvesAndTakeOnlyTheirFormat) {
    ASSERT_GE(CoInitialize(nullptr), 0);
    IDirectInput8A* input = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput8A,
                               reinterpret_cast<void**>(&input)),
              S_OK);
    ASSERT_EQ(input->Initialize(nullptr, 0x0800), DI_OK);
    // Each case pairs a system device GUID with the device class, the name and the data format
    // that device reports and accepts. It also holds the other device's format as the one to
    // refuse.
    struct Case {
        const GUID* guid;
        DWORD type;
        const char* name;
        const DIDATAFORMAT* format;
        const DIDATAFORMAT* other;
    } cases[] = {
        {&GUID_SysKeyboard, DI8DEVCLASS_KEYBOARD, "Keyboard", &c_dfDIKeyboard, &c_dfDIMouse},
        {&GUID_SysMouse, DI8DEVCLASS_POINTER, "Mouse", &c_dfDIMouse, &c_dfDIKeyboard},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IDirectInputDevice8A* device = nullptr;
        ASSERT_EQ(input->CreateDevice(*c.guid, &device, nullptr), DI_OK);
        DIDEVICEINSTANCEA info{};
        // With dwSize left at zero the call fails. The next call sets dwSize to the structure's
        // size, and GetDeviceInfo leaves that value in place.
        EXPECT_EQ(device->GetDeviceInfo(&info), DIERR_INVALIDPARAM); // the size must be set
        info.dwSize = sizeof info;
        ASSERT_EQ(device->GetDeviceInfo(&info), DI_OK);
        EXPECT_EQ(info.dwSize, sizeof info);
        // Both the instance GUID and the product GUID equal the system GUID that CreateDevice was
        // given.
        EXPECT_TRUE(info.guidInstance == *c.guid);
        EXPECT_TRUE(info.guidProduct == *c.guid);
        EXPECT_EQ(info.dwDevType, c.type);
        EXPECT_EQ(std::string(info.tszInstanceName), c.name);
        EXPECT_EQ(std::string(info.tszProductName), c.name);
        // The refused format leaves the device with no format at all, so the Acquire on the next
        // line still fails.
        EXPECT_EQ(device->SetDataFormat(c.other), DIERR_INVALIDPARAM);
        EXPECT_EQ(device->Acquire(), DIERR_INVALIDPARAM); // no format yet
        EXPECT_EQ(device->SetDataFormat(c.format), DI_OK);
        EXPECT_EQ(device->Acquire(), DI_OK);
        EXPECT_EQ(device->Unacquire(), DI_OK);
        // Each case's device is released inside the loop, before the next device is created.
        device->Release();
    }
    input->Release();
    CoUninitialize();
}

} // namespace
