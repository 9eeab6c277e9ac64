// The shader pack, the start-up shaders and the mesh vertex declarations on the stand-in device,
// with its 2.0-shader switch on and off.
#include "core/tracked_memory.h"
#include "graphics/shader_constants.h"
#include "graphics/screen_state_internal.h"
#include "graphics/shader_pack.h"
#include "graphics/testing_graphics.h"
#include "core/engine.h"
#include "core/window.h"
#include "lifecycle/engine_lifecycle.h"
#include "platform/com_object.h"
#include "tests/core/log_capture.h"
#include "tests/graphics/device_fixture.h"
#include "tests/support/archive_writer.h"
#include "tests/support/device_test_setup.h"

#include <map>
#include <string>

namespace {
using Bytes = std::vector<uint8_t>;
using Slots = std::map<int, std::vector<DWORD>>; // slot -> code tokens

// The code is three 4-byte tokens, 12 bytes in all. The last is the end token whose low two bytes
// the end-token case zeroes.
const std::vector<DWORD> kVertexCode = {0xFFFE0200u, 0x12345678u, 0x0000FFFFu};
const std::vector<DWORD> kPixelCode = {0xFFFF0200u, 0x0000FFFFu};

// Writes v low byte first at byte offset `at`.
void PutU16(Bytes& b, size_t at, uint16_t v) {
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}

// A pack of the stored layout: 20,992 records of six sizes, then the code in slot order.
Bytes BuildPack(const Slots& vertex, const Slots& pixel, const std::map<int, uint16_t>& rawVertexSizes = {}) {
    // The size table fills the first kShaderPackCodeStart bytes, with one 16-bit entry per slot at
    // byte offset slot × 2. Pixel slots are numbered after the kVertexShaderSlots vertex slots.
    // std::map visits slots in ascending order, so code lands in slot order, all vertex code
    // before pixel code.
    Bytes pack(kShaderPackCodeStart, 0);
    auto add = [&](const Slots& slots, size_t firstSlot) {
        for (const auto& [slot, code] : slots) {
            // Entries are byte counts at four bytes per token, so 3 tokens record 12.
            PutU16(pack, (firstSlot + slot) * 2, (uint16_t)(code.size() * 4));
            const auto* p = reinterpret_cast<const uint8_t*>(code.data());
            pack.insert(pack.end(), p, p + code.size() * 4);
        }
    };
    add(vertex, 0);
    add(pixel, kVertexShaderSlots);
    // Raw sizes overwrite entries after the code is appended, so the table can disagree with the
    // code actually stored.
    for (const auto& [slot, size] : rawVertexSizes)
        PutU16(pack, (size_t)slot * 2, size);
    return pack;
}

// The stored block: an LZ block of an archive image holding the LZ-packed pack.
Bytes BuildStoredBlock(const Bytes& pack, const char* name = kShaderPackFileName) {
    // The pack is LZ-packed as a file of the archive, and the archive image is LZ-packed again.
    testarchive::Writer w;
    w.AddFile(name, testlz::Pack(pack));
    return testlz::Pack(w.Build());
}

class ShaderPackTest : public DeviceTest {
  protected:
    void SetUp() override {
        DeviceTest::SetUp();
        log_ = std::make_unique<LogCapture>();
    }
    // Shaders and declarations are released only when a device exists. The pack, the stored-pack
    // registration and the constant mirror are then cleared, so the next test starts without them.
    void TearDown() override {
        if (device_) {
            ReleaseVertexDeclarations();
            ReleaseAllShaders();
        }
        FreeShaderPack();
        TestSetStoredShaderPack(nullptr, 0);
        std::memset(&g_shaderConstants, 0, sizeof g_shaderConstants);
        DeviceTest::TearDown();
        log_.reset();
    }
    // The device with or without 2.0 shaders; the usable flags follow its caps as at start-up.
    void MakeDeviceWithShaders(bool shaders20) {
        // The options take effect at MakeDevice, so they are set first.
        TestD3d9Options o;
        o.shaders20 = shaders20 ? TRUE : FALSE;
        TestSetD3d9Options(o);
        MakeDevice();
        if (!device_) return;
        D3DCAPS9 caps;
        device_->GetDeviceCaps(&caps);
        g_graphicsDevice.vertexShader2Usable = caps.VertexShaderVersion >= D3DVS_VERSION(2, 0) ? 1 : 0;
        g_graphicsDevice.pixelShader2Usable = caps.PixelShaderVersion >= D3DPS_VERSION(2, 0) ? 1 : 0;
    }
    void UseStoredBlock(Bytes block) {
        // stored_ owns the registered bytes and keeps them until TearDown clears the registration.
        stored_ = std::move(block);
        TestSetStoredShaderPack(stored_.data(), (uint32_t)stored_.size());
    }
    std::string LogText() { return log_->Read(); }

    std::unique_ptr<LogCapture> log_;
    Bytes stored_;
};

#define MAKE_SHADER_DEVICE_OR_SKIP(on)                                                                       \
    do {                                                                                                     \
        MakeDeviceWithShaders(on);                                                                           \
        if (IsSkipped() || HasFatalFailure()) return;                                                        \
    } while (0)

const Slots kStartupVertex = {{kStartupVertexShaderSlot, kVertexCode}};
const Slots kStartupPixel = {{kStartupPixelShaderSlot, kPixelCode}};

// Without 2.0 shaders, set-up still returns 0 but leaves shaders off. It allocates no tracked
// block and logs the not-used line with no unpacking message.
TEST_F(ShaderPackTest, WithoutShaderModel2ThePackIsNotLoadedAndTheFirstRegistersAreSet) {
    MAKE_SHADER_DEVICE_OR_SKIP(false);
    UseStoredBlock(BuildStoredBlock(BuildPack(kStartupVertex, kStartupPixel)));
    const int32_t blocks = GetTrackedMemoryTotals().blockCount;
    EXPECT_EQ(SetupProgrammableShaders(), 0);
    EXPECT_EQ(g_deviceStateCache.shadersUsable, 0);
    EXPECT_EQ(g_shaderPack.pack, nullptr);
    EXPECT_EQ(GetTrackedMemoryTotals().blockCount, blocks);
    EXPECT_NE(LogText().find("プログラマブルシェーダーを使用しません\r\n"), std::string::npos);
    EXPECT_EQ(LogText().find("展開"), std::string::npos);
    // Only the mirror gets the first registers while shaders are off.
    const float vs0[4] = {0.0f, 1.0f, 0.0f, 0.0f}, ps0[4] = {0.0f, 0.5f, 1.0f, 2.0f};
    EXPECT_EQ(std::memcmp(g_shaderConstants.vsFloat[0], vs0, 16), 0);
    EXPECT_EQ(std::memcmp(g_shaderConstants.psFloat[0], ps0, 16), 0);
    // Starting from 9s, reading back 0 shows the device register was never written, even though
    // the mirror holds values.
    float onDevice[4] = {9, 9, 9, 9};
    device_->GetVertexShaderConstantF(0, onDevice, 1);
    EXPECT_EQ(onDevice[1], 0.0f);

    // Only one of the two shader types at 2.0 is not enough either.
    g_graphicsDevice.vertexShader2Usable = 1;
    SetupProgrammableShaders();
    EXPECT_EQ(g_deviceStateCache.shadersUsable, 0);
    EXPECT_EQ(g_shaderPack.pack, nullptr);
}

TEST_F(ShaderPackTest, PackUnpacksIntoSlotsAndStartUpMakesOnlyItsTwoShaders) {
    MAKE_SHADER_DEVICE_OR_SKIP(true);
    // Record 100 has sizes {0, 120, 0, 0, 64, 0}: slots 601 and 604, the second 120 bytes on.
    Slots vertex = kStartupVertex;
    // 30 tokens are 120 bytes and 16 tokens are 64, matching the record's sizes.
    vertex[601] = std::vector<DWORD>(30, 0xFFFE0200u);
    vertex[604] = std::vector<DWORD>(16, 0xFFFE0200u);
    Slots pixel = kStartupPixel;
    pixel[7] = kPixelCode;
    UseStoredBlock(BuildStoredBlock(BuildPack(vertex, pixel)));
    // Counting before set-up lets the +2 below count only what set-up creates.
    const long live = ComLiveObjectCount();

    EXPECT_EQ(SetupProgrammableShaders(), 0);
    EXPECT_EQ(g_deviceStateCache.shadersUsable, 1);
    EXPECT_NE(LogText().find("プログラマブルシェーダーを使用します\r\n"), std::string::npos);
    const ShaderPackState& s = g_shaderPack;
    ASSERT_NE(s.pack, nullptr);
    ASSERT_NE(s.vertexCode[601], nullptr);
    const auto* base = reinterpret_cast<const uint8_t*>(s.vertexCode[601]);
    EXPECT_EQ(base, s.pack + kShaderPackCodeStart); // the first non-empty slot
    // Slot 604 starts right after slot 601's 120 bytes; the zero-size slots around them stay null.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(s.vertexCode[604]), base + 120);
    for (int k : {600, 602, 603, 605})
        EXPECT_EQ(s.vertexCode[k], nullptr) << k;
    // Pixel code follows the last vertex code.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(s.pixelCode[7]),
              reinterpret_cast<const uint8_t*>(s.vertexCode[kStartupVertexShaderSlot]) + 12);

    // Exactly the two start-up shaders exist, made from their slots' code.
    EXPECT_EQ(ComLiveObjectCount(), live + 2);
    ASSERT_NE(s.vertexShaders[kStartupVertexShaderSlot], nullptr);
    ASSERT_NE(s.pixelShaders[kStartupPixelShaderSlot], nullptr);
    EXPECT_EQ(s.vertexShaders[601], nullptr);
    EXPECT_EQ(s.pixelShaders[7], nullptr);
    DWORD code[3] = {};
    UINT size = sizeof code;
    s.vertexShaders[kStartupVertexShaderSlot]->GetFunction(code, &size);
    // The shader gives back its 12 bytes, the three tokens of kVertexCode, with the middle token
    // intact.
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(code[1], 0x12345678u);
    // With shaders on, the first registers reach the device as well.
    float vs0[4] = {}, ps0[4] = {};
    device_->GetVertexShaderConstantF(0, vs0, 1);
    device_->GetPixelShaderConstantF(0, ps0, 1);
    // Register 0 now holds the mirror's values: 1.0 in the second vertex float and 2.0 in the
    // fourth pixel float.
    EXPECT_EQ(vs0[1], 1.0f);
    EXPECT_EQ(ps0[3], 2.0f);

    // A second set-up (as after a reset) keeps the pack: nothing is unpacked or allocated again.
    const uint8_t* pack = s.pack;
    const int32_t blocks = GetTrackedMemoryTotals().blockCount;
    SetupProgrammableShaders();
    // The pack pointer, the block count and the COM count are all unchanged, so the loaded pack is
    // reused and no shader is created twice.
    EXPECT_EQ(s.pack, pack);
    EXPECT_EQ(GetTrackedMemoryTotals().blockCount, blocks);
    EXPECT_EQ(ComLiveObjectCount(), live + 2);

    // Release takes the shaders off the device first, then drops every object.
    device_->SetVertexShader(s.vertexShaders[kStartupVertexShaderSlot]);
    device_->SetPixelShader(s.pixelShaders[kStartupPixelShaderSlot]);
    g_deviceStateCache.currentVertexShader = s.vertexShaders[kStartupVertexShaderSlot];
    EXPECT_EQ(ReleaseAllShaders(), 0);
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    // The test device answers D3DERR_NOTFOUND when no shader is bound.
    EXPECT_EQ(device_->GetVertexShader(&vs), D3DERR_NOTFOUND);
    EXPECT_EQ(device_->GetPixelShader(&ps), D3DERR_NOTFOUND);
    EXPECT_EQ(g_deviceStateCache.currentVertexShader, nullptr);
    EXPECT_EQ(s.vertexShaders[kStartupVertexShaderSlot], nullptr);
    EXPECT_EQ(ComLiveObjectCount(), live);
    // Shutdown frees both blocks.
    FreeShaderPack();
    EXPECT_EQ(GetTrackedMemoryTotals().blockCount, blocks - 2);
}

TEST_F(ShaderPackTest, PacksThatCannotBeUsedLeaveShadersOff) {
    MAKE_SHADER_DEVICE_OR_SKIP(true);
    const Bytes good = BuildPack(kStartupVertex, kStartupPixel);
    Bytes damaged = BuildStoredBlock(good);
    // Halving the stored block cuts off its LZ data, so unpacking fails.
    damaged.resize(damaged.size() / 2); // the block's tokens end early
    Bytes noEndToken = good;
    // The start-up vertex shader's end token is overwritten: the device never reads past its slot.
    noEndToken[kShaderPackCodeStart + 8] = 0;
    noEndToken[kShaderPackCodeStart + 9] = 0;
    const char* unpackFailure = "シェーダーコードを展開するメモリ領域の確保に失敗しました\r\n";
    struct Case {
        const char* what;
        Bytes stored;
        bool storeNothing;
        // packLoads marks cases where the pack is accepted but shaders still end up off. The other
        // cases must log the unpack failure, followed by the not-used line.
        bool packLoads;
    } cases[] = {
        {"no stored pack", {}, true, false},
        {"a block that does not unpack", damaged, false, false},
        {"an archive without the pack file", BuildStoredBlock(good, "Other.bin"), false, false},
        {"code sizes past the pack's end",
         BuildStoredBlock(BuildPack(kStartupVertex, kStartupPixel, {{kStartupVertexShaderSlot, 4000}})),
         false, false},
        {"an odd code size", BuildStoredBlock(BuildPack(kStartupVertex, kStartupPixel, {{5, 3}})), false,
         false},
        {"no start-up vertex shader", BuildStoredBlock(BuildPack({}, kStartupPixel)), false, true},
        {"start-up code without its end token", BuildStoredBlock(noEndToken), false, true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set-up keeps a pack that is already loaded, so it is freed here to make every case load
        // its own.
        FreeShaderPack();
        if (c.storeNothing)
            TestSetStoredShaderPack(nullptr, 0);
        else
            UseStoredBlock(c.stored);
        log_->Restart();
        const long live = ComLiveObjectCount();
        EXPECT_EQ(SetupProgrammableShaders(), 0);
        EXPECT_EQ(g_deviceStateCache.shadersUsable, 0);
        EXPECT_EQ(g_shaderPack.pack != nullptr, c.packLoads);
        const std::string text = LogText();
        const size_t failure = text.find(unpackFailure);
        if (c.packLoads) {
            EXPECT_EQ(failure, std::string::npos);
        } else {
            ASSERT_NE(failure, std::string::npos);
            // The search starts at the failure's position, so the not-used line must follow it.
            EXPECT_NE(text.find("プログラマブルシェーダーを使用しません\r\n", failure), std::string::npos);
        }
        // This text is not part of the not-used line, so the check fails only if the used line
        // appears.
        EXPECT_EQ(text.find("使用します"), std::string::npos);
        // Whatever was created stays in its slot until the next release.
        ReleaseAllShaders();
        // Releasing returns the COM count to where the case began, whatever the failed set-up
        // created.
        EXPECT_EQ(ComLiveObjectCount(), live);
    }
}

TEST_F(ShaderPackTest, MeshDeclarationsFollowTheirLayoutTable) {
    MAKE_SHADER_DEVICE_OR_SKIP(true);
    const long live = ComLiveObjectCount();
    EXPECT_EQ(CreateVertexDeclarations(), 0);
    // One object is made per mesh layout, plus the plain declaration.
    EXPECT_EQ(ComLiveObjectCount(), live + kMeshDeclarationCount + 1);
    auto elements = [](IDirect3DVertexDeclaration9* d) {
        std::vector<D3DVERTEXELEMENT9> out;
        UINT n = 0;
        // A null buffer asks only for the element count, which includes the end marker. A missing
        // declaration gives an empty list.
        if (!d || d->GetDeclaration(nullptr, &n) != D3D_OK) return out;
        out.resize(n);
        d->GetDeclaration(out.data(), &n);
        return out;
    };
    struct Expect {
        int offset, type, usage, index;
    };
    auto check = [&](IDirect3DVertexDeclaration9* d, const std::vector<Expect>& want) {
        auto got = elements(d);
        ASSERT_EQ(got.size(), want.size() + 1); // and the end marker
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].Stream, 0);
            EXPECT_EQ(got[i].Offset, want[i].offset);
            EXPECT_EQ(got[i].Type, want[i].type);
            EXPECT_EQ(got[i].Method, D3DDECLMETHOD_DEFAULT);
            EXPECT_EQ(got[i].Usage, want[i].usage);
            EXPECT_EQ(got[i].UsageIndex, want[i].index);
        }
        EXPECT_EQ(got.back().Stream, 0xFF);
        EXPECT_EQ(got.back().Type, D3DDECLTYPE_UNUSED);
    };
    const int P = D3DDECLUSAGE_POSITION, N = D3DDECLUSAGE_NORMAL, C = D3DDECLUSAGE_COLOR,
              I = D3DDECLUSAGE_BLENDINDICES, W = D3DDECLUSAGE_BLENDWEIGHT, T = D3DDECLUSAGE_TEXCOORD;
    const int F2 = D3DDECLTYPE_FLOAT2, F3 = D3DDECLTYPE_FLOAT3, F4 = D3DDECLTYPE_FLOAT4,
              RGBA = D3DDECLTYPE_D3DCOLOR, U4 = D3DDECLTYPE_UBYTE4;
    const ShaderPackState& s = g_shaderPack;
    // Offsets add up element sizes: FLOAT3 is 12 bytes, UBYTE4 and D3DCOLOR 4, FLOAT4 16 and
    // FLOAT2 8. Here position is at 0, normal at 12 and the colours at 24 and 28.
    check(s.meshDeclarations[0], {{0, F3, P, 0}, {12, F3, N, 0}, {24, RGBA, C, 0}, {28, RGBA, C, 1}});
    check(s.meshDeclarations[MeshDeclarationIndex(0, 1, 2)], {{0, F3, P, 0},
                                                              {12, U4, I, 0},
                                                              {16, F4, W, 0},
                                                              {32, F3, N, 0},
                                                              {44, RGBA, C, 0},
                                                              {48, RGBA, C, 1},
                                                              {52, F4, T, 0},
                                                              {68, F4, T, 1}});
    check(s.meshDeclarations[MeshDeclarationIndex(1, 0, 1)], {{0, F3, P, 0},
                                                              {12, F3, N, 0},
                                                              {24, F3, N, 1},
                                                              {36, F3, N, 2},
                                                              {48, RGBA, C, 0},
                                                              {52, RGBA, C, 1},
                                                              {56, F4, T, 0}});
    // Position (12), two index sets (8), two weight sets (32) and three normals (36) reach 88. The
    // two colours bring it to 96, where eight FLOAT4 texture coordinates start, 16 bytes apart.
    std::vector<Expect> last = {{0, F3, P, 0},    {12, U4, I, 0},  {16, U4, I, 1}, {20, F4, W, 0},
                                {36, F4, W, 1},   {52, F3, N, 0},  {64, F3, N, 1}, {76, F3, N, 2},
                                {88, RGBA, C, 0}, {92, RGBA, C, 1}};
    for (int t = 0; t < 8; ++t)
        last.push_back({96 + 16 * t, F4, T, t});
    check(s.meshDeclarations[53], last);
    // The plain layout ends with two FLOAT2 texture coordinates of 8 bytes each, at 32 and 40.
    check(
        s.plainDeclaration,
        {{0, F3, P, 0}, {12, F3, N, 0}, {24, RGBA, C, 0}, {28, RGBA, C, 1}, {32, F2, T, 0}, {40, F2, T, 1}});

    // Making them again replaces the old ones; releasing leaves none.
    CreateVertexDeclarations();
    EXPECT_EQ(ComLiveObjectCount(), live + kMeshDeclarationCount + 1);
    ReleaseVertexDeclarations();
    EXPECT_EQ(ComLiveObjectCount(), live);
    EXPECT_EQ(s.meshDeclarations[53], nullptr);
}

// The test device accepts an FVF draw but returns D3DERR_INVALIDCALL once a vertex shader is
// bound. The shader is unbound before EndScene.
TEST_F(ShaderPackTest, TheDeviceRefusesToDrawWithAShader) {
    MAKE_SHADER_DEVICE_OR_SKIP(true);
    IDirect3DVertexShader9* vs = nullptr;
    ASSERT_EQ(device_->CreateVertexShader(kVertexCode.data(), &vs), D3D_OK);
    device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    struct V {
        float x, y, z, rhw;
        DWORD c;
    } tri[3] = {{0, 0, 0, 1, 0xFFFFFFFF}, {8, 0, 0, 1, 0xFFFFFFFF}, {0, 8, 0, 1, 0xFFFFFFFF}};
    device_->BeginScene();
    EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V)), D3D_OK);
    device_->SetVertexShader(vs);
    EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V)), D3DERR_INVALIDCALL);
    device_->SetVertexShader(nullptr);
    device_->EndScene();
    vs->Release();
}
} // namespace

// The engine started on the device path sets shaders up as part of its device set-up, and drops
// them with the device.
TEST(ShaderStartup, EngineOnTheDeviceTurnsShadersOnOnlyWithThePackAndShaderModel2) {
    UseOffscreenDevice();
    LogCapture log;
    const Bytes stored = BuildStoredBlock(BuildPack(kStartupVertex, kStartupPixel));
    struct Case {
        bool shaders20, pack;
        int usable;
        const char* line;
    } cases[] = {
        {true, true, 1, "プログラマブルシェーダーを使用します\r\n"},
        {true, false, 0, "シェーダーコードを展開するメモリ領域の確保に失敗しました\r\n"},
        {false, true, 0, "プログラマブルシェーダーを使用しません\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Each case resets the test device, applies its 2.0 switch and stored pack, then starts
        // the engine on the device path in window mode.
        TestResetD3d9();
        TestD3d9Options o;
        o.shaders20 = c.shaders20 ? TRUE : FALSE;
        TestSetD3d9Options(o);
        // Without a pack the pointer is null, though the size is still passed.
        TestSetStoredShaderPack(c.pack ? stored.data() : nullptr, (uint32_t)stored.size());
        TestEnableDevicePath(true);
        ChangeWindowMode(1);
        const long live = ComLiveObjectCount();
        ASSERT_EQ(InitEngine(), 0);
        // Without a hardware device, the engine is ended and the device path turned off before
        // skipping, so no later test inherits them.
        if (!g_screenState.hardware) {
            EndEngine();
            TestEnableDevicePath(false);
            GTEST_SKIP() << "no Direct3D 9 device under this video driver";
        }
        const std::string text = log.Read();
        const size_t device = text.find("IDirect3DDevice9 オブジェクトを取得します");
        ASSERT_NE(device, std::string::npos);
        // The search starts at the device line, so the expected line must be logged after the
        // device is obtained.
        EXPECT_NE(text.find(c.line, device), std::string::npos) << text;
        EXPECT_EQ(g_deviceStateCache.shadersUsable, c.usable);
        // Declarations and the start-up vertex shader exist only when shaders were turned on.
        EXPECT_EQ(g_shaderPack.meshDeclarations[0] != nullptr, c.usable == 1);
        EXPECT_EQ(g_shaderPack.vertexShaders[kStartupVertexShaderSlot] != nullptr, c.usable == 1);
        EndEngine();
        EXPECT_EQ(g_shaderPack.pack, nullptr); // freed at graphics shutdown
        // Ending the engine leaves no COM object it created.
        EXPECT_EQ(ComLiveObjectCount(), live);
        TestEnableDevicePath(false);
        log.Restart();
    }
    // The stored pack and the test device are cleared for the tests that follow.
    TestSetStoredShaderPack(nullptr, 0);
    TestResetD3d9();
}
