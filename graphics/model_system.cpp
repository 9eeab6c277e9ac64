/*
 * Keeps two handle tables of untyped slots. One holds model bases, with meshes, materials and
 * per-group device buffers copied from a ModelBaseDesc; the other holds models, instances of a
 * base with their own per-mesh state, work buffers and material textures. A slot is null when
 * free, kReservedSlot when taken without a record, or the record itself. StartModelSystem must run
 * first, and each base is counted once for its loader and once for each model, so DeleteModelBase
 * frees it only after its last model. Device data is rebuilt from the kept copies:
 * BuildModelBaseBuffers packs meshes into shared buffers per vertex layout, and
 * RestoreModelTextures decodes stored picture bytes into existing graphs again.
 */
#include "graphics/model_system.h"

#include <cmath>
#include <cstring>

#include "core/handle_table.h"
#include "core/maths.h"
#include "core/tracked_memory.h"
#include "graphics/graphics_math.h"
#include "graphics/render_state_cache.h"
#include "graphics/screen_state_internal.h"
#include "graphics/vertex_batch.h"
#include "image/image_copy.h"
#include "image/image_decode.h"
#include "image/loaded_image.h"

// Filled by StartModelSystem; entry i is the sine of i / 65536 of a full turn.
float g_sineTable[kSineTableSize];
uint8_t g_modelRuntimeStarted = 0;
ModelTable g_modelBaseTable = {};
ModelTable g_modelTable = {};
// Rises and falls together with the base table's count.
int g_modelBaseLiveCount = 0;
// -1 marks a texture not yet made or released.
GraphHandle g_modelDefaultTextures[kModelDefaultTextureCount] = {-1, -1, -1};

namespace {

// The runtime's further table (nothing fills it; shutdown frees it).
struct {
    void* block;
    int count, capacity;
} g_modelExtraTable = {};

// Cycles from 0 up to kHandleCheckLimit - 1 and wraps, so a reused model slot usually gets a
// handle that differs from the old one.
int g_modelNextCheck = 0;

// Occupies a slot without a record: FreeSlot skips it, and IsRecord keeps it from being read as a
// record.
void* const kReservedSlot = reinterpret_cast<void*>(1);

bool IsRecord(void* slot) {
    return slot && slot != kReservedSlot;
}

// The slot index a model-base handle names, or -1.
int ModelBaseSlot(int handle) {
    // A base handle is kModelBaseHandleFlag | index, with no check value: flag | 5 names slot 5
    // while it is occupied. Other high bits, a negative value or an empty slot give -1.
    if (handle < 0 || (handle & ~kModelBaseIndexMask) != kModelBaseHandleFlag) return -1;
    int index = handle & kModelBaseIndexMask;
    if (index >= g_modelBaseTable.capacity || !g_modelBaseTable.slots || !g_modelBaseTable.slots[index])
        return -1;
    return index;
}

// The slot index a model handle names (its record's check value matching), or -1.
int ModelSlot(int handle) {
    int index = DecodeHandleIndex(handle, HandleType_Model, g_modelTable.capacity);
    if (index < 0 || !g_modelTable.slots) return -1;
    void* slot = g_modelTable.slots[index];
    if (!slot) return -1;
    // Reserved slots pass without a check comparison, so deleting them needs only the right index.
    if (IsRecord(slot) && static_cast<Model*>(slot)->check != (uint32_t)HandleCheckOf(handle)) return -1;
    return index;
}

// A free slot of the table, growing it when full; -1 when no memory or at the limit.
int FreeSlot(ModelTable* table, int limit) {
    // Returns the first null slot, otherwise grows the table. 0 grows to 64, and a full table
    // doubles, capped at limit. Example: capacity 64, full, limit 4096 grows to 128 and returns
    // 64. A failed reallocation leaves the table unchanged. The slot isn't marked, so the caller
    // must fill it before the next call.
    for (int i = 0; i < table->capacity; ++i)
        if (!table->slots[i]) return i;
    if (table->capacity >= limit) return -1;
    int grown = table->capacity ? table->capacity * 2 : 64;
    if (grown > limit) grown = limit;
    void* slots = TRACKED_REALLOC(table->slots, (uint32_t)((size_t)grown * sizeof(void*)));
    if (!slots) return -1;
    table->slots = static_cast<void**>(slots);
    for (int i = table->capacity; i < grown; ++i)
        table->slots[i] = nullptr;
    int index = table->capacity;
    table->capacity = grown;
    return index;
}

// Frees only the slot array, not the records it points to.
void FreeTable(ModelTable* table) {
    FreeTrackedMemory(table->slots);
    *table = {};
}

// Null on the software path even when a device exists.
IDirect3DDevice9* Device() {
    return g_screenState.hardware ? g_graphicsDevice.device : nullptr;
}

template <class T> void ReleaseObject(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

// Null for null data, zero size or a failed allocation; callers tell a failure apart by checking
// whether their input was non-empty.
void* CopyBlock(const void* data, uint32_t size) {
    if (!data || !size) return nullptr;
    void* block = TRACKED_ALLOC(size);
    if (block) std::memcpy(block, data, size);
    return block;
}

// Leaves the source empty and reusable, with graph -1 and both sizes 0.
void FreeMaterialSource(ModelMaterialSource* source) {
    FreeTrackedMemory(source->colorData);
    FreeTrackedMemory(source->alphaData);
    source->colorData = source->alphaData = nullptr;
    source->colorSize = source->alphaSize = 0;
    if (source->graph != -1) ReleaseGraph(source->graph);
    source->graph = -1;
}

bool IsPowerOfTwo(uint32_t v) {
    return v && (v & (v - 1)) == 0;
}

// Next power of two, held to half the device's largest texture side.
uint32_t TextureSide(uint32_t size, uint32_t deviceMax) {
    uint32_t p = 1;
    while (p < size && p < 0x40000000u)
        p <<= 1;
    uint32_t half = deviceMax / 2;
    if (half && p > half) p = half;
    return p ? p : 1;
}

// Rescales an image whose sides are not both powers of two into a new image of the same format.
int ResizeToTextureSides(LoadedImage* image) {
    // An image whose sides are both powers of two is left as it is, and 0 is returned.
    if (IsPowerOfTwo(image->width) && IsPowerOfTwo(image->height)) return 0;
    const GraphicsDevice& gd = g_graphicsDevice;
    // A device that reports no limit is treated as having sides of 256.
    const uint32_t fallback = gd.maxTextureSize > 0 ? (uint32_t)gd.maxTextureSize : 256u;
    const uint32_t maxW = gd.caps.MaxTextureWidth ? gd.caps.MaxTextureWidth : fallback;
    const uint32_t maxH = gd.caps.MaxTextureHeight ? gd.caps.MaxTextureHeight : fallback;
    const uint32_t w = TextureSide(image->width, maxW), h = TextureSide(image->height, maxH);
    LoadedImage scaled;
    std::memset(&scaled, 0, sizeof scaled);
    if (CreateLoadedImageWithFormat((int)w, (int)h, &image->colorFormat, &scaled) != 0) return -1;
    if (ScaleBlitLoadedImage(0, 0, (int)image->width, (int)image->height, image, 0, 0, (int)w, (int)h,
                             &scaled, 1) != 0) {
        FreeLoadedImage(&scaled);
        return -1;
    }
    // The original image is freed only after the scaled copy succeeds; on failure the caller's
    // image stays intact.
    FreeLoadedImage(image);
    *image = scaled;
    return 0;
}

// Reads the red channel as a height and takes differences to the right and downward, wrapping to
// column or row 0 at the edges. Scale is held at 1e-6 or more so the z component stays positive. A
// flat area gives the normal (0,0,1), stored as red 127, green 127, blue 255. The colour image is
// replaced only on success.
int MakeNormalMap(LoadedImage* color, float scale) {
    const float s = scale < 1e-6f ? 1e-6f : scale;
    const int w = (int)color->width, h = (int)color->height;
    LoadedImage normal;
    std::memset(&normal, 0, sizeof normal);
    if (CreateXrgbLoadedImage(w, h, &normal) != 0) return -1;
    auto red = [&](int x, int y) {
        uint32_t r = 0, g = 0, b = 0, a = 0;
        ReadImagePixel(color, x, y, &r, &g, &b, &a);
        return (float)r;
    };
    for (int y = 0; y < h; ++y) {
        uint32_t* row =
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(normal.pixels) + (size_t)y * normal.pitch);
        for (int x = 0; x < w; ++x) {
            const float here = red(x, y);
            const float a = (red(x + 1 < w ? x + 1 : 0, y) - here) / 255.0f;
            const float b = (red(x, y + 1 < h ? y + 1 : 0) - here) / 255.0f;
            Vector n;
            MakeNormalizedVector(&n, -a * s, -b * s, s * s);
            const uint32_t nr = (uint32_t)TruncateFloatToInt((n.x + 1.0f) * 127.5f) & 0xFF;
            const uint32_t ng = (uint32_t)TruncateFloatToInt((n.y + 1.0f) * 127.5f) & 0xFF;
            const uint32_t nb = (uint32_t)TruncateFloatToInt((n.z + 1.0f) * 127.5f) & 0xFF;
            row[x] = nr << 16 | ng << 8 | nb;
        }
    }
    FreeLoadedImage(color);
    *color = normal;
    return 0;
}

// Decodes a material's pictures and puts them into its graph (made when it has none). 0 / -1.
int FillMaterialGraph(ModelMaterialSource* source, bool make) {
    // 0 without any picture bytes. With make, a new graph is made and its handle stored; without
    // it, the existing graph's image is replaced only when that handle is valid, else 0 is
    // returned and nothing changes.
    if (!source->colorData && !source->alphaData) return 0;
    LoadedImage color, alpha;
    if (LoadModelTextureImages(&color, &alpha, source->colorData, source->colorSize, source->alphaData,
                               source->alphaSize, source->normalMap, source->normalScale) != 0)
        return -1;
    // The alpha image is passed on only when alpha bytes exist, since it is zeroed otherwise.
    LoadedImage* a = source->alphaData ? &alpha : nullptr;
    int result = 0;
    if (make) {
        source->graph = MakeGraphFromImage(&color, a, 1, 0, 0);
        result = source->graph == -1 ? -1 : 0;
    } else if (IsGraphHandleValid(source->graph)) {
        result = ReplaceGraphImage(&color, a, source->graph, 1, 0, 0);
    }
    FreeLoadedImage(&color);
    if (a) FreeLoadedImage(a);
    return result;
}

// Non-null write pointers mean the buffers are locked; they are cleared so a second call unlocks
// nothing.
void UnlockRecord(ModelBufferRecord* rec) {
    if (rec->vertexWrite && rec->vertexBuffer) rec->vertexBuffer->Unlock();
    if (rec->indexWrite && rec->indexBuffer) rec->indexBuffer->Unlock();
    rec->vertexWrite = nullptr;
    rec->indexWrite = nullptr;
}

// Frees every record of every group and detaches the meshes, and buffersBuilt 0 lets the next
// BuildModelBaseBuffers run again.
void ReleaseBaseRecords(ModelBase* base) {
    for (ModelBufferRecord*& first : base->groups) {
        for (ModelBufferRecord* rec = first; rec;) {
            ModelBufferRecord* next = rec->next;
            UnlockRecord(rec);
            ReleaseObject(rec->vertexBuffer);
            ReleaseObject(rec->indexBuffer);
            FreeTrackedMemory(rec);
            rec = next;
        }
        first = nullptr;
    }
    for (int i = 0; i < base->meshCount; ++i) {
        base->meshes[i].buffer = nullptr;
        base->meshes[i].firstVertex = base->meshes[i].firstIndex = 0;
    }
    base->buffersBuilt = 0;
}

// Makes a record's vertex and 16-bit index buffers and leaves both locked for writing.
bool CreateRecordBuffers(ModelBufferRecord* rec, uint64_t stride, DWORD fvf) {
    // Sizes are computed in 64 bits and must fit a DWORD: 100 vertices of stride 48 need 4800
    // bytes.
    const uint64_t vertexBytes = (uint64_t)rec->vertexCount * stride;
    const uint64_t indexBytes = (uint64_t)rec->indexCount * 2;
    if (vertexBytes == 0 || vertexBytes > 0xFFFFFFFFu || indexBytes > 0xFFFFFFFFu) return false;
    rec->vertexBuffer =
        CreateDeviceVertexBuffer((DWORD)vertexBytes, D3DUSAGE_WRITEONLY, fvf, D3DPOOL_MANAGED);
    // On any failure, what was made so far stays in the record for ReleaseBaseRecords to unlock
    // and release.
    if (!rec->vertexBuffer) return false;
    rec->indexBuffer =
        CreateDeviceIndexBuffer((DWORD)indexBytes, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED);
    if (!rec->indexBuffer) return false;
    void* vertices = nullptr;
    if (FAILED(rec->vertexBuffer->Lock(0, 0, &vertices, 0)) || !vertices) return false;
    rec->vertexWrite = static_cast<uint8_t*>(vertices);
    void* indices = nullptr;
    if (FAILED(rec->indexBuffer->Lock(0, 0, &indices, 0)) || !indices) return false;
    rec->indexWrite = static_cast<uint16_t*>(indices);
    return true;
}

// Inverse of group = weightSets * 18 + extraNormals * 9 + texCoordSets: group 23 gives 1, 0 and 5.
void DecodeGroup(int group, int* weightSets, int* extraNormals, int* texCoordSets) {
    *weightSets = group / 18;
    *extraNormals = group % 18 / 9;
    *texCoordSets = group % 9;
}

int MeshExtraNormals(const ModelBase* base, const ModelMesh& mesh) {
    // A material index outside the base's materials counts as having no extra normals.
    if (mesh.material < 0 || mesh.material >= base->materialCount) return 0;
    return base->materials[mesh.material].extraNormals ? 1 : 0;
}

int MeshGroup(const ModelBase* base, const ModelMesh& mesh) {
    // -1 for more than two weight sets or a texture-set count outside 0..kModelMaxTexCoordSets;
    // such meshes get no device buffer.
    if (mesh.weightSets < 0 || mesh.weightSets > 2 || mesh.texCoordSets < 0 ||
        mesh.texCoordSets > kModelMaxTexCoordSets)
        return -1;
    return ModelBufferGroupIndex(mesh.weightSets, MeshExtraNormals(base, mesh), mesh.texCoordSets);
}

void WriteFloats(uint8_t*& at, const float* values, int count) {
    std::memcpy(at, values, sizeof(float) * (size_t)count);
    at += sizeof(float) * (size_t)count;
}

// One vertex in the group's layout: position, weight indices, weights, normal(s), colours, texture
// coordinates.
void WriteVertex(uint8_t* at, const ModelVertex& v, int weightSets, int extraNormals, int texCoordSets) {
    WriteFloats(at, v.position, 3);
    for (int i = 0; i < weightSets; ++i) {
        std::memcpy(at, v.blendIndices[i], 4);
        at += 4;
    }
    for (int i = 0; i < weightSets; ++i)
        WriteFloats(at, v.blendWeights[i], 4);
    for (int i = 0; i < (extraNormals ? 3 : 1); ++i)
        WriteFloats(at, v.normals[i], 3);
    std::memcpy(at, &v.diffuse, 4);
    std::memcpy(at + 4, &v.specular, 4);
    at += 8;
    for (int i = 0; i < texCoordSets; ++i) {
        const float uv[4] = {v.texCoords[i][0], v.texCoords[i][1], 1.0f, 1.0f};
        WriteFloats(at, uv, 4);
    }
}

void UnlinkModel(Model* model) {
    ModelBase* base = model->base;
    if (!base) return;
    // Models of a base form a doubly linked list headed by firstModel; a model without a base is
    // left as it is.
    if (model->previousOfBase)
        model->previousOfBase->nextOfBase = model->nextOfBase;
    else if (base->firstModel == model)
        base->firstModel = model->nextOfBase;
    if (model->nextOfBase) model->nextOfBase->previousOfBase = model->previousOfBase;
    model->nextOfBase = model->previousOfBase = nullptr;
    --base->modelCount;
}

// Drops one reference of the base; the last frees it and its slot.
void DropBaseReference(ModelBase* base) {
    // References come from the loader, 1 from AddModelBase, and from each model. The last one
    // frees the buffers, the mesh copies, the material pictures and graphs, the slot and the
    // record.
    if (--base->refs > 0) return;
    ReleaseBaseRecords(base);
    for (int i = 0; i < base->meshCount; ++i) {
        FreeTrackedMemory(base->meshes[i].vertices);
        FreeTrackedMemory(base->meshes[i].indices);
    }
    FreeTrackedMemory(base->meshes);
    for (int i = 0; i < base->materialCount; ++i)
        FreeMaterialSource(&base->materials[i].texture);
    FreeTrackedMemory(base->materials);
    g_modelBaseTable.slots[base->index] = nullptr;
    --g_modelBaseTable.count;
    --g_modelBaseLiveCount;
    FreeTrackedMemory(base);
}

void FreeChain(ModelChainBlock*& chain) {
    // Next is read before the block is freed; the head is nulled so a second call frees nothing.
    for (ModelChainBlock* block = chain; block;) {
        ModelChainBlock* next = block->next;
        FreeTrackedMemory(block);
        block = next;
    }
    chain = nullptr;
}

bool ValidMesh(const Model* model, int mesh) {
    // -1 names the model's own buffers and chain rather than one mesh's.
    return mesh == -1 || (mesh >= 0 && mesh < model->meshCount);
}

} // namespace

int ModelGroupVertexStride(int weightSets, int extraNormals, int texCoordSets) {
    // Position 12, 20 per weight set (4 index bytes and 4 floats), normals 12 or 36, colours 8, 16
    // per texture set: 1 weight set, no extra normals and 2 texture sets give 12 + 20 + 12 + 8 +
    // 32 = 84.
    return 12 + weightSets * 20 + (extraNormals ? 36 : 12) + 8 + 16 * texCoordSets;
}

DWORD ModelGroupFvf(int weightSets, int extraNormals, int texCoordSets) {
    // 0 for groups with weights or extra normals, the groups that need a declaration.
    if (weightSets != 0 || extraNormals != 0) return 0;
    DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR;
    fvf |= (DWORD)texCoordSets << D3DFVF_TEXCOUNT_SHIFT;
    for (int i = 0; i < texCoordSets; ++i)
        fvf |= 2u << (i * 2 + 16); // four components per set
    return fvf;
}

ModelBase* GetModelBase(int base) {
    int index = ModelBaseSlot(base);
    // Null for a bad handle or a reserved slot.
    if (index < 0 || !IsRecord(g_modelBaseTable.slots[index])) return nullptr;
    return static_cast<ModelBase*>(g_modelBaseTable.slots[index]);
}

Model* GetModel(int model) {
    int index = ModelSlot(model);
    if (index < 0 || !IsRecord(g_modelTable.slots[index])) return nullptr;
    return static_cast<Model*>(g_modelTable.slots[index]);
}

int StartModelSystem() {
    // Nothing happens when already started or on the software path, so AddModelBase refuses in
    // both cases. The tables are reset without freeing, which is reached only while the system is
    // stopped.
    if (g_modelRuntimeStarted || !g_screenState.hardware) return 0;
    // The sine of each single-precision angle rounds to the same float in double precision as in
    // GetSineAndCosine's extended precision (every entry is checked by the tests), at an eighth of
    // the cost and without the cosine.
    for (int i = 0; i < kSineTableSize; ++i) {
        // Example: i = 16384 gives the float nearest a quarter turn, whose sine rounds to 1.
        const float angle = (float)(i * 3.1415927410125732 * 2 * (1.0 / 65536));
        g_sineTable[i] = (float)std::sin((double)angle);
    }
    g_modelBaseLiveCount = 0;
    g_modelBaseTable = {};
    g_modelTable = {};
    g_modelRuntimeStarted = 1;
    return 0;
}

int EndModelSystem() {
    if (!g_modelRuntimeStarted) return 0;
    // Models go first, so each drops its reference before the bases are deleted. A reserved slot
    // is deleted with check 0, which ModelSlot accepts since it compares no check for reserved
    // slots.
    for (int i = 0; i < g_modelTable.capacity; ++i)
        if (void* slot = g_modelTable.slots[i]) {
            const uint32_t check = IsRecord(slot) ? static_cast<Model*>(slot)->check : 0;
            DeleteModel(MakeHandle(HandleType_Model, (int32_t)check, i));
        }
    for (int i = 0; i < g_modelBaseTable.capacity; ++i)
        if (g_modelBaseTable.slots[i]) DeleteModelBase(kModelBaseHandleFlag | i);
    FreeTable(&g_modelBaseTable);
    FreeTrackedMemory(g_modelExtraTable.block);
    g_modelExtraTable = {};
    FreeTable(&g_modelTable);
    for (GraphHandle& graph : g_modelDefaultTextures) {
        if (graph != -1) ReleaseGraph(graph);
        graph = -1;
    }
    g_modelRuntimeStarted = 0;
    return 0;
}

// Makes only the textures not already valid. A picture that fails to decode leaves -1 and the rest
// are still made; -1 is returned if any failed.
int CreateModelDefaultTextures() {
    int result = 0;
    for (int i = 0; i < kModelDefaultTextureCount; ++i) {
        if (IsGraphHandleValid(g_modelDefaultTextures[i])) continue;
        const StoredPicture picture = GetModelDefaultPicture(i);
        LoadedImage image;
        std::memset(&image, 0, sizeof image);
        g_modelDefaultTextures[i] = -1;
        if (LoadImageFromSource(nullptr, picture.data, picture.size, 1, &image, 0) != 0) {
            result = -1;
            continue;
        }
        g_modelDefaultTextures[i] = MakeGraphFromImage(&image, nullptr, 1, 0, 0);
        FreeLoadedImage(&image);
        if (g_modelDefaultTextures[i] == -1) result = -1;
    }
    return result;
}

// Decodes every kept picture again into its existing graph; a model's material is redone only when
// refill is set by SetModelMaterialTexture. Results are ignored.
int RestoreModelTextures() {
    for (int i = 0; i < kModelDefaultTextureCount; ++i)
        if (IsGraphHandleValid(g_modelDefaultTextures[i])) {
            const StoredPicture picture = GetModelDefaultPicture(i);
            ReplaceGraphImageFromMemory(picture.data, (int)picture.size, g_modelDefaultTextures[i], nullptr,
                                        0, 1, 0);
        }
    for (int i = 0; i < g_modelBaseTable.capacity; ++i)
        if (IsRecord(g_modelBaseTable.slots[i])) {
            ModelBase* base = static_cast<ModelBase*>(g_modelBaseTable.slots[i]);
            for (int m = 0; m < base->materialCount; ++m)
                FillMaterialGraph(&base->materials[m].texture, false);
        }
    for (int i = 0; i < g_modelTable.capacity; ++i)
        if (IsRecord(g_modelTable.slots[i])) {
            Model* model = static_cast<Model*>(g_modelTable.slots[i]);
            for (int m = 0; m < model->materialCount; ++m)
                if (model->materials[m].refill) FillMaterialGraph(&model->materials[m].texture, false);
        }
    return 0;
}

int LoadModelTextureImages(LoadedImage* colorOut, LoadedImage* alphaOut, const void* colorData,
                           uint32_t colorSize, const void* alphaData, uint32_t alphaSize, int normalMapFlag,
                           float scale) {
    // Both outputs are zeroed first, and on any failure both are freed and zeroed again, so the
    // caller never owns half a pair.
    std::memset(colorOut, 0, sizeof *colorOut);
    std::memset(alphaOut, 0, sizeof *alphaOut);
    if (!colorData && !alphaData) return -1;
    auto fail = [&] {
        if (colorOut->pixels) FreeLoadedImage(colorOut);
        if (alphaOut->pixels) FreeLoadedImage(alphaOut);
        std::memset(colorOut, 0, sizeof *colorOut);
        std::memset(alphaOut, 0, sizeof *alphaOut);
        return -1;
    };
    if (colorData && LoadImageFromSource(nullptr, colorData, colorSize, 1, colorOut, 0) != 0) return fail();
    if (alphaData && LoadImageFromSource(nullptr, alphaData, alphaSize, 1, alphaOut, 0) != 0) return fail();
    // The alpha picture takes its texture sides first, so that the white picture of an alpha-only
    // material is made at the same size and the pair still matches.
    if (alphaData && ResizeToTextureSides(alphaOut) != 0) return fail();
    if (!colorData) {
        // An alpha-only material gets a white colour image of the alpha's size, already at
        // power-of-two sides.
        if (CreateXrgbLoadedImage((int)alphaOut->width, (int)alphaOut->height, colorOut) != 0) return fail();
        std::memset(colorOut->pixels, 0xFF, (size_t)colorOut->pitch * colorOut->height);
    }
    // The normal map is made before the colour is rescaled, so it is built from the decoded
    // pixels; a white image gives a flat normal map.
    if (normalMapFlag && MakeNormalMap(colorOut, scale) != 0) return fail();
    if (colorData && ResizeToTextureSides(colorOut) != 0) return fail();
    return 0;
}

// The second argument is unused. Returns 0 without work on the software path, without shader model
// 2 or when already built; otherwise groups, trims, creates, fills and then unlocks.
int BuildModelBaseBuffers(int handle, int) {
    ModelBase* base = GetModelBase(handle);
    if (!base) return -1;
    if (!Device() || !g_graphicsDevice.shaderModel2 || base->buffersBuilt) return 0;
    ReleaseBaseRecords(base);

    // Each mesh joins the current record of its group, or a new one when a limit would be passed.
    for (int i = 0; i < base->meshCount; ++i) {
        ModelMesh& mesh = base->meshes[i];
        const int group = MeshGroup(base, mesh);
        if (group < 0) continue;
        // Meshes are added to the last record of their group; a new record starts when there is
        // none or when the vertex or index totals would pass the group limits.
        ModelBufferRecord* last = base->groups[group];
        while (last && last->next)
            last = last->next;
        if (!last || (int64_t)last->vertexCount + mesh.vertexCount > kModelGroupMaxVertices ||
            (int64_t)last->indexCount + mesh.indexCount > kModelGroupMaxIndices) {
            auto* rec = static_cast<ModelBufferRecord*>(TRACKED_ALLOC_ZEROED(sizeof(ModelBufferRecord)));
            if (!rec) {
                ReleaseBaseRecords(base);
                return -1;
            }
            rec->previous = last;
            if (last)
                last->next = rec;
            else
                base->groups[group] = rec;
            last = rec;
        }
        // The mesh's offsets in the shared record are the record's totals before it is added.
        mesh.buffer = last;
        mesh.firstVertex = last->vertexCount;
        mesh.firstIndex = last->indexCount;
        last->vertexCount += mesh.vertexCount;
        last->indexCount += mesh.indexCount;
    }

    // Records without indices, and declaration-based groups while shaders are off, get no buffers.
    for (int group = 0; group < kModelBufferGroups; ++group) {
        int weightSets, extraNormals, texCoordSets;
        DecodeGroup(group, &weightSets, &extraNormals, &texCoordSets);
        const DWORD fvf = ModelGroupFvf(weightSets, extraNormals, texCoordSets);
        // Groups without an FVF are usable only when shaders are usable.
        const bool usable = fvf != 0 || g_deviceStateCache.shadersUsable == 1;
        for (ModelBufferRecord* rec = base->groups[group]; rec;) {
            ModelBufferRecord* next = rec->next;
            // Meshes pointing at a removed record are detached, so the fill step skips them.
            if (rec->indexCount == 0 || !usable) {
                for (int i = 0; i < base->meshCount; ++i)
                    if (base->meshes[i].buffer == rec) base->meshes[i].buffer = nullptr;
                if (rec->previous)
                    rec->previous->next = next;
                else
                    base->groups[group] = next;
                if (next) next->previous = rec->previous;
                FreeTrackedMemory(rec);
            }
            rec = next;
        }
    }

    for (int group = 0; group < kModelBufferGroups; ++group) {
        int weightSets, extraNormals, texCoordSets;
        DecodeGroup(group, &weightSets, &extraNormals, &texCoordSets);
        const uint64_t stride = (uint64_t)ModelGroupVertexStride(weightSets, extraNormals, texCoordSets);
        const DWORD fvf = ModelGroupFvf(weightSets, extraNormals, texCoordSets);
        for (ModelBufferRecord* rec = base->groups[group]; rec; rec = rec->next) {
            // One failed record releases all of them, and AddModelBase then deletes the whole
            // base.
            if (!CreateRecordBuffers(rec, stride, fvf)) {
                ReleaseBaseRecords(base);
                return -1;
            }
        }
    }

    for (int i = 0; i < base->meshCount; ++i) {
        const ModelMesh& mesh = base->meshes[i];
        ModelBufferRecord* rec = mesh.buffer;
        if (!rec) continue;
        int weightSets, extraNormals, texCoordSets;
        DecodeGroup(MeshGroup(base, mesh), &weightSets, &extraNormals, &texCoordSets);
        const size_t stride = (size_t)ModelGroupVertexStride(weightSets, extraNormals, texCoordSets);
        // Vertices go at the mesh's offset; indices are copied unchanged, still relative to the
        // mesh's own first vertex.
        uint8_t* at = rec->vertexWrite + (size_t)mesh.firstVertex * stride;
        for (int v = 0; v < mesh.vertexCount; ++v, at += stride)
            WriteVertex(at, mesh.vertices[v], weightSets, extraNormals, texCoordSets);
        if (mesh.indexCount)
            std::memcpy(rec->indexWrite + mesh.firstIndex, mesh.indices, (size_t)mesh.indexCount * 2);
    }
    for (ModelBufferRecord* first : base->groups)
        for (ModelBufferRecord* rec = first; rec; rec = rec->next)
            UnlockRecord(rec);
    base->buffersBuilt = 1;
    return 0;
}

// Results of the single builds are ignored.
int RebuildAllModelBaseBuffers() {
    for (int i = 0; i < g_modelBaseTable.capacity; ++i)
        if (IsRecord(g_modelBaseTable.slots[i])) BuildModelBaseBuffers(kModelBaseHandleFlag | i, 0);
    return 0;
}

// Also releases the mesh buffers of every model that uses the base.
int ReleaseModelBaseBuffers(int handle) {
    ModelBase* base = GetModelBase(handle);
    if (!base) return -1;
    ReleaseBaseRecords(base);
    for (Model* model = base->firstModel; model; model = model->nextOfBase)
        ReleaseModelMeshBuffers(model->handle);
    return 0;
}

// Models of bases already handled are released again, which finds their pointers already null.
int ReleaseAllModelBuffers() {
    for (int i = 0; i < g_modelBaseTable.capacity; ++i)
        if (IsRecord(g_modelBaseTable.slots[i])) ReleaseModelBaseBuffers(kModelBaseHandleFlag | i);
    for (int i = 0; i < g_modelTable.capacity; ++i)
        if (IsRecord(g_modelTable.slots[i]))
            ReleaseModelMeshBuffers(static_cast<Model*>(g_modelTable.slots[i])->handle);
    return 0;
}

int ReleaseModelMeshBuffers(int handle) {
    Model* model = GetModel(handle);
    if (!model) return -1;
    // Only the vertex buffers are per model; holdsDeviceBuffers 0 records that none are held.
    for (int i = 0; i < model->meshCount; ++i)
        ReleaseObject(model->meshes[i].vertexBuffer);
    model->holdsDeviceBuffers = 0;
    return 0;
}

int CreateModelMeshBuffers(int handle) {
    Model* model = GetModel(handle);
    if (!model) return -1;
    // Unlike BuildModelBaseBuffers, either shader model 2 or usable shaders is enough here.
    if (!Device() || (!g_graphicsDevice.shaderModel2 && g_deviceStateCache.shadersUsable != 1)) return 0;
    const ModelBase* base = model->base;
    for (int i = 0; i < model->meshCount && i < base->meshCount; ++i) {
        const ModelMesh& mesh = base->meshes[i];
        ModelMeshState& state = model->meshes[i];
        const int group = MeshGroup(base, mesh);
        // Meshes that already have a buffer are kept, so the call also fills gaps left by an
        // earlier partial run.
        if (state.vertexBuffer || mesh.vertexCount <= 0 || group < 0) continue;
        int weightSets, extraNormals, texCoordSets;
        DecodeGroup(group, &weightSets, &extraNormals, &texCoordSets);
        const uint64_t bytes = (uint64_t)mesh.vertexCount *
                               (uint64_t)ModelGroupVertexStride(weightSets, extraNormals, texCoordSets);
        if (bytes <= 0xFFFFFFFFu)
            state.vertexBuffer = CreateDeviceVertexBuffer(
                (DWORD)bytes, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                ModelGroupFvf(weightSets, extraNormals, texCoordSets), D3DPOOL_DEFAULT);
        // A size beyond a DWORD or a failed creation releases all of this model's buffers and
        // returns -1.
        if (!state.vertexBuffer) {
            ReleaseModelMeshBuffers(handle);
            return -1;
        }
    }
    model->holdsDeviceBuffers = 1;
    return 0;
}

int ReleaseModelFrameData(int handle, int index) {
    Model* model = GetModel(handle);
    // -1 for a bad handle or an index outside frameDataCount.
    if (!model || index < 0 || index >= model->frameDataCount) return -1;
    FreeTrackedMemory(model->frameData[index]);
    model->frameData[index] = nullptr;
    return 0;
}

int ReleaseModelChain(int handle, int mesh) {
    Model* model = GetModel(handle);
    if (!model || !ValidMesh(model, mesh)) return -1;
    FreeChain(mesh == -1 ? model->chain : model->meshes[mesh].chain);
    return 0;
}

int ReleaseModelWorkBuffer(int handle, int mesh, int which) {
    Model* model = GetModel(handle);
    // which picks one of two buffers, 0 or 1.
    if (!model || !ValidMesh(model, mesh) || which < 0 || which > 1) return -1;
    void*& buffer = mesh == -1 ? model->workBuffers[which] : model->meshes[mesh].workBuffers[which];
    FreeTrackedMemory(buffer);
    buffer = nullptr;
    return 0;
}

int DeleteModel(int handle) {
    const int index = ModelSlot(handle);
    if (index < 0) return -1;
    // A reserved slot only needs clearing.
    if (!IsRecord(g_modelTable.slots[index])) {
        g_modelTable.slots[index] = nullptr;
        --g_modelTable.count;
        return 0;
    }
    Model* model = static_cast<Model*>(g_modelTable.slots[index]);
    for (int i = 0; i < model->frameDataCount; ++i)
        ReleaseModelFrameData(handle, i);
    FreeTrackedMemory(model->frameData);
    ReleaseModelMeshBuffers(handle);
    FreeTrackedMemory(model->workBlock);
    // Starting at -1 covers the model's own work buffers and chain as well as each mesh's.
    for (int mesh = -1; mesh < model->meshCount; ++mesh) {
        ReleaseModelWorkBuffer(handle, mesh, 0);
        ReleaseModelWorkBuffer(handle, mesh, 1);
        ReleaseModelChain(handle, mesh);
    }
    FreeTrackedMemory(model->meshes);
    for (int i = 0; i < model->materialCount; ++i)
        FreeMaterialSource(&model->materials[i].texture);
    FreeTrackedMemory(model->materials);
    UnlinkModel(model);
    // Dropping the reference may free the base, so the model's pointer to it is not used
    // afterwards.
    DropBaseReference(model->base);
    g_modelTable.slots[index] = nullptr;
    --g_modelTable.count;
    FreeTrackedMemory(model);
    return 0;
}

int DeleteModelBase(int handle) {
    const int index = ModelBaseSlot(handle);
    if (index < 0) return -1;
    if (!IsRecord(g_modelBaseTable.slots[index])) {
        g_modelBaseTable.slots[index] = nullptr;
        --g_modelBaseTable.count;
        --g_modelBaseLiveCount;
        return 0;
    }
    ModelBase* base = static_cast<ModelBase*>(g_modelBaseTable.slots[index]);
    // The loader's reference goes once; the base stays while models use it.
    if (base->ownerReleased) return -1;
    base->ownerReleased = 1;
    DropBaseReference(base);
    return 0;
}

int AddModelBase(const ModelBaseDesc* desc) {
    // Checks the whole description before anything is allocated, including each index being below
    // its mesh's vertex count, so every index names a vertex of its own mesh.
    if (!g_modelRuntimeStarted || !desc || desc->meshCount < 0 || desc->materialCount < 0 ||
        (desc->meshCount && !desc->meshes) || (desc->materialCount && !desc->materials))
        return -1;
    for (int i = 0; i < desc->meshCount; ++i) {
        const ModelMeshDesc& m = desc->meshes[i];
        if (m.vertexCount < 0 || m.indexCount < 0 || (m.vertexCount && !m.vertices) ||
            (m.indexCount && !m.indices))
            return -1;
        for (int k = 0; k < m.indexCount; ++k)
            if (m.indices[k] >= m.vertexCount) return -1;
    }
    // The slot is filled and counted before the data is copied, so fail() can undo everything
    // through DeleteModelBase, whose single reference drop then frees it all.
    const int index = FreeSlot(&g_modelBaseTable, kModelBaseIndexMask + 1);
    if (index < 0) return -1;
    auto* base = static_cast<ModelBase*>(TRACKED_ALLOC_ZEROED(sizeof(ModelBase)));
    if (!base) return -1;
    base->refs = 1;
    base->index = index;
    g_modelBaseTable.slots[index] = base;
    ++g_modelBaseTable.count;
    ++g_modelBaseLiveCount;
    const int handle = kModelBaseHandleFlag | index;
    auto fail = [&] {
        DeleteModelBase(handle);
        return -1;
    };

    if (desc->materialCount) {
        base->materials = static_cast<ModelMaterial*>(
            TRACKED_ALLOC_ZEROED((uint32_t)(sizeof(ModelMaterial) * desc->materialCount)));
        if (!base->materials) return fail();
        // Graphs start at -1 so teardown doesn't release graphs that were never made;
        // materialCount is set only after the array exists, keeping teardown loops in range.
        for (int i = 0; i < desc->materialCount; ++i)
            base->materials[i].texture.graph = -1;
        base->materialCount = desc->materialCount;
    }
    for (int i = 0; i < desc->materialCount; ++i) {
        const ModelMaterialDesc& d = desc->materials[i];
        ModelMaterial& m = base->materials[i];
        m.extraNormals = d.extraNormals ? 1 : 0;
        m.texture.normalMap = d.normalMap;
        m.texture.normalScale = d.normalScale;
        m.texture.colorData = CopyBlock(d.colorData, d.colorSize);
        m.texture.colorSize = m.texture.colorData ? d.colorSize : 0;
        m.texture.alphaData = CopyBlock(d.alphaData, d.alphaSize);
        m.texture.alphaSize = m.texture.alphaData ? d.alphaSize : 0;
        // Picture bytes with a non-zero size that failed to copy, or a picture that fails to
        // decode, fail the whole base; data with size 0 just means no picture.
        if ((d.colorData && d.colorSize && !m.texture.colorData) ||
            (d.alphaData && d.alphaSize && !m.texture.alphaData) || FillMaterialGraph(&m.texture, true) != 0)
            return fail();
    }
    if (desc->meshCount) {
        base->meshes =
            static_cast<ModelMesh*>(TRACKED_ALLOC_ZEROED((uint32_t)(sizeof(ModelMesh) * desc->meshCount)));
        if (!base->meshes) return fail();
        base->meshCount = desc->meshCount;
    }
    for (int i = 0; i < desc->meshCount; ++i) {
        const ModelMeshDesc& d = desc->meshes[i];
        ModelMesh& m = base->meshes[i];
        m.material = d.material;
        m.weightSets = d.weightSets;
        m.texCoordSets = d.texCoordSets;
        m.vertices =
            static_cast<ModelVertex*>(CopyBlock(d.vertices, (uint32_t)(sizeof(ModelVertex) * d.vertexCount)));
        m.indices = static_cast<uint16_t*>(CopyBlock(d.indices, (uint32_t)(2 * d.indexCount)));
        if ((d.vertexCount && !m.vertices) || (d.indexCount && !m.indices)) return fail();
        m.vertexCount = d.vertexCount;
        m.indexCount = d.indexCount;
    }
    // Returns 0 on the software path, so a base can exist without device buffers.
    if (BuildModelBaseBuffers(handle, 0) != 0) return fail();
    return handle;
}

int AddModel(int baseHandle) {
    ModelBase* base = GetModelBase(baseHandle);
    // No new models once the loader has released the base.
    if (!base || base->ownerReleased) return -1;
    const int index = FreeSlot(&g_modelTable, kHandleIndexMask + 1);
    if (index < 0) return -1;
    auto* model = static_cast<Model*>(TRACKED_ALLOC_ZEROED(sizeof(Model)));
    if (!model) return -1;
    // Until the slot is filled, a failure only needs to free what this function allocated.
    if (base->meshCount) {
        model->meshes = static_cast<ModelMeshState*>(
            TRACKED_ALLOC_ZEROED((uint32_t)(sizeof(ModelMeshState) * base->meshCount)));
        if (!model->meshes) {
            FreeTrackedMemory(model);
            return -1;
        }
    }
    if (base->materialCount) {
        model->materials = static_cast<ModelMaterial*>(
            TRACKED_ALLOC_ZEROED((uint32_t)(sizeof(ModelMaterial) * base->materialCount)));
        if (!model->materials) {
            FreeTrackedMemory(model->meshes);
            FreeTrackedMemory(model);
            return -1;
        }
    }
    model->meshCount = base->meshCount;
    model->materialCount = base->materialCount;
    // A model's materials start with no picture of their own, graph -1, and copy only the
    // extra-normals flag from the base.
    for (int i = 0; i < model->materialCount; ++i) {
        model->materials[i].texture.graph = -1;
        model->materials[i].extraNormals = base->materials[i].extraNormals;
    }
    model->check = (uint32_t)g_modelNextCheck;
    g_modelNextCheck = g_modelNextCheck >= kHandleCheckLimit - 1 ? 0 : g_modelNextCheck + 1;
    model->handle = MakeHandle(HandleType_Model, (int32_t)model->check, index);
    model->baseHandle = baseHandle;
    model->base = base;
    // The model's reference keeps the base alive after DeleteModelBase; the model is put at the
    // head of the base's list.
    ++base->refs;
    model->nextOfBase = base->firstModel;
    if (base->firstModel) base->firstModel->previousOfBase = model;
    base->firstModel = model;
    ++base->modelCount;
    g_modelTable.slots[index] = model;
    ++g_modelTable.count;
    return model->handle;
}

int SetModelMaterialTexture(int handle, int material, const void* colorData, uint32_t colorSize,
                            const void* alphaData, uint32_t alphaSize) {
    Model* model = GetModel(handle);
    // -1 for a bad handle, a material index out of range or no picture data.
    if (!model || material < 0 || material >= model->materialCount || (!colorData && !alphaData)) return -1;
    ModelMaterial& m = model->materials[material];
    ModelMaterialSource source = {};
    source.graph = -1;
    source.colorData = CopyBlock(colorData, colorSize);
    source.colorSize = source.colorData ? colorSize : 0;
    source.alphaData = CopyBlock(alphaData, alphaSize);
    source.alphaSize = source.alphaData ? alphaSize : 0;
    // Data given with size 0 copies to null and fails with -1. The new source is made in full
    // before the old one is freed, so on failure the material keeps its previous texture.
    if ((colorData && !source.colorData) || (alphaData && !source.alphaData) ||
        FillMaterialGraph(&source, true) != 0) {
        FreeMaterialSource(&source);
        return -1;
    }
    FreeMaterialSource(&m.texture);
    m.texture = source;
    // Marks the material so RestoreModelTextures decodes its pictures again after a device reset.
    m.refill = 1;
    return 0;
}
