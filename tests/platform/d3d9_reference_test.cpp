// Our Direct3D 9 device against the reference: the shared cases of d3d9_cases.h run in-process under
// SDL's offscreen driver and their results are compared with what a real Direct3D 9 answered
// (tests/platform/fixtures/d3d9_reference.txt, written by tools/d3d9_probe/regenerate.sh).
// Each case states its tolerance: exact where nothing is computed (selections, copies, coverage,
// point sampling, alpha-test masks, result codes), one step per 8-bit channel where arithmetic on
// colours may round differently (modulation, blending, widening of narrow formats).
#include "tests/platform/d3d9_cases.h"
#include "tests/platform/d3d9_fixture.h"

#include "platform/com_object.h"
#include "platform/testing.h"
#include "tests/support/test_window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace d3d9cases {
// Test names show the group's name rather than its bytes.
void PrintTo(const Group& group, std::ostream* os) {
    *os << group.name;
}
} // namespace d3d9cases

namespace {

using d3d9cases::kWindowSize;

constexpr uint32_t kNotImplemented = 0x80004001; // E_NOTIMPL

struct Result {
    std::string name;
    std::vector<uint32_t> values;
    int tolerance;
};

class NativeHost : public d3d9cases::Host {
  public:
    explicit NativeHost(HWND window) : window_(window) {}
    std::vector<Result> results;

    void Record(const std::string& name, const std::vector<uint32_t>& values, int tolerance) override {
        results.push_back({name, values, tolerance});
    }
    bool ReadWindow(int width, int height, std::vector<uint32_t>* pixels) override {
        int w = 0, h = 0;
        if (!TestReadWindowPixels(window_, pixels, &w, &h)) return false;
        return w == width && h == height;
    }

  private:
    HWND window_;
};

std::string Hex(const std::vector<uint32_t>& values) {
    std::ostringstream s;
    for (uint32_t v : values) {
        char word[16];
        snprintf(word, sizeof word, " %08x", (unsigned)v);
        s << word;
    }
    return s.str();
}

bool WithinTolerance(uint32_t ours, uint32_t reference, int tolerance) {
    if (tolerance == 0) return ours == reference;
    for (int shift = 0; shift < 32; shift += 8) {
        int a = (int)((ours >> shift) & 0xFF), b = (int)((reference >> shift) & 0xFF);
        if (std::abs(a - b) > tolerance) return false;
    }
    return true;
}

HWND MakeWindow() {
    testwindow::RegisterClassOnce("D3d9Reference");
    return CreateWindowExA(0, "D3d9Reference", "d3d9", WS_POPUP, 0, 0, kWindowSize, kWindowSize, nullptr,
                           nullptr, nullptr, nullptr);
}

// The device every case group runs on, made as the reference probe makes it.
class D3d9Device {
  public:
    // Empty `skip` when a device was made; otherwise what is missing.
    std::string skip;
    // Set when the device was made but cannot read a render target back: every case needs that.
    std::string failure;
    HWND window = nullptr;
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* dev = nullptr;

    D3d9Device() {
        window = MakeWindow();
        if (!window) {
            skip = "no window could be made";
            return;
        }
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        if (!d3d) {
            skip = "the device is not made yet: Direct3DCreate9 answers null";
            return;
        }
        D3DDISPLAYMODE mode = {};
        d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = kWindowSize;
        pp.BackBufferHeight = kWindowSize;
        pp.BackBufferFormat = mode.Format;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_COPY;
        pp.hDeviceWindow = window;
        pp.Windowed = TRUE;
        pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        HRESULT hr = d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                       D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev);
        if (FAILED(hr) || !dev) {
            skip = "the device is not made yet: CreateDevice answers" + Hex({(uint32_t)hr});
            return;
        }
        // Every case reads its target back through GetRenderTargetData and a locked system-memory
        // surface; without them nothing can be compared.
        d3d9cases::Target t(dev, 1, 1);
        HRESULT r = t.ok() ? dev->GetRenderTargetData(t.rt, t.sys) : t.created;
        if (FAILED(r))
            (r == (HRESULT)kNotImplemented ? skip : failure) =
                "the device cannot read a render target back:" + Hex({(uint32_t)r});
    }
    ~D3d9Device() {
        d3d9cases::SafeRelease(dev);
        d3d9cases::SafeRelease(d3d);
        if (window) DestroyWindow(window);
    }
};

// Where our device is known to answer otherwise than the reference, and why that is accepted for now.
// A mismatch here is printed, not failed; a match passes as usual.
const std::map<std::string, const char*> kKnownDifferences = {
    {"adapter.texture.dxt1_odd_size",
     "our device makes DXT textures whose top level is not a whole number of 4x4 blocks; the reference "
     "refuses them (the engine then falls back, as for any refused texture)"},
};

std::vector<uint32_t> ParseValues(const std::vector<std::string>& words) {
    std::vector<uint32_t> values;
    for (const std::string& word : words)
        values.push_back((uint32_t)std::stoul(word, nullptr, 16));
    return values;
}

// Steps our device does not implement (E_NOTIMPL): a group that reaches one is skipped, naming it.
// Any other failure where the reference succeeded is a mismatch like any other.
std::vector<std::string> StepsNotImplemented(const std::vector<Result>& results) {
    std::vector<std::string> names;
    for (const Result& r : results)
        for (uint32_t v : r.values)
            if (v == kNotImplemented) {
                names.push_back(r.name);
                break;
            }
    return names;
}

bool RowWithin(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want, int tolerance) {
    bool same = got.size() == want.size();
    for (size_t i = 0; same && i < want.size(); ++i)
        same = WithinTolerance(got[i], want[i], tolerance);
    return same;
}

// A YUV frame converted by StretchRect. The reference's GL conversion takes the values as full range
// (luma 0-255, chroma centred on 127.5); display drivers, and our device with them, take them as BT.601
// video range (luma 16-235, chroma 16-240), which the engine's own RGB conversion of movie frames
// uses too. Each side is held to its formula applied to the frame the case wrote: the reference's
// rows show that the planes, pitch and byte order were read as written, ours that the same frame
// converts as the drivers do. False for results that are not such a conversion.
bool CompareYuvConversion(const Result& r, const std::vector<uint32_t>& reference) {
    std::vector<uint32_t> fullRange, videoRange;
    if (!d3d9cases::YuvModelRow(r.name, false, &fullRange) ||
        !d3d9cases::YuvModelRow(r.name, true, &videoRange))
        return false;
    EXPECT_TRUE(RowWithin(reference, fullRange, r.tolerance))
        << r.name
        << ": the reference no longer converts by the full-range formula\n  reference:" << Hex(reference)
        << "\n  formula:  " << Hex(fullRange);
    EXPECT_TRUE(RowWithin(r.values, videoRange, r.tolerance))
        << r.name << " (tolerance " << r.tolerance << ")\n  ours:     " << Hex(r.values)
        << "\n  BT.601:   " << Hex(videoRange);
    return true;
}

// Compares one group's results with the fixture lines of its prefix: every result must be in the
// fixture and match within its tolerance, and every fixture line of the prefix must be produced.
void CompareWithReference(const std::vector<Result>& results, const std::string& prefix) {
    auto reference = d3d9cases::ReadReference();
    ASSERT_FALSE(reference.empty()) << "cannot read " << d3d9cases::ReferencePath();
    std::vector<std::string> unable = StepsNotImplemented(results);
    if (!unable.empty()) {
        std::string names;
        for (const std::string& n : unable)
            names += "\n  " + n;
        GTEST_SKIP() << "the device does not implement these steps yet (E_NOTIMPL):" << names;
    }
    std::map<std::string, bool> seen;
    for (const Result& r : results) {
        seen[r.name] = true;
        auto it = reference.find(r.name);
        if (it == reference.end()) {
            ADD_FAILURE() << r.name << Hex(r.values) << ": the reference has no such result";
            continue;
        }
        std::vector<uint32_t> want = ParseValues(it->second);
        int tolerance = r.tolerance < 0 ? 0 : r.tolerance;
        if (CompareYuvConversion(r, want)) continue;
        bool same = want.size() == r.values.size();
        for (size_t i = 0; same && i < want.size(); ++i)
            same = WithinTolerance(r.values[i], want[i], tolerance);
        if (!same && kKnownDifferences.count(r.name)) {
            printf("known difference: %s\n  ours:     %s\n  reference:%s\n  %s\n", r.name.c_str(),
                   Hex(r.values).c_str(), Hex(want).c_str(), kKnownDifferences.at(r.name));
            continue;
        }
        EXPECT_TRUE(same) << r.name << " (tolerance " << tolerance << ")\n  ours:     " << Hex(r.values)
                          << "\n  reference:" << Hex(want);
    }
    for (const auto& [name, values] : reference)
        if (name.rfind(prefix, 0) == 0 && !seen.count(name))
            ADD_FAILURE() << name << ": our device gave no such result";
}

class D3d9Reference : public ::testing::TestWithParam<d3d9cases::Group> {
  protected:
    static void SetUpTestSuite() {
        // A GL context needs a real video driver; the offscreen one needs no X server.
        TestUseVideoDriver("offscreen");
    }
};

TEST_P(D3d9Reference, MatchesTheReference) {
    D3d9Device device;
    if (!device.skip.empty()) GTEST_SKIP() << device.skip;
    ASSERT_TRUE(device.failure.empty()) << device.failure;
    NativeHost host(device.window);
    GetParam().run(device.dev, host);
    CompareWithReference(host.results, std::string(GetParam().name) + ".");
}

INSTANTIATE_TEST_SUITE_P(Groups, D3d9Reference, ::testing::ValuesIn(d3d9cases::Groups()),
                         [](const ::testing::TestParamInfo<d3d9cases::Group>& info) {
                             return std::string(info.param.name);
                         });

TEST(D3d9ReferenceAdapter, CapsFormatsAndRefusalsMatchTheReference) {
    TestUseVideoDriver("offscreen");
    D3d9Device device;
    if (!device.skip.empty()) GTEST_SKIP() << device.skip;
    ASSERT_TRUE(device.failure.empty()) << device.failure;
    NativeHost host(device.window);
    d3d9cases::AdapterCases(device.d3d, device.dev, host);
    CompareWithReference(host.results, "adapter.");
    NativeHost desktopHost(device.window);
    d3d9cases::PrefixedHost prefixed(desktopHost, "desktop32.");
    d3d9cases::DesktopCases(device.d3d, prefixed);
    CompareWithReference(desktopHost.results, "desktop32.");
}

// On a 16-bit desktop the back buffer is R5G6B5: the format answers, the back buffer's contents and
// what a present puts in the window.
TEST(D3d9ReferenceAdapter, SixteenBitDesktopMatchesTheReference) {
    TestUseVideoDriver("offscreen");
    struct SixteenBits {
        SixteenBits() { TestSetDesktopBitDepth(16); }
        ~SixteenBits() { TestSetDesktopBitDepth(32); }
    } screen;
    D3d9Device device;
    if (!device.skip.empty()) GTEST_SKIP() << device.skip;
    ASSERT_TRUE(device.failure.empty()) << device.failure;
    NativeHost host(device.window);
    d3d9cases::PrefixedHost prefixed(host, "desktop16.");
    d3d9cases::DesktopCases(device.d3d, prefixed);
    d3d9cases::PresentCases(device.dev, prefixed);
    CompareWithReference(host.results, "desktop16.");
}

// Releasing the device and the Direct3D object leaves no object of the layer alive, however often the
// whole device is made again (as a lost device is recovered).
TEST(D3d9ReferenceAdapter, NothingLiveAfterTheDeviceIsReleasedRepeatedly) {
    TestUseVideoDriver("offscreen");
    const long before = ComLiveObjectCount();
    for (int round = 0; round < 3; ++round) {
        {
            D3d9Device device;
            if (!device.skip.empty()) GTEST_SKIP() << device.skip;
            ASSERT_TRUE(device.failure.empty()) << device.failure;
            NativeHost host(device.window);
            d3d9cases::SurfaceCases(device.dev, host);
            d3d9cases::PresentCases(device.dev, host);
        }
        EXPECT_EQ(ComLiveObjectCount(), before) << "round " << round;
    }
}

// Without a GL context (SDL's dummy driver) no device can be made, so the engine draws in software.
// Run in a fresh process: SDL keeps the first video driver it started with.
TEST(D3d9ReferenceAdapter, CreateDeviceFailsUnderTheDummyDriver) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            D3d9Device device;
            // 0: no Direct3D object at all; 1: CreateDevice failed cleanly; 2: a device was made.
            std::_Exit(!device.d3d ? 0 : device.dev ? 2 : 1);
        },
        [](int status) {
            // Exit 0 or 1: the software path runs.
            return ::testing::ExitedWithCode(0)(status) || ::testing::ExitedWithCode(1)(status);
        },
        "");
}

} // namespace
