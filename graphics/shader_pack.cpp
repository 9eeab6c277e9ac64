/*
 * Loads the programmable-shader code and builds the device objects that use it. A stored LZ block
 * is unpacked into an archive image. The pack file is found in that image, unpacked again and
 * split by FillCodeSlots into per-slot code pointers and sizes. Those pointers point into s.pack,
 * so the pack must stay allocated while any slot is used. SetupProgrammableShaders releases old
 * shaders, loads the pack when needed, creates the two start-up shaders and logs whether shaders
 * are on. The two written flags let clearing and releasing skip tables that nothing filled, and
 * FreeShaderPack undoes the loading.
 */
#include "graphics/shader_pack.h"

#include "core/log.h"
#include "core/lz_unpack.h"
#include "core/tracked_memory.h"
#include "graphics/render_state_cache.h"
#include "graphics/screen_state_internal.h"
#include "graphics/shader_constants.h"

#include <cstring>

ShaderPackState g_shaderPack;

namespace {
// The program carries no compiled pack: shaders stay off unless a test supplies one.
const void* g_storedBlock = nullptr;
uint32_t g_storedBlockSize = 0;
// Whether the code slots, and the shader slots, may hold anything: the tables are large (over a
// megabyte each) and in this program mostly never written.
bool g_codeSlotsWritten = false;
bool g_shaderSlotsWritten = false;

IDirect3DDevice9* Device() {
    return g_graphicsDevice.device;
}

const char kShadersOff[] = "プログラマブルシェーダーを使用しません\n";

// Unpacks the LZ block of `size` readable bytes into new tracked memory; null when it does not unpack.
uint8_t* UnpackBlock(const void* block, uint32_t size, uint32_t* unpackedSize) {
    LzBlockHeader header;
    // The header gives both the packed and the unpacked size; an unpacked size of zero counts as a
    // failure, like an unreadable header.
    if (ReadLzBlockHeader(block, size, &header) != 0 || header.unpackedSize == 0) return nullptr;
    auto* out = static_cast<uint8_t*>(TRACKED_ALLOC(header.unpackedSize));
    if (!out) return nullptr;
    // On a failed decode the new memory is freed and *unpackedSize is left untouched, so callers
    // see only null.
    if (DecodeLzBlock(block, header.packedSize, out, header.unpackedSize) != 0) {
        FreeTrackedMemory(out);
        return nullptr;
    }
    *unpackedSize = header.unpackedSize;
    return out;
}

// Points the code slots into the pack; false when a slot's code would run past the pack's end or is
// not whole 32-bit tokens.
bool FillCodeSlots(const uint8_t* pack, uint32_t packSize) {
    ShaderPackState& s = g_shaderPack;
    // Set before any slot is written, so that a fill which stops partway is still wiped by
    // ClearCodeSlots when LoadShaderPack rejects the pack.
    g_codeSlotsWritten = true;
    // Code begins right after the record table: (16384 + 4608) records * 12 bytes = 251904. The
    // cursor is 64-bit, so at + z cannot wrap.
    uint64_t at = kShaderPackCodeStart;
    auto walk = [&](int records, int recordBase, const DWORD** code, uint16_t* sizes) {
        for (int r = 0; r < records; ++r)
            for (int k = 0; k < kShaderSlotsPerRecord; ++k) {
                // Each field is a little-endian u16 at ((record * 6) + slot) * 2. Pixel records
                // follow the vertex ones, so pixel record 0, slot 1 is read at (98304 + 1) * 2 =
                // 196610.
                const uint8_t* field = pack + ((size_t)(recordBase + r) * kShaderSlotsPerRecord + k) * 2;
                uint16_t z = (uint16_t)(field[0] | field[1] << 8);
                const int slot = r * kShaderSlotsPerRecord + k;
                // The pointer is cleared before the checks, so a slot that fails is left with its
                // size recorded but a null pointer.
                code[slot] = nullptr;
                sizes[slot] = z;
                if (z == 0) continue;
                // Sizes are consumed in slot order. A first slot of 40 bytes takes bytes 251904 to
                // 251943, and the next non-empty slot starts at 251944. A size of 42 fails the
                // token test.
                if (z % 4 != 0 || at + z > packSize) return false;
                // The pointer aims into the pack itself; no code is copied.
                code[slot] = reinterpret_cast<const DWORD*>(pack + at);
                at += z;
            }
        return true;
    };
    // The shared cursor makes pixel code follow all vertex code. The && stops before the pixel
    // records when a vertex slot fails.
    return walk(kVertexShaderRecords, 0, s.vertexCode, s.vertexCodeSize) &&
           walk(kPixelShaderRecords, kVertexShaderRecords, s.pixelCode, s.pixelCodeSize);
}

// A slot's code is handed to the device only when its end token lies inside the slot.
bool CodeIsWhole(const DWORD* code, uint16_t size) {
    if (!code) return false;
    // Scans size/4 tokens, so a null pointer or a zero size never counts as whole.
    for (uint32_t i = 0; i < size / 4u; ++i)
        if (code[i] == 0x0000FFFFu) return true;
    return false;
}

// The slot tables are large and mostly never used: slots already empty are left unwritten, so
// that memory nothing used is never touched.
template <class T, size_t N> void EmptySlots(T (&slots)[N]) {
    for (T& slot : slots)
        if (slot) slot = T{};
}

void ClearCodeSlots() {
    // Reading the tables through costs a graphics start milliseconds: done only after a pack
    // filled them.
    if (!g_codeSlotsWritten) return;
    ShaderPackState& s = g_shaderPack;
    EmptySlots(s.vertexCode);
    EmptySlots(s.pixelCode);
    EmptySlots(s.vertexCodeSize);
    EmptySlots(s.pixelCodeSize);
    // Reset, so that a second clear returns at once.
    g_codeSlotsWritten = false;
}

template <class T> void ReleaseSlot(T*& object) {
    // The pointer is nulled after the release, so a second call on the same slot does nothing.
    if (!object) return;
    object->Release();
    object = nullptr;
}

// Takes the shaders and the declaration off the device and forgets the cached selections.
void DeselectShaders() {
    IDirect3DDevice9* d = Device();
    d->SetVertexShader(nullptr);
    d->SetPixelShader(nullptr);
    // Cleared to match the null now set on the device.
    g_deviceStateCache.currentVertexShader = nullptr;
    g_deviceStateCache.currentPixelShader = nullptr;
}
} // namespace

void TestSetStoredShaderPack(const void* block, uint32_t size) {
    g_storedBlock = block;
    // A null block forces the size to zero.
    g_storedBlockSize = block ? size : 0;
}

int LoadShaderPack() {
    ShaderPackState& s = g_shaderPack;
    // A loaded pack is kept until FreeShaderPack, so later calls do no work.
    if (s.pack) return 1;
    if (!s.archiveImage) {
        // Initialized even when no block is stored, before that case returns 0.
        InitArchiveState(&s.archive);
        if (!g_storedBlock) return 0;
        uint32_t imageSize = 0;
        s.archiveImage = UnpackBlock(g_storedBlock, g_storedBlockSize, &imageSize);
        if (!s.archiveImage) return 0;
        // When opening fails, the image is kept and archiveOpen stays 0, so every later call
        // returns 0 at the next check without trying again.
        if (OpenArchiveInMemory(&s.archive, s.archiveImage, imageSize, nullptr) != 0) return 0;
        s.archiveOpen = 1;
    }
    if (!s.archiveOpen) return 0;
    uint32_t offset = 0;
    if (GetArchiveFileLocation(&s.archive, kShaderPackFileName, &offset, nullptr) != 0) return 0;
    uint32_t packSize = 0;
    // The readable size passed on runs from the file's offset to the end of the archive image.
    uint8_t* pack = UnpackBlock(s.archiveImage + offset, s.archive.imageSize - offset, &packSize);
    if (!pack) return 0;
    // A pack shorter than the record table is refused before its records are read. On any failure
    // the slots are wiped and the pack freed, so s.pack stays null.
    if (packSize < kShaderPackCodeStart || !FillCodeSlots(pack, packSize)) {
        ClearCodeSlots();
        FreeTrackedMemory(pack);
        return 0;
    }
    s.pack = pack;
    return 1;
}

int SetupProgrammableShaders() {
    ReleaseAllShaders();
    DeviceStateCache& c = g_deviceStateCache;
    c.shadersUsable = 0;
    // Both shader flags must be exactly 1. Otherwise shadersUsable stays 0 and nothing is loaded.
    if (g_graphicsDevice.vertexShader2Usable == 1 && g_graphicsDevice.pixelShader2Usable == 1) {
        c.shadersUsable = 1;
        // Loads only when no pack is held yet. A failed load logs two lines and leaves shaders
        // off.
        if (!g_shaderPack.pack && LoadShaderPack() == 0) {
            AppendLogText("シェーダーコードを展開するメモリ領域の確保に失敗しました\n");
            c.shadersUsable = 0;
            AppendLogText(kShadersOff);
        } else {
            ShaderPackState& s = g_shaderPack;
            IDirect3DDevice9* d = Device();
            const int vs = kStartupVertexShaderSlot, ps = kStartupPixelShaderSlot;
            // Set before creating, so ReleaseAllShaders walks the tables even if a create fails.
            g_shaderSlotsWritten = true;
            // Each shader needs a device, whole code and a successful create. Either failure turns
            // shaders off, but a shader that was created stays in its slot until
            // ReleaseAllShaders.
            if (!d || !CodeIsWhole(s.vertexCode[vs], s.vertexCodeSize[vs]) ||
                d->CreateVertexShader(s.vertexCode[vs], &s.vertexShaders[vs]) != D3D_OK)
                c.shadersUsable = 0;
            if (!d || !CodeIsWhole(s.pixelCode[ps], s.pixelCodeSize[ps]) ||
                d->CreatePixelShader(s.pixelCode[ps], &s.pixelShaders[ps]) != D3D_OK)
                c.shadersUsable = 0;
            AppendLogText(c.shadersUsable == 1 ? "プログラマブルシェーダーを使用します\n" : kShadersOff);
        }
    } else {
        AppendLogText(kShadersOff);
    }
    // Runs on every branch. The result is reported through shadersUsable, not through the return
    // value, which is always 0.
    SetFirstShaderConstants();
    return 0;
}

int ReleaseAllShaders() {
    if (!Device()) return 0;
    DeselectShaders();
    // Shaders were already taken off the device above; the large tables are only walked after
    // start-up has written them.
    if (!g_shaderSlotsWritten) return 0;
    ShaderPackState& s = g_shaderPack;
    for (IDirect3DVertexShader9*& v : s.vertexShaders)
        ReleaseSlot(v);
    for (IDirect3DPixelShader9*& p : s.pixelShaders)
        ReleaseSlot(p);
    g_shaderSlotsWritten = false;
    return 0;
}

int ReleaseVertexDeclarations() {
    if (!Device()) return 0;
    DeselectShaders();
    g_deviceStateCache.currentDeclaration = nullptr;
    for (IDirect3DVertexDeclaration9*& d : g_shaderPack.meshDeclarations)
        ReleaseSlot(d);
    ReleaseSlot(g_shaderPack.plainDeclaration);
    return 0;
}

int CreateVertexDeclarations() {
    // Old declarations are released first, so a second call leaves no objects behind.
    ReleaseVertexDeclarations();
    IDirect3DDevice9* d = Device();
    if (!d) return 0;
    auto element = [](int offset, int type, int usage, int index) {
        return D3DVERTEXELEMENT9{0,           (WORD)offset, (BYTE)type, D3DDECLMETHOD_DEFAULT,
                                 (BYTE)usage, (BYTE)index};
    };
    const D3DVERTEXELEMENT9 end = D3DDECL_END();
    // 2 * 3 * 9 = 54 layouts, one for each kMeshDeclarationCount entry, indexed by
    // MeshDeclarationIndex.
    for (int extraNormals = 0; extraNormals < 2; ++extraNormals)
        for (int weightSets = 0; weightSets < 3; ++weightSets)
            for (int texCoordSets = 0; texCoordSets < 9; ++texCoordSets) {
                // The largest layout uses 1 position, 2 index, 2 weight, 3 normal, 2 colour, 8
                // texcoord and 1 end element, which is 19 of the 24 entries.
                D3DVERTEXELEMENT9 list[24];
                int n = 0, at = 0;
                // at is the running byte offset. For extraNormals 1, weightSets 2, texCoordSets 3
                // the elements start at 0, 12, 16, 20, 36, 52, 64, 76, 88, 92, 96, 112 and 128,
                // giving a 144-byte vertex at index (1*3+2)*9+3 = 48.
                list[n++] = element(at, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
                at += 12;
                for (int w = 0; w < weightSets; ++w, at += 4)
                    list[n++] = element(at, D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, w);
                for (int w = 0; w < weightSets; ++w, at += 16)
                    list[n++] = element(at, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_BLENDWEIGHT, w);
                for (int k = 0; k < (extraNormals ? 3 : 1); ++k, at += 12)
                    list[n++] = element(at, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, k);
                list[n++] = element(at, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
                list[n++] = element(at + 4, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
                at += 8;
                for (int t = 0; t < texCoordSets; ++t, at += 16)
                    list[n++] = element(at, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_TEXCOORD, t);
                list[n++] = end;
                IDirect3DVertexDeclaration9*& slot =
                    g_shaderPack
                        .meshDeclarations[MeshDeclarationIndex(extraNormals, weightSets, texCoordSets)];
                // A failed layout leaves its slot null rather than holding stale output.
                if (d->CreateVertexDeclaration(list, &slot) != D3D_OK) slot = nullptr;
            }
    // A fixed 48-byte vertex: position, normal, two colours and two 2-float texture coordinates.
    const D3DVERTEXELEMENT9 plain[] = {element(0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0),
                                       element(12, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0),
                                       element(24, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0),
                                       element(28, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1),
                                       element(32, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0),
                                       element(40, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1),
                                       end};
    if (d->CreateVertexDeclaration(plain, &g_shaderPack.plainDeclaration) != D3D_OK)
        g_shaderPack.plainDeclaration = nullptr;
    return 0;
}

int FreeShaderPack() {
    ShaderPackState& s = g_shaderPack;
    // The archive was opened over archiveImage's memory, so it is closed before that memory is
    // freed.
    if (s.archiveOpen) CloseArchiveState(&s.archive);
    s.archiveOpen = 0;
    if (s.archiveImage) FreeTrackedMemory(s.archiveImage);
    s.archiveImage = nullptr;
    if (s.pack) FreeTrackedMemory(s.pack);
    s.pack = nullptr;
    // The code slots point into the freed pack, so they are wiped here.
    ClearCodeSlots();
    return 0;
}
