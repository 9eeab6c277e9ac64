// Fifty device losses with models, masks, lights and user shaders alive: after every rebuild each
// device object the engine holds belongs to the new device, textures hold their pictures again, the
// number of live device objects and of tracked memory blocks stays where it was, and ending the
// engine brings both back to where they were before it started.
#include "tests/graphics/device_engine_fixture.h"

#include "core/handle_table.h"
#include "core/input.h"
#include "core/tracked_memory.h"
#include "graphics/graph.h"
#include "graphics/lights.h"
#include "graphics/mask_screen.h"
#include "graphics/model_system.h"
#include "graphics/presentation.h"
#include "graphics/render_state_cache.h"
#include "graphics/screen_mode.h"
#include "graphics/shader_constants.h"
#include "graphics/shader_pack.h"
#include "platform/testing_d3d9.h"
#include "platform/win32.h"
#include "tests/graphics/model_fixture.h"
#include "tests/support/archive_writer.h"
#include "tests/support/path_frames.h"

#include <map>

namespace {

using Bytes = std::vector<uint8_t>;

const DWORD kVertexCode[] = {0xFFFE0200u, 0x12345678u, 0x0000FFFFu};
const DWORD kPixelCode[] = {0xFFFF0200u, 0x0000FFFFu};

// A stored shader pack holding the two shaders start-up makes, so that shaders are on.
Bytes StoredPackWithStartupShaders() {
    Bytes pack(kShaderPackCodeStart, 0);
    auto add = [&](size_t slot, const DWORD* code, size_t words) {
        pack[slot * 2] = (uint8_t)(words * 4);
        pack[slot * 2 + 1] = (uint8_t)(words * 4 >> 8);
        const auto* p = reinterpret_cast<const uint8_t*>(code);
        pack.insert(pack.end(), p, p + words * 4);
    };
    add(kStartupVertexShaderSlot, kVertexCode, 3);
    add(kVertexShaderSlots + kStartupPixelShaderSlot, kPixelCode, 2);
    testarchive::Writer w;
    w.AddFile(kShaderPackFileName, testlz::Pack(pack));
    return testlz::Pack(w.Build());
}

// Whether a device object was made by the current device.
template <class T> bool OnCurrentDevice(T* object) {
    if (!object) return false;
    IDirect3DDevice9* device = nullptr;
    if (object->GetDevice(&device) != D3D_OK || !device) return false;
    device->Release();
    return device == g_graphicsDevice.device;
}

// Level 0 of a graph's first texture.
Bytes GraphTexture(GraphHandle graph) {
    const GraphRecord* rec = GetGraphRecord(graph);
    if (!rec || !rec->store || rec->store->pieceCount < 1 || !rec->store->pieces[0].texture) return {};
    IDirect3DTexture9* texture = rec->store->pieces[0].texture;
    D3DSURFACE_DESC desc;
    D3DLOCKED_RECT lr;
    if (texture->GetLevelDesc(0, &desc) != D3D_OK ||
        texture->LockRect(0, &lr, nullptr, D3DLOCK_READONLY) != D3D_OK)
        return {};
    Bytes out((const uint8_t*)lr.pBits, (const uint8_t*)lr.pBits + (size_t)lr.Pitch * desc.Height);
    texture->UnlockRect(0);
    return out;
}

int CreationsLogged() {
    const std::string log = ReadEngineLog(), line = "IDirect3DDevice9 オブジェクトを取得します";
    int n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        ++n;
    return n;
}

uint32_t Pattern(int x, int y) {
    return (uint32_t)((x * 37 + y * 11) & 0xFF) << 16 | (uint32_t)((x * 5 + y * 53) & 0xFF) << 8 |
           (uint32_t)((x * 91 + y * 29 + 7) & 0xFF);
}

class DeviceLiveObjects : public DeviceEngineTest {
  protected:
    void TearDown() override {
        DeviceEngineTest::TearDown();
        TestSetStoredShaderPack(nullptr, 0);
    }
    Bytes pack_;
};

TEST_F(DeviceLiveObjects, FiftyLossesWithModelsMasksLightsAndUserShadersLeaveNothingBehind) {
    TestD3d9Options options;
    options.shaders20 = TRUE;
    TestSetD3d9Options(options);
    pack_ = StoredPackWithStartupShaders();
    TestSetStoredShaderPack(pack_.data(), (uint32_t)pack_.size());
    const long objectsAtStart = ComLiveObjectCount();
    const int32_t blocksAtStart = GetTrackedMemoryTotals().blockCount;
    START_ON_DEVICE_OR_SKIP();
    ASSERT_EQ(g_deviceStateCache.shadersUsable, 1);
    ASSERT_EQ(g_modelRuntimeStarted, 1);

    // Models: a base with a picture and its alpha, a normal map and an alpha-only material, meshes
    // in a fixed-function group and two declaration groups; two models, one with a texture of its
    // own; a second base that only its model keeps.
    const Bytes color = MakeTga24(300, 200, Pattern);
    const Bytes alpha =
        MakeTga24(300, 200, [](int x, int y) { return (uint32_t)((x ^ y) & 0xFF) * 0x010101u; });
    const Bytes bumps = MakeTga24(16, 16, [](int x, int y) { return (uint32_t)(x * y) << 16; });
    const Bytes small = MakeTga24(20, 12, [](int x, int) { return (uint32_t)x * 0x0C0C0Cu; });
    const Bytes own = MakeTga24(32, 32, Pattern);
    const std::vector<ModelMaterialDesc> materials = {
        {color.data(), (uint32_t)color.size(), alpha.data(), (uint32_t)alpha.size(), 0, 0.0f, 0},
        {bumps.data(), (uint32_t)bumps.size(), nullptr, 0, 1, 2.0f, 1},
        {nullptr, 0, small.data(), (uint32_t)small.size(), 0, 0.0f, 0},
    };
    MeshData plain(1, 0, 0, 2, 40, 60), bumped(2, 1, 1, 1, 30, 45), skinned(3, 2, 2, 0, 20, 30);
    const int base = AddBase({&plain, &bumped, &skinned}, materials);
    ASSERT_NE(base, -1);
    const int modelA = AddModel(base), modelB = AddModel(base);
    ASSERT_NE(modelA, -1);
    ASSERT_NE(modelB, -1);
    ASSERT_EQ(SetModelMaterialTexture(modelA, 0, own.data(), (uint32_t)own.size(), nullptr, 0), 0);
    const int lonelyBase = AddBase({&plain}, {});
    const int lonely = AddModel(lonelyBase);
    ASSERT_EQ(DeleteModelBase(lonelyBase), 0);
    ASSERT_EQ(CreateModelDefaultTextures(), 0);
    const int models[] = {modelA, modelB, lonely};
    for (int m : models)
        ASSERT_EQ(CreateModelMeshBuffers(m), 0);

    // Lights, user shaders, the mask screen with mask drawing on, and a mask.
    const int lights[] = {CreateDirectionalLight(0.0f, 0.0f, 1.0f), CreateDirectionalLight(1.0f, 0.0f, 0.0f),
                          CreateLight()};
    for (int l : lights)
        ASSERT_NE(l, -1);
    const int shaders[] = {TestAddUserShader(kVertexCode, 1), TestAddUserShader(kPixelCode, 0)};
    for (int s : shaders)
        ASSERT_NE(s, -1);
    g_maskScreen.maskScreenOn = 1;
    ASSERT_EQ(CreateMaskScreen(1), 0);
    ASSERT_EQ(SelectMaskTarget(1), 0);
    g_maskRecords[3] = {};
    g_maskRecords[3].used = 1;
    g_maskRecords[3].buffer = TRACKED_ALLOC(256);

    std::map<GraphHandle, Bytes> pictures;
    for (int i = 0; i < kModelDefaultTextureCount; ++i)
        pictures[g_modelDefaultTextures[i]] = GraphTexture(g_modelDefaultTextures[i]);
    const ModelBase* b = GetModelBase(base);
    for (int i = 0; i < b->materialCount; ++i)
        pictures[b->materials[i].texture.graph] = GraphTexture(b->materials[i].texture.graph);
    pictures[GetModel(modelA)->materials[0].texture.graph] =
        GraphTexture(GetModel(modelA)->materials[0].texture.graph);
    ASSERT_EQ(pictures.size(), 7u);
    for (const auto& [graph, bytes] : pictures)
        ASSERT_FALSE(bytes.empty()) << graph;

    ASSERT_EQ(SelectDrawTarget(-2), 0);
    ASSERT_EQ(ShowBackScreen(), 0);
    const int creations = CreationsLogged();
    const long objectsRunning = ComLiveObjectCount();
    const int32_t blocksRunning = GetTrackedMemoryTotals().blockCount;

    for (int round = 1; round <= 50; ++round) {
        SCOPED_TRACE(round);
        LoseDeviceAndActivate();
        ASSERT_EQ(g_screenState.hardware, 1);
        ASSERT_EQ(CreationsLogged(), creations + round); // a new device each time
        // Input starts again at its next use, and models get their own buffers back when they are
        // next used.
        QueryKeyDown(1);
        for (int m : models)
            ASSERT_EQ(CreateModelMeshBuffers(m), 0);

        // Every device object held is the new device's.
        for (const ModelBase* mb : {GetModelBase(base), GetModelBase(lonelyBase)}) {
            ASSERT_NE(mb, nullptr);
            ASSERT_EQ(mb->buffersBuilt, 1);
            int records = 0;
            for (const ModelBufferRecord* first : mb->groups)
                for (const ModelBufferRecord* r = first; r; r = r->next, ++records) {
                    ASSERT_TRUE(OnCurrentDevice(r->vertexBuffer));
                    ASSERT_TRUE(OnCurrentDevice(r->indexBuffer));
                }
            ASSERT_EQ(records, mb == GetModelBase(base) ? 3 : 1);
        }
        for (int m : models) {
            const Model* model = GetModel(m);
            for (int i = 0; i < model->meshCount; ++i)
                ASSERT_TRUE(OnCurrentDevice(model->meshes[i].vertexBuffer)) << m << " mesh " << i;
        }
        for (int s : shaders) {
            auto* rec = static_cast<UserShaderRecord*>(ValidateHandle(&g_userShaderTable, s));
            ASSERT_NE(rec, nullptr);
            ASSERT_TRUE(rec->isVertexShader
                            ? OnCurrentDevice(static_cast<IDirect3DVertexShader9*>(rec->object))
                            : OnCurrentDevice(static_cast<IDirect3DPixelShader9*>(rec->object)));
        }
        ASSERT_TRUE(OnCurrentDevice(g_maskScreen.maskScreenTexture));
        ASSERT_TRUE(OnCurrentDevice(g_maskScreen.maskImageTexture));
        ASSERT_EQ(IsMaskDrawingOn(), 1);
        for (int i = 0; i < kMeshDeclarationCount; ++i)
            ASSERT_TRUE(OnCurrentDevice(g_shaderPack.meshDeclarations[i])) << i;

        // The lights reach the new device.
        UpdateDeviceLights();
        for (int l : lights) {
            SCOPED_TRACE(l);
            const LightRecord* rec = GetLightRecord(l);
            ASSERT_NE(rec, nullptr);
            ASSERT_GE(rec->deviceIndex, 0);
            BOOL on = FALSE;
            D3DLIGHT9 sent = {};
            ASSERT_EQ(g_graphicsDevice.device->GetLightEnable((DWORD)rec->deviceIndex, &on), D3D_OK);
            ASSERT_EQ(g_graphicsDevice.device->GetLight((DWORD)rec->deviceIndex, &sent), D3D_OK);
            EXPECT_TRUE(on);
            if (rec->light.Type == D3DLIGHT_DIRECTIONAL) {
                EXPECT_EQ(std::memcmp(&sent.Direction, &rec->light.Direction, sizeof sent.Direction), 0);
            }
        }
        // Textures hold their pictures again.
        for (const auto& [graph, bytes] : pictures)
            ASSERT_TRUE(GraphTexture(graph) == bytes) << "graph " << graph;

        ASSERT_EQ(ComLiveObjectCount(), objectsRunning);
        ASSERT_EQ(GetTrackedMemoryTotals().blockCount, blocksRunning);
    }

    EndEngine();
    EXPECT_EQ(g_modelRuntimeStarted, 0);
    EXPECT_EQ(g_userShaderTable.count, 0);
    EXPECT_EQ(g_maskRecords[3].used, 0);
    EXPECT_EQ(ComLiveObjectCount(), objectsAtStart);
    EXPECT_EQ(GetTrackedMemoryTotals().blockCount, blocksAtStart);
}

// A screen-mode change ends graphics under living models: their device buffers go with the old
// device and come back with the next reset; nothing outlives the engine.
TEST_F(DeviceLiveObjects, ModelsOutliveAScreenModeChange) {
    TestD3d9Options options;
    options.shaders20 = TRUE;
    TestSetD3d9Options(options);
    const long objectsAtStart = ComLiveObjectCount();
    const int32_t blocksAtStart = GetTrackedMemoryTotals().blockCount;
    START_ON_DEVICE_OR_SKIP();
    const Bytes color = MakeTga24(16, 16, Pattern);
    MeshData plain(1, 0, 0, 2, 40, 60);
    const int base = AddBase({&plain}, {{color.data(), (uint32_t)color.size(), nullptr, 0, 0, 0.0f, 0}});
    ASSERT_NE(base, -1);
    const int model = AddModel(base);
    ASSERT_EQ(CreateModelMeshBuffers(model), 0);
    ASSERT_EQ(CreateModelDefaultTextures(), 0);

    ASSERT_EQ(SwitchScreenMode(-1, -1, -1, 1, -1), 0);
    ASSERT_EQ(g_screenState.hardware, 1);
    const ModelBase* b = GetModelBase(base);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->buffersBuilt, 0);
    EXPECT_EQ(GetModel(model)->holdsDeviceBuffers, 0);
    EXPECT_EQ(IsGraphHandleValid(b->materials[0].texture.graph), 0); // every graph ended with graphics
    // A reset under the new device rebuilds the buffers; the dead graphs are left alone.
    ASSERT_EQ(ResetGraphicsDevice(), 0);
    ASSERT_EQ(b->buffersBuilt, 1);
    EXPECT_TRUE(OnCurrentDevice(b->groups[2]->vertexBuffer));
    ASSERT_EQ(CreateModelMeshBuffers(model), 0);
    EXPECT_TRUE(OnCurrentDevice(GetModel(model)->meshes[0].vertexBuffer));

    EndEngine();
    EXPECT_EQ(ComLiveObjectCount(), objectsAtStart);
    EXPECT_EQ(GetTrackedMemoryTotals().blockCount, blocksAtStart);
}

} // namespace
