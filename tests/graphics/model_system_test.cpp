// The model runtime: its start and end, the sine table, the stored default pictures, texture
// pictures of materials (normal maps, texture sides), the bases' device buffers per group and the
// models' own buffers, handles and deletion.
#include "core/maths.h"
#include "core/tracked_memory.h"
#include "graphics/model_system.h"
#include "image/image_decode.h"
#include "platform/com_object.h"
#include "platform/testing_kernel.h"
#include "tests/graphics/device_engine_fixture.h"
#include "tests/graphics/device_fixture.h"
#include "tests/graphics/model_fixture.h"

#include <cmath>

namespace {

// Reads one pixel through ReadImagePixel and packs it as 0xAARRGGBB. A picture whose format has no
// alpha mask is reported with alpha 255, so 24-bit pictures compare against opaque colours. Any
// read failure is recorded as a test failure.
uint32_t Pixel(LoadedImage& image, int x, int y) {
    uint32_t r = 0, g = 0, b = 0, a = 0;
    EXPECT_EQ(ReadImagePixel(&image, x, y, &r, &g, &b, &a), 0);
    if (image.colorFormat.alphaMask == 0) a = 255;
    return a << 24 | r << 16 | g << 8 | b;
}

// The sine table holds 65536 steps per full turn. So 16384 is a quarter turn, 32768 a half, 49152
// three quarters and 8192 an eighth.
TEST(ModelRuntime, StartsOnlyOnTheDevicePathAndFillsTheSineTable) {
    // With the hardware flag off, the start still reports 0 but leaves the runtime unstarted and
    // allocates no base table.
    g_screenState.hardware = 0;
    EXPECT_EQ(StartModelSystem(), 0);
    EXPECT_EQ(g_modelRuntimeStarted, 0);
    EXPECT_EQ(g_modelBaseTable.slots, nullptr);
    // An unstarted runtime refuses every base, even before it looks at the description.
    EXPECT_EQ(AddModelBase(nullptr), -1);
    EXPECT_EQ(EndModelSystem(), 0);

    g_screenState.hardware = 1;
    EXPECT_EQ(StartModelSystem(), 0);
    EXPECT_EQ(g_modelRuntimeStarted, 1);
    EXPECT_EQ(g_sineTable[0], 0.0f);
    EXPECT_EQ(g_sineTable[16384], 1.0f);
    EXPECT_LT(std::fabs(g_sineTable[32768]), 1e-6f);
    EXPECT_EQ(g_sineTable[49152], -1.0f);
    EXPECT_FLOAT_EQ(g_sineTable[8192], 0.70710678f);
    int differ = 0;
    for (int i = 0; i < kSineTableSize; ++i) {
        float sine = 0.0f, cosine = 0.0f;
        // The angle is formed in double and narrowed to float. memcmp then compares bit patterns,
        // so even a difference in the last bit or in the sign of zero counts.
        GetSineAndCosine((float)(i * 3.1415927410125732 * 2 * (1.0 / 65536)), &sine, &cosine);
        differ += std::memcmp(&sine, &g_sineTable[i], 4) != 0;
    }
    EXPECT_EQ(differ, 0);
    // A base without meshes or materials needs no device.
    ModelBaseDesc empty = {};
    // The first base takes slot 0, and its handle is that index with the base flag ORed in.
    const int base = AddModelBase(&empty);
    EXPECT_EQ(base, kModelBaseHandleFlag | 0);
    EXPECT_EQ(g_modelBaseLiveCount, 1);
    // Ending the runtime deletes the base still alive, frees the table and brings the live count
    // back to zero.
    EXPECT_EQ(EndModelSystem(), 0);
    EXPECT_EQ(g_modelRuntimeStarted, 0);
    EXPECT_EQ(g_modelBaseTable.slots, nullptr);
    EXPECT_EQ(g_modelBaseLiveCount, 0);
    // Puts the global hardware flag back to off, the state this test began with.
    g_screenState.hardware = 0;
}

// Each stored picture must be a type 10 (run-length coded true colour) Targa with the listed size,
// depth and sides. Picture 0 is plain white. Pictures 1 and 2 are a 256-wide ramp of four greys,
// one every 64 columns: x = 130 gives 130 / 64 = 2, so 170 and 0xFFAAAAAA.
TEST(ModelRuntime, DefaultPicturesAreRunLengthCodedTargas) {
    struct Case {
        uint32_t size, width, height, bits;
    };
    const Case cases[] = {{84, 8, 8, 32}, {172, 256, 8, 24}, {172, 256, 8, 24}};
    for (int i = 0; i < kModelDefaultTextureCount; ++i) {
        SCOPED_TRACE(i);
        const StoredPicture picture = GetModelDefaultPicture(i);
        ASSERT_EQ(picture.size, cases[i].size);
        // Byte 2 of a Targa header is the image type and byte 16 the bits per pixel.
        EXPECT_EQ(picture.data[2], 10); // run-length coded true colour
        EXPECT_EQ(picture.data[16], cases[i].bits);
        LoadedImage image = {};
        ASSERT_EQ(LoadImageFromSource(nullptr, picture.data, picture.size, 1, &image, 0), 0);
        ASSERT_EQ(image.width, cases[i].width);
        ASSERT_EQ(image.height, cases[i].height);
        for (int y = 0; y < (int)image.height; ++y)
            for (int x = 0; x < (int)image.width; ++x) {
                const uint32_t grey = i == 0 ? 255 : (uint32_t)(x / 64) * 85;
                ASSERT_EQ(Pixel(image, x, y), 0xFF000000u | grey * 0x010101u) << x << "," << y;
            }
        FreeLoadedImage(&image);
    }
    // Index 3 has no stored picture and yields null data.
    EXPECT_EQ(GetModelDefaultPicture(3).data, nullptr);
}

// Saves the device caps before each test and restores them after, since the cases overwrite the
// maximum texture sides.
class ModelTextureImages : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = g_graphicsDevice.caps; }
    void TearDown() override { g_graphicsDevice.caps = saved_; }
    // Sets the maximum width and height to the same value.
    void SetDeviceMax(DWORD size) {
        g_graphicsDevice.caps.MaxTextureWidth = g_graphicsDevice.caps.MaxTextureHeight = size;
    }
    D3DCAPS9 saved_;
};

// With the seventh argument 1 the colour picture comes back as a normal map. Each unit component n
// is stored as (n + 1) / 2 * 255: 0 gives 0x7F, 0.707 gives 0xD9 and -0.707 gives 0x25. Red is the
// x component, green y and blue z. The high (alpha) byte of every expected texel is zero.
TEST_F(ModelTextureImages, NormalMapsComeFromTheRedSlopes) {
    SetDeviceMax(4096);
    // Red 255 in column 1 only: the slope to the right is 1 at x = 0 and -1 at x = 1.
    const auto picture = MakeTga24(4, 4, [](int x, int) { return x == 1 ? 0xFF2040u : 0x002040u; });
    const auto flat = MakeTga24(4, 4, [](int, int) { return 0x808080u; });
    struct Case {
        const std::vector<uint8_t>* data;
        float scale;
        int x;
        uint32_t rgb;
    };
    const Case cases[] = {
        {&flat, 1.0f, 2, 0x7F7FFF},    // flat: straight up everywhere
        {&picture, 1.0f, 0, 0x257FD9}, // (-1, 0, 1) / sqrt 2
        {&picture, 1.0f, 1, 0xD97FD9}, // (1, 0, 1) / sqrt 2
        {&picture, 1.0f, 3, 0x7F7FFF}, // wraps to column 0: no slope
        {&picture, 0.0f, 0, 0x007F7F}, // the scale is held at 1e-6: nearly sideways, not zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        // No alpha picture is given, so the alpha output must come back with null pixels.
        LoadedImage color, alpha;
        ASSERT_EQ(LoadModelTextureImages(&color, &alpha, c.data->data(), (uint32_t)c.data->size(), nullptr, 0,
                                         1, c.scale),
                  0);
        EXPECT_EQ(alpha.pixels, nullptr);
        ASSERT_EQ(color.colorFormat.bitDepth, 32);
        // The picture varies only with x, so every row of the chosen column must hold the same
        // texel.
        for (int y = 0; y < 4; ++y) {
            // A 32-bit texel read as a little-endian word gives 0xAARRGGBB. Rows are stepped by
            // the pitch, not by width * 4.
            const uint32_t raw = *reinterpret_cast<const uint32_t*>(
                static_cast<uint8_t*>(color.pixels) + (size_t)y * color.pitch + (size_t)c.x * 4);
            EXPECT_EQ(raw, c.rgb) << std::hex << raw;
        }
        FreeLoadedImage(&color);
    }
}

// Each side is raised to the next power of two, capped at half the device maximum. 300 x 200 gives
// 512 x 256 under 4096, but 128 x 128 under 256. 64 x 32 is already a power of two and stays. 4096
// x 100 is capped at 2048 and its height raised to 128.
TEST_F(ModelTextureImages, SidesAreRaisedToPowersOfTwoWithinHalfTheDeviceMaximum) {
    const auto grey = [](int, int) { return 0x606060u; };
    const auto odd = MakeTga24(300, 200, grey), even = MakeTga24(64, 32, grey),
               wide = MakeTga24(4096, 100, grey);
    struct Case {
        const std::vector<uint8_t>* color;
        const std::vector<uint8_t>* alpha;
        DWORD deviceMax;
        uint32_t width, height;
    };
    const Case cases[] = {
        {&odd, nullptr, 4096, 512, 256},
        {&odd, nullptr, 256, 128, 128},
        {&even, nullptr, 256, 64, 32},
        {&wide, nullptr, 4096, 2048, 128},
        {&odd, &odd, 4096, 512, 256},
        // Alpha only: the white picture follows the alpha picture's sides.
        {nullptr, &odd, 4096, 512, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.color ? c.color->size() : 0) << " max " << c.deviceMax);
        // The cap is read from the device caps at load time, so it is set before each call.
        SetDeviceMax(c.deviceMax);
        LoadedImage color, alpha;
        ASSERT_EQ(LoadModelTextureImages(&color, &alpha, c.color ? c.color->data() : nullptr,
                                         c.color ? (uint32_t)c.color->size() : 0,
                                         c.alpha ? c.alpha->data() : nullptr,
                                         c.alpha ? (uint32_t)c.alpha->size() : 0, 0, 1.0f),
                  0);
        EXPECT_EQ(color.width, c.width);
        EXPECT_EQ(color.height, c.height);
        // Scaled grey may lose one step; the white of an alpha-only material is exact.
        const uint32_t red = Pixel(color, (int)c.width - 1, (int)c.height - 1) >> 16 & 0xFF;
        if (c.color)
            EXPECT_NEAR((int)red, 0x60, 1);
        else
            EXPECT_EQ(red, 0xFFu);
        if (c.alpha) {
            EXPECT_EQ(alpha.width, c.width);
            EXPECT_EQ(alpha.height, c.height);
            // The alpha output is freed only when an alpha picture was given, since only then does
            // it hold pixels.
            FreeLoadedImage(&alpha);
        }
        FreeLoadedImage(&color);
    }
}

// Three failures are covered: a colour picture that does not decode, a good colour picture with a
// broken alpha picture, and no picture at all. None may leave a tracked memory block behind. The
// second case shows that the already decoded colour picture is freed too.
TEST_F(ModelTextureImages, BrokenPicturesFailWithoutKeepingMemory) {
    const auto good = MakeTga24(8, 8, [](int, int) { return 0x123456u; });
    const uint8_t broken[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'};
    const int32_t blocks = GetTrackedMemoryTotals().blockCount;
    LoadedImage color, alpha;
    EXPECT_EQ(LoadModelTextureImages(&color, &alpha, broken, sizeof broken, nullptr, 0, 0, 1.0f), -1);
    EXPECT_EQ(LoadModelTextureImages(&color, &alpha, good.data(), (uint32_t)good.size(), broken,
                                     sizeof broken, 1, 1.0f),
              -1);
    EXPECT_EQ(LoadModelTextureImages(&color, &alpha, nullptr, 0, nullptr, 0, 0, 1.0f), -1);
    // After the failed calls neither output holds pixels.
    EXPECT_EQ(color.pixels, nullptr);
    EXPECT_EQ(alpha.pixels, nullptr);
    EXPECT_EQ(GetTrackedMemoryTotals().blockCount, blocks);
}

// The runtime started on the stand-in device, with 2.0 shaders reported.
class ModelDeviceTest : public DeviceTest {
  protected:
    // The shader option must be set before the device is made. A missing device means the test is
    // skipped. The memory and COM baselines are taken after the device exists but before the
    // runtime starts. TearDown therefore demands that everything the runtime makes is gone once it
    // ends.
    void StartOnDevice(int shadersUsable) {
        TestD3d9Options o;
        o.shaders20 = TRUE;
        TestSetD3d9Options(o);
        MakeDevice();
        if (!device_) return;
        g_screenState.hardware = 1;
        g_graphicsDevice.shaderModel2 = 1;
        g_deviceStateCache.shadersUsable = shadersUsable;
        blocks_ = GetTrackedMemoryTotals().blockCount;
        live_ = ComLiveObjectCount();
        StartModelSystem();
    }
    // Ends the runtime first, then clears injected failures so they cannot reach later tests. On a
    // real run it checks that no buffer is left locked and that the COM count and memory blocks
    // are back at their baselines.
    void TearDown() override {
        EndModelSystem();
        TestClearFailures();
        if (device_) {
            EXPECT_EQ(TestD3d9LockedBuffers(), 0);
            EXPECT_EQ(ComLiveObjectCount(), live_);
            EXPECT_EQ(GetTrackedMemoryTotals().blockCount, blocks_);
        }
        g_screenState.hardware = 0;
        g_graphicsDevice.shaderModel2 = 0;
        DeviceTest::TearDown();
    }
    // Locks the whole buffer read-only (offset and size 0) and copies the size reported by its
    // description. If the lock fails it returns an empty vector.
    template <class T> static std::vector<uint8_t> Contents(T* buffer) {
        void* p = nullptr;
        std::vector<uint8_t> out;
        if (buffer->Lock(0, 0, &p, D3DLOCK_READONLY) != D3D_OK) return out;
        auto desc = Desc(buffer);
        out.assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + desc.Size);
        buffer->Unlock();
        return out;
    }
    static D3DVERTEXBUFFER_DESC Desc(IDirect3DVertexBuffer9* b) {
        D3DVERTEXBUFFER_DESC d = {};
        b->GetDesc(&d);
        return d;
    }
    static D3DINDEXBUFFER_DESC Desc(IDirect3DIndexBuffer9* b) {
        D3DINDEXBUFFER_DESC d = {};
        b->GetDesc(&d);
        return d;
    }
    // Counts the records chained from a group through their next pointers. An empty group gives 0.
    static int Records(const ModelBase* base, int group) {
        int n = 0;
        for (const ModelBufferRecord* r = base->groups[group]; r; r = r->next)
            ++n;
        return n;
    }
    int32_t blocks_ = 0;
    long live_ = 0;
};

// Returns from the test body when the start skipped the test or failed fatally. The do-while makes
// the macro a single statement.
#define START_OR_SKIP(shaders)                                                                               \
    do {                                                                                                     \
        StartOnDevice(shaders);                                                                              \
        if (IsSkipped() || HasFatalFailure()) return;                                                        \
    } while (0)

// The group numbers in the comments follow weightSets * 18, plus 9 for extra normals, plus
// texCoordSets. For example, one weight set, no extra normals and no texture sets gives 18.
// MeshData takes id, material, weight sets, texture sets, vertex count and index count.
TEST_F(ModelDeviceTest, MeshesShareTheBuffersOfTheirGroupInTheGroupsLayout) {
    START_OR_SKIP(0);
    // Material 1 asks for the extra normals.
    const std::vector<ModelMaterialDesc> materials = {{}, {nullptr, 0, nullptr, 0, 0, 0.0f, 1}};
    MeshData a(1, 0, 0, 2, 3, 3), b(2, 0, 0, 2, 4, 6); // group 2, one record
    MeshData normals(3, 1, 0, 1, 2, 3);                // group 10: declaration-based
    MeshData skinned(4, 0, 1, 0, 2, 3);                // group 18: declaration-based
    MeshData noIndices(5, 0, 0, 5, 3, 0);              // group 5: dropped
    MeshData badSkin(6, 0, 3, 0, 3, 3);                // joins no group
    const int h = AddBase({&a, &b, &normals, &skinned, &noIndices, &badSkin}, materials);
    ASSERT_NE(h, -1);
    const ModelBase* base = GetModelBase(h);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->buffersBuilt, 1);
    // Shaders off: only the fixed-function group has buffers.
    for (int g = 0; g < kModelBufferGroups; ++g)
        EXPECT_EQ(Records(base, g), g == 2 ? 1 : 0) << g;
    // One vertex buffer and one index buffer for the single record.
    EXPECT_EQ(ComLiveObjectCount(), live_ + 2);
    const ModelBufferRecord* rec = base->groups[2];
    EXPECT_EQ(base->meshes[0].buffer, rec);
    EXPECT_EQ(base->meshes[1].buffer, rec);
    // The second mesh starts after the first mesh's 3 vertices and 3 indices. The record holds 3 +
    // 4 = 7 vertices and 3 + 6 = 9 indices.
    EXPECT_EQ(base->meshes[1].firstVertex, 3);
    EXPECT_EQ(base->meshes[1].firstIndex, 3);
    for (int i = 2; i < 6; ++i)
        EXPECT_EQ(base->meshes[i].buffer, nullptr) << i;

    const D3DVERTEXBUFFER_DESC vd = Desc(rec->vertexBuffer);
    EXPECT_EQ(vd.Size, 7u * 64); // 32 bytes + two texture coordinate sets of four floats
    // 2u << 16 and 2u << 18 are the four-component texture coordinate size bits for sets 0 and 1.
    EXPECT_EQ(vd.FVF, (DWORD)(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2 |
                              2u << 16 | 2u << 18));
    EXPECT_EQ(vd.Usage, (DWORD)D3DUSAGE_WRITEONLY);
    EXPECT_EQ(vd.Pool, D3DPOOL_MANAGED);
    const D3DINDEXBUFFER_DESC id = Desc(rec->indexBuffer);
    EXPECT_EQ(id.Size, 9u * 2);
    EXPECT_EQ(id.Format, D3DFMT_INDEX16);
    EXPECT_EQ(id.Pool, D3DPOOL_MANAGED);

    // The second mesh's second vertex, and the indices as given (relative to each mesh).
    const std::vector<uint8_t> vertices = Contents(rec->vertexBuffer);
    // Vertex 4 of the record is the second mesh's vertex 1, since the first mesh fills vertices 0
    // to 2.
    const ModelVertex v = MakeModelVertex(2, 1);
    float f[18];
    std::memcpy(f, vertices.data() + 4 * 64, sizeof f);
    // Floats 0 to 5 are position and the first normal. Slots 6 and 7 hold the two DWORD colours,
    // checked separately at byte 24. Each texture set then takes four floats: its two coordinates
    // followed by 1.0, 1.0. The last two array entries are unused.
    const float expected[18] = {v.position[0],
                                v.position[1],
                                v.position[2],
                                v.normals[0][0],
                                v.normals[0][1],
                                v.normals[0][2],
                                0,
                                0,
                                v.texCoords[0][0],
                                v.texCoords[0][1],
                                1.0f,
                                1.0f,
                                v.texCoords[1][0],
                                v.texCoords[1][1],
                                1.0f,
                                1.0f};
    for (int i : {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15})
        EXPECT_EQ(f[i], expected[i]) << i;
    DWORD colours[2];
    std::memcpy(colours, vertices.data() + 4 * 64 + 24, 8);
    EXPECT_EQ(colours[0], v.diffuse);
    EXPECT_EQ(colours[1], v.specular);
    const std::vector<uint8_t> indices = Contents(rec->indexBuffer);
    // The first mesh gives 2, 1, 0. The second gives (5 - i) % 4, that is 1, 0, 3, 2, 1, 0. The
    // indices are not shifted by firstVertex.
    const uint16_t expectIndices[9] = {2, 1, 0, 1, 0, 3, 2, 1, 0};
    EXPECT_EQ(std::memcmp(indices.data(), expectIndices, sizeof expectIndices), 0);
    EXPECT_EQ(DeleteModelBase(h), 0);
    // Deleting the base with no models releases both buffers at once.
    EXPECT_EQ(ComLiveObjectCount(), live_);
}

// With shaders usable, declaration-based groups get buffers and their vertex buffers carry no FVF.
TEST_F(ModelDeviceTest, DeclarationGroupsGetBuffersWhileShadersAreOn) {
    START_OR_SKIP(1);
    const std::vector<ModelMaterialDesc> materials = {{}, {nullptr, 0, nullptr, 0, 0, 0.0f, 1}};
    MeshData normals(3, 1, 2, 1, 2, 3); // group 2*18 + 9 + 1 = 46
    MeshData skinned(4, 0, 1, 0, 2, 3); // group 18
    const int h = AddBase({&normals, &skinned}, materials);
    ASSERT_NE(h, -1);
    const ModelBase* base = GetModelBase(h);
    ASSERT_EQ(Records(base, 46), 1);
    ASSERT_EQ(Records(base, 18), 1);
    // Two weight sets with extra normals make each vertex 112 bytes. That is position 12, two
    // index sets 8, two weight sets 32, three normals 36, two colours 8 and one texture set 16.
    EXPECT_EQ(Desc(base->groups[46]->vertexBuffer).Size, 2u * (96 + 16));
    EXPECT_EQ(Desc(base->groups[46]->vertexBuffer).FVF, 0u);
    // Position 12, indices 4, weights 16, normal 12 and two colours 8 make 52 bytes. So the second
    // vertex starts at byte 52.
    EXPECT_EQ(Desc(base->groups[18]->vertexBuffer).Size, 2u * 52);

    // Skinned layout: position, the weight indices, the weights, normal, colours.
    const std::vector<uint8_t> bytes = Contents(base->groups[18]->vertexBuffer);
    const ModelVertex v = MakeModelVertex(4, 1);
    EXPECT_EQ(std::memcmp(bytes.data() + 52, v.position, 12), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 52 + 12, v.blendIndices[0], 4), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 52 + 16, v.blendWeights[0], 16), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 52 + 32, v.normals[0], 12), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 52 + 44, &v.diffuse, 4), 0);
    // Extra normals with two weight sets: the three normals follow both weight sets.
    const std::vector<uint8_t> wide = Contents(base->groups[46]->vertexBuffer);
    const ModelVertex w = MakeModelVertex(3, 0);
    // The second index set follows the first at byte 12. The weights fill bytes 20 to 51, the
    // normals start at 52 and the colours at 88.
    EXPECT_EQ(std::memcmp(wide.data() + 16, w.blendIndices[1], 4), 0);
    EXPECT_EQ(std::memcmp(wide.data() + 52, w.normals, 36), 0);
    EXPECT_EQ(std::memcmp(wide.data() + 88, &w.diffuse, 4), 0);
    EXPECT_EQ(DeleteModelBase(h), 0);
}

// A record's index total may reach 786,431 but not pass it. 400,000 + 400,000 would pass, so the
// second mesh opens a new record. 400,000 + 386,431 lands exactly on the limit, so the third mesh
// joins it.
TEST_F(ModelDeviceTest, AGroupChainsANewRecordBeforeALimitIsPassed) {
    START_OR_SKIP(0);
    // 400,000 indices each: the second mesh would pass 786,431.
    MeshData first(1, 0, 0, 0, 1, 400000), second(2, 0, 0, 0, 1, 400000), third(3, 0, 0, 0, 1, 386431);
    const int h = AddBase({&first, &second, &third}, {});
    ASSERT_NE(h, -1);
    const ModelBase* base = GetModelBase(h);
    ASSERT_EQ(Records(base, 0), 2);
    EXPECT_EQ(base->meshes[0].buffer, base->groups[0]);
    EXPECT_EQ(base->meshes[1].buffer, base->groups[0]->next);
    EXPECT_EQ(base->meshes[1].firstIndex, 0);
    EXPECT_EQ(base->meshes[2].buffer, base->groups[0]->next); // exactly at the limit
    EXPECT_EQ(base->meshes[2].firstIndex, 400000);
    // Records form a doubly linked chain from the group head.
    EXPECT_EQ(base->groups[0]->next->previous, base->groups[0]);
    EXPECT_EQ(DeleteModelBase(h), 0);
}

TEST_F(ModelDeviceTest, BuffersAreReleasedAndRebuiltAndAFailedBuildLeavesNothing) {
    START_OR_SKIP(0);
    // Zero, three and eight texture sets put the meshes in three groups, two buffers each.
    MeshData a(1, 0, 0, 0, 3, 3), b(2, 0, 0, 3, 3, 3), c(3, 0, 0, 8, 3, 3);
    const int h = AddBase({&a, &b, &c}, {});
    ASSERT_NE(h, -1);
    ModelBase* base = GetModelBase(h);
    const long built = ComLiveObjectCount();
    EXPECT_EQ(built, live_ + 6);
    EXPECT_EQ(TestD3d9LockedBuffers(), 0);     // filled and unlocked
    // A base whose buffers are built is left alone.
    EXPECT_EQ(BuildModelBaseBuffers(h, 0), 0); // already built: nothing new
    EXPECT_EQ(ComLiveObjectCount(), built);

    EXPECT_EQ(ReleaseAllModelBuffers(), 0);
    EXPECT_EQ(ComLiveObjectCount(), live_);
    EXPECT_EQ(base->buffersBuilt, 0);
    // Releasing clears each mesh's record pointer as well as the device objects.
    EXPECT_EQ(base->meshes[0].buffer, nullptr);
    EXPECT_EQ(RebuildAllModelBaseBuffers(), 0);
    EXPECT_EQ(ComLiveObjectCount(), built);
    EXPECT_EQ(base->buffersBuilt, 1);

    // A creation failing part-way releases what was made.
    struct Case {
        const char* call;
        int skip;
    };
    for (const Case& f :
         {Case{"IDirect3DDevice9::CreateVertexBuffer", 2}, Case{"IDirect3DDevice9::CreateIndexBuffer", 1}}) {
        SCOPED_TRACE(f.call);
        // Starts each case from a base with no buffers, so the build makes every buffer anew.
        ReleaseModelBaseBuffers(h);
        const int32_t blocks = GetTrackedMemoryTotals().blockCount;
        // With a skip count the injected failure lands after some buffers were made, so the build
        // must release those and every record it chained.
        TestFailCall(f.call, 1, f.skip);
        EXPECT_EQ(BuildModelBaseBuffers(h, 0), -1);
        EXPECT_EQ(TestFailedCallCount(f.call), 1);
        EXPECT_EQ(TestD3d9LockedBuffers(), 0);
        EXPECT_EQ(ComLiveObjectCount(), live_);
        EXPECT_EQ(GetTrackedMemoryTotals().blockCount, blocks);
        EXPECT_EQ(base->buffersBuilt, 0);
        for (ModelBufferRecord* g : base->groups)
            EXPECT_EQ(g, nullptr);
        TestClearFailures();
    }
    // A base that cannot get its buffers is not made.
    TestFailCall("IDirect3DDevice9::CreateIndexBuffer", 1);
    const int32_t blocks = GetTrackedMemoryTotals().blockCount;
    EXPECT_EQ(AddBase({&a}, {}), -1);
    EXPECT_EQ(GetTrackedMemoryTotals().blockCount, blocks);
    // Only the earlier base stays alive; the refused base left no slot in use.
    EXPECT_EQ(g_modelBaseLiveCount, 1);

    // Without shader model 2 nothing is built, and that is no failure.
    g_graphicsDevice.shaderModel2 = 0;
    EXPECT_EQ(BuildModelBaseBuffers(h, 0), 0);
    EXPECT_EQ(ComLiveObjectCount(), live_);
    EXPECT_EQ(DeleteModelBase(h), 0);
}

TEST_F(ModelDeviceTest, ModelsHoldTheirBaseAndTheirOwnDefaultPoolBuffers) {
    START_OR_SKIP(0);
    // The plain mesh has 4 vertices and one texture set. The skinned mesh has two weight sets and
    // 3 vertices.
    MeshData a(1, 0, 0, 1, 4, 6), skinned(2, 0, 2, 0, 3, 3);
    const int base = AddBase({&a, &skinned}, {{}});
    ASSERT_NE(base, -1);
    const int first = AddModel(base), second = AddModel(base);
    ASSERT_NE(first, -1);
    ASSERT_NE(second, -1);
    // Bits 27 to 30 carry the handle family; a model handle carries 0x50000000 there.
    EXPECT_EQ((uint32_t)first & 0x78000000u, 0x50000000u);
    // Each new handle gets its own check value, even from the same base.
    EXPECT_NE(HandleCheckOf(first), HandleCheckOf(second));
    EXPECT_EQ(GetModelBase(base)->modelCount, 2);

    const long withBase = ComLiveObjectCount();
    EXPECT_EQ(CreateModelMeshBuffers(first), 0);
    // A model creates one vertex buffer per mesh, 72 bytes per vertex for the skinned mesh.
    EXPECT_EQ(ComLiveObjectCount(), withBase + 2); // one per mesh
    const Model* model = GetModel(first);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->holdsDeviceBuffers, 1);
    const D3DVERTEXBUFFER_DESC d = Desc(model->meshes[1].vertexBuffer);
    EXPECT_EQ(d.Pool, D3DPOOL_DEFAULT);
    EXPECT_EQ(d.Usage, (DWORD)(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY));
    EXPECT_EQ(d.Size, 3u * 72);
    EXPECT_EQ(CreateModelMeshBuffers(first), 0); // nothing missing
    EXPECT_EQ(ComLiveObjectCount(), withBase + 2);
    // Releasing the base's buffers takes its models' buffers too.
    EXPECT_EQ(ReleaseModelBaseBuffers(base), 0);
    // The base's release also clears the model's flag and frees its buffers.
    EXPECT_EQ(model->holdsDeviceBuffers, 0);
    EXPECT_EQ(ComLiveObjectCount(), live_);
    EXPECT_EQ(BuildModelBaseBuffers(base, 0), 0);
    // The second vertex buffer fails, so the first one made must be released again.
    TestFailCall("IDirect3DDevice9::CreateVertexBuffer", 1, 1);
    EXPECT_EQ(CreateModelMeshBuffers(first), -1);
    EXPECT_EQ(ComLiveObjectCount(), withBase);
    EXPECT_EQ(CreateModelMeshBuffers(first), 0);

    // Handles of another family, out of range or with another check value are refused.
    struct Bad {
        const char* what;
        int handle;
    };
    // Handles are laid out as a 16-bit slot index, check bits from bit 16 up, and the family bits.
    // Each bad handle breaks exactly one part.
    const Bad bad[] = {{"negative", -1},
                       {"graph family", (first & ~0x78000000) | 0x08000000},
                       {"other check", first ^ (1 << 16)},
                       {"index out of range", (first & ~0xFFFF) | 0xFFFF}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(GetModel(b.handle), nullptr);
        EXPECT_EQ(DeleteModel(b.handle), -1);
        EXPECT_EQ(CreateModelMeshBuffers(b.handle), -1);
        EXPECT_EQ(ReleaseModelMeshBuffers(b.handle), -1);
        EXPECT_EQ(ReleaseModelChain(b.handle, -1), -1);
    }
    EXPECT_EQ(DeleteModelBase(base | 0x20000), -1); // a graph handle's check bits
    EXPECT_EQ(DeleteModelBase(kModelBaseHandleFlag | 77), -1);
    // The model has meshes 0 and 1 and work buffers 0 and 1 per mesh.
    EXPECT_EQ(ReleaseModelWorkBuffer(first, 2, 0), -1); // no such mesh
    EXPECT_EQ(ReleaseModelWorkBuffer(first, 1, 2), -1); // no such buffer
    EXPECT_EQ(ReleaseModelWorkBuffer(first, 1, 1), 0);
    EXPECT_EQ(ReleaseModelFrameData(first, 0), -1); // no frames cached

    // The loader's delete leaves the base to its models; a second delete is refused rather than
    // taking a model's reference.
    EXPECT_EQ(DeleteModelBase(base), 0);
    EXPECT_EQ(DeleteModelBase(base), -1);
    EXPECT_EQ(AddModel(base), -1);
    ASSERT_NE(GetModelBase(base), nullptr);
    EXPECT_EQ(DeleteModel(first), 0);
    EXPECT_EQ(GetModel(first), nullptr);
    EXPECT_EQ(DeleteModel(first), -1);
    ASSERT_NE(GetModelBase(base), nullptr);
    EXPECT_EQ(DeleteModel(second), 0);
    EXPECT_EQ(GetModelBase(base), nullptr);
    EXPECT_EQ(g_modelBaseLiveCount, 0);
    EXPECT_EQ(g_modelTable.count, 0);
}

// Ending the runtime must delete two bases, one without models, and three models with device
// buffers.
TEST_F(ModelDeviceTest, EndingTheRuntimeDeletesEveryModelAndBase) {
    START_OR_SKIP(0);
    MeshData a(1, 0, 0, 1, 4, 6);
    const int base = AddBase({&a}, {{}});
    ASSERT_NE(base, -1);
    ASSERT_NE(AddBase({&a}, {}), -1);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(CreateModelMeshBuffers(AddModel(base)), 0);
    EXPECT_EQ(EndModelSystem(), 0);
    EXPECT_EQ(g_modelRuntimeStarted, 0);
    EXPECT_EQ(g_modelTable.slots, nullptr);
    // TearDown checks that every device object and memory block is gone.
}

TEST_F(ModelDeviceTest, BadMeshDescriptionsAreRefused) {
    START_OR_SKIP(0);
    MeshData outside(1, 0, 0, 0, 3, 3);
    // With 3 vertices, index 3 is out of range.
    outside.indices[1] = 3; // one past the last vertex
    outside.desc.indices = outside.indices.data();
    MeshData negative(2, 0, 0, 0, 3, 3);
    negative.desc.vertexCount = -1;
    // Each bad description is refused without leaving a live base.
    for (const MeshData* m : {&outside, &negative}) {
        EXPECT_EQ(AddBase({m}, {}), -1);
        EXPECT_EQ(g_modelBaseLiveCount, 0);
    }
}

// Material pictures become graphs at texture sides; pictures that cannot make a texture are refused
// and leave nothing behind.
using ModelMaterialGraphs = DeviceEngineTest;

// The grey ramp pictures are decoded into graphs at power-of-two sides, so 300 x 200 becomes 512 x
// 256. This holds both for a material with colour and alpha and for one with only alpha. Each bad
// picture must be refused both when a base is added and when a model's material texture is set,
// leaving no COM object, memory block or graph.
TEST_F(ModelMaterialGraphs, MaterialPicturesBecomeGraphsAndBadOnesAreRefused) {
    TestD3d9Options o;
    o.shaders20 = TRUE;
    TestSetD3d9Options(o);
    START_ON_DEVICE_OR_SKIP();
    const auto grey = [](int x, int y) { return (uint32_t)(x * 3 + y * 5) * 0x010101u; };
    const auto big = MakeTga24(300, 200, grey), square = MakeTga24(16, 16, grey),
               small = MakeTga24(8, 8, grey);
    const uint8_t broken[] = {1, 2, 3, 4, 5, 6, 7, 8};
    MeshData mesh(1, 0, 0, 1, 3, 3);
    const int base =
        AddBase({&mesh}, {{big.data(), (uint32_t)big.size(), big.data(), (uint32_t)big.size(), 0, 0.0f, 0},
                          {nullptr, 0, big.data(), (uint32_t)big.size(), 0, 0.0f, 0}});
    ASSERT_NE(base, -1);
    for (int i = 0; i < 2; ++i) {
        int w = 0, h = 0;
        EXPECT_EQ(GetGraphDimensions(GetModelBase(base)->materials[i].texture.graph, &w, &h), 0);
        EXPECT_EQ(w, 512);
        EXPECT_EQ(h, 256);
    }
    const int model = AddModel(base);
    ASSERT_NE(model, -1);

    const long live = ComLiveObjectCount();
    const int32_t blocks = GetTrackedMemoryTotals().blockCount;
    const int graphs = g_graphTable.count;
    struct Bad {
        const char* what;
        ModelMaterialDesc material;
    };
    const Bad bad[] = {
        {"broken colour", {broken, sizeof broken, nullptr, 0, 0, 0.0f, 0}},
        {"broken alpha", {square.data(), (uint32_t)square.size(), broken, sizeof broken, 0, 0.0f, 0}},
        {"alpha of another size",
         {square.data(), (uint32_t)square.size(), small.data(), (uint32_t)small.size(), 0, 0.0f, 0}},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(AddBase({&mesh}, {{}, b.material}), -1);
        const ModelMaterialDesc& m = b.material;
        EXPECT_EQ(SetModelMaterialTexture(model, 0, m.colorData, m.colorSize, m.alphaData, m.alphaSize), -1);
        // A refused texture must not mark the model's material for refilling.
        EXPECT_EQ(GetModel(model)->materials[0].refill, 0);
        EXPECT_EQ(ComLiveObjectCount(), live);
        EXPECT_EQ(GetTrackedMemoryTotals().blockCount, blocks);
        EXPECT_EQ(g_graphTable.count, graphs);
    }
    // The base has only materials 0 and 1.
    EXPECT_EQ(SetModelMaterialTexture(model, 2, square.data(), (uint32_t)square.size(), nullptr, 0), -1);
    EXPECT_EQ(SetModelMaterialTexture(model, 1, square.data(), (uint32_t)square.size(), nullptr, 0), 0);
    EXPECT_EQ(g_graphTable.count, graphs + 1);
    EXPECT_EQ(DeleteModel(model), 0);
    // Deleting the model frees the graph its material texture made.
    EXPECT_EQ(g_graphTable.count, graphs);
}

} // namespace
