// The model runtime: model bases (the shared meshes and materials of a model file) and models
// (instances of a base with their own per-mesh buffers). The runtime keeps the two tables, the sine
// table, the device buffers of the bases and models, and refills the material textures after a
// device reset. Main thread only.
#pragma once

#include <cstdint>

#include "graphics/graph.h"
#include "platform/d3d9.h"

struct LoadedImage;

constexpr int kSineTableSize = 65536;
extern float g_sineTable[kSineTableSize];
extern uint8_t g_modelRuntimeStarted;

// Buffer groups of a base: one per skinning type t (0-2 weight sets), extra-normal flag f and
// texture coordinate count n (0-8), index t * 18 + f * 9 + n.
constexpr int kModelBufferGroups = 54;
constexpr int kModelMaxTexCoordSets = 8;
constexpr int kModelGroupMaxVertices = 393215;
constexpr int kModelGroupMaxIndices = 786431;
constexpr int ModelBufferGroupIndex(int weightSets, int extraNormals, int texCoordSets) {
    return weightSets * 18 + extraNormals * 9 + texCoordSets;
}
// Bytes of one vertex of a group, in the layout of the mesh vertex declarations.
int ModelGroupVertexStride(int weightSets, int extraNormals, int texCoordSets);
// The FVF of a group without skinning and extra normals; 0 (declaration-based) for the others.
DWORD ModelGroupFvf(int weightSets, int extraNormals, int texCoordSets);

// One vertex as a loader hands it over; each group writes the parts its layout has.
struct ModelVertex {
    float position[3];
    float normals[3][3]; // the normal, then the two extra normals of meshes whose material asks for them
    DWORD diffuse, specular;
    float texCoords[kModelMaxTexCoordSets][2]; // written with their third and fourth components 1.0
    uint8_t blendIndices[2][4];
    float blendWeights[2][4];
};

// Where a material's texture comes from: pictures in memory (owned by the material), turned into a
// normal map on request.
struct ModelMaterialSource {
    void* colorData; // null: a white picture of the alpha picture's size
    uint32_t colorSize;
    void* alphaData;
    uint32_t alphaSize;
    int normalMap;
    float normalScale;
    GraphHandle graph; // -1 none
};

struct ModelMaterial {
    ModelMaterialSource texture;
    int extraNormals; // meshes of this material carry the two extra normals
    int refill;       // models: refill the graph after a device reset
};

// A chain of device buffers of one group: meshes are appended until a limit would be passed.
struct ModelBufferRecord {
    IDirect3DVertexBuffer9* vertexBuffer;
    IDirect3DIndexBuffer9* indexBuffer; // 16-bit indices
    int vertexCount, indexCount;
    uint8_t* vertexWrite; // while locked
    uint16_t* indexWrite; // while locked
    ModelBufferRecord* next;
    ModelBufferRecord* previous;
};

struct ModelMesh {
    int material;
    int weightSets;   // skinning type: 0-2 (another value joins no group)
    int texCoordSets; // 0-8
    int vertexCount;
    ModelVertex* vertices; // tracked memory
    int indexCount;
    uint16_t* indices; // tracked memory, relative to the mesh's first vertex
    // The mesh's place in its base's buffers (null while they are not built).
    ModelBufferRecord* buffer;
    int firstVertex, firstIndex;
};

struct Model;

struct ModelBase {
    int refs; // the loader's reference and one per model
    int ownerReleased;
    int index;
    int meshCount;
    ModelMesh* meshes;
    int materialCount;
    ModelMaterial* materials;
    int buffersBuilt;
    ModelBufferRecord* groups[kModelBufferGroups];
    Model* firstModel;
    int modelCount;
};

// A block of a model's chains.
struct ModelChainBlock {
    ModelChainBlock* next;
};

struct ModelMeshState {
    IDirect3DVertexBuffer9* vertexBuffer; // per-mesh dynamic buffer in the default pool
    void* workBuffers[2];
    ModelChainBlock* chain;
};

struct Model {
    uint32_t check;
    int handle;
    int baseHandle;
    ModelBase* base;
    Model* nextOfBase;
    Model* previousOfBase;
    int materialCount;
    ModelMaterial* materials; // the model's own texture sources
    int meshCount;
    ModelMeshState* meshes;
    int holdsDeviceBuffers;
    int frameDataCount;
    void** frameData; // cached frame blocks
    void* workBlock;
    void* workBuffers[2];
    ModelChainBlock* chain;
};

// The tables: arrays of record pointers (tracked memory); a slot holding 1 is reserved.
struct ModelTable {
    int count;
    int capacity;
    void** slots;
};
extern ModelTable g_modelBaseTable;
extern ModelTable g_modelTable;
extern int g_modelBaseLiveCount;

// Model-base handles carry the graph family's code and a 17-bit slot index, without a check value.
constexpr int32_t kModelBaseHandleFlag = 0x08000000;
constexpr int32_t kModelBaseIndexMask = 0x1FFFF;

int StartModelSystem();
int EndModelSystem();
int RestoreModelTextures();
int LoadModelTextureImages(LoadedImage* colorOut, LoadedImage* alphaOut, const void* colorData,
                           uint32_t colorSize, const void* alphaData, uint32_t alphaSize, int normalMapFlag,
                           float scale);
int RebuildAllModelBaseBuffers();
int BuildModelBaseBuffers(int base, int flag);
int ReleaseAllModelBuffers();
int ReleaseModelBaseBuffers(int base);
int ReleaseModelMeshBuffers(int model);
int CreateModelMeshBuffers(int model);
int DeleteModel(int model);
int DeleteModelBase(int base);
int ReleaseModelFrameData(int model, int index);
int ReleaseModelChain(int model, int mesh);
int ReleaseModelWorkBuffer(int model, int mesh, int which);

ModelBase* GetModelBase(int base);
Model* GetModel(int model);

// What a loader hands over to make a base: the runtime copies the meshes and pictures into its own
// blocks, makes each material's texture graph and the device buffers.
struct ModelMeshDesc {
    int material;
    int weightSets;
    int texCoordSets;
    int vertexCount;
    const ModelVertex* vertices;
    int indexCount;
    const uint16_t* indices; // each below vertexCount
};
struct ModelMaterialDesc {
    const void* colorData;
    uint32_t colorSize;
    const void* alphaData;
    uint32_t alphaSize;
    int normalMap;
    float normalScale;
    int extraNormals;
};
struct ModelBaseDesc {
    int meshCount;
    const ModelMeshDesc* meshes;
    int materialCount;
    const ModelMaterialDesc* materials;
};
// The base's handle, or -1 (runtime not started, bad description, no memory, a picture that does not
// decode).
int AddModelBase(const ModelBaseDesc* desc);
// A model of a base: its handle, or -1.
int AddModel(int base);
// Gives a model's material a texture of its own, refilled after every device reset. 0 / -1.
int SetModelMaterialTexture(int model, int material, const void* colorData, uint32_t colorSize,
                            const void* alphaData, uint32_t alphaSize);

// The three default textures, made on request from the pictures stored in the program and refilled
// after every device reset: white 8 x 8, and two 256 x 8 ramps of four grey bands.
constexpr int kModelDefaultTextureCount = 3;
extern GraphHandle g_modelDefaultTextures[kModelDefaultTextureCount];
struct StoredPicture {
    const uint8_t* data;
    uint32_t size;
};
StoredPicture GetModelDefaultPicture(int index);
// Makes the graphs that do not exist yet. 0, or -1 when one could not be made.
int CreateModelDefaultTextures();
