// Programmable shaders: the shader pack stored in the program (an LZ-packed archive image holding one
// LZ-packed file), its code slots, the shader objects start-up creates, and the vertex declarations
// of model meshes. Main thread only.
#pragma once

#include "core/archive_reader.h"
#include "platform/d3d9.h"

#include <cstdint>

constexpr int kVertexShaderRecords = 16384, kPixelShaderRecords = 4608, kShaderSlotsPerRecord = 6;
constexpr int kVertexShaderSlots = kVertexShaderRecords * kShaderSlotsPerRecord; // 98,304
constexpr int kPixelShaderSlots = kPixelShaderRecords * kShaderSlotsPerRecord;   // 27,648
// The records (six u16 code sizes each) fill the pack's first bytes; the code follows.
constexpr uint32_t kShaderPackCodeStart = (kVertexShaderRecords + kPixelShaderRecords) * 12;
// The two shaders start-up creates.
constexpr int kStartupVertexShaderSlot = 32774, kStartupPixelShaderSlot = 2454;
constexpr int kMeshDeclarationCount = 54;
constexpr const char* kShaderPackFileName = "TessikShaderPack.bin";

struct ShaderPackState {
    ArchiveState archive;
    int archiveOpen;
    uint8_t* archiveImage; // tracked memory
    uint8_t* pack;         // tracked memory: the unpacked pack, null until loaded
    const DWORD* vertexCode[kVertexShaderSlots];
    const DWORD* pixelCode[kPixelShaderSlots];
    uint16_t vertexCodeSize[kVertexShaderSlots];
    uint16_t pixelCodeSize[kPixelShaderSlots];
    IDirect3DVertexShader9* vertexShaders[kVertexShaderSlots];
    IDirect3DPixelShader9* pixelShaders[kPixelShaderSlots];
    IDirect3DVertexDeclaration9* meshDeclarations[kMeshDeclarationCount];
    IDirect3DVertexDeclaration9* plainDeclaration;
};
extern ShaderPackState g_shaderPack;

int SetupProgrammableShaders();
// 1 when the pack is (or already was) loaded, else 0.
int LoadShaderPack();
int ReleaseAllShaders();
int ReleaseVertexDeclarations();
int CreateVertexDeclarations();
// Graphics shutdown: closes the pack's archive and frees both blocks.
int FreeShaderPack();
// Mesh declaration index for a vertex layout.
constexpr int MeshDeclarationIndex(int extraNormals, int weightSets, int texCoordSets) {
    return (extraNormals * 3 + weightSets) * 9 + texCoordSets;
}

// Tests only: the stored block the pack is unpacked from (the program stores none). The block must
// outlive the loaded pack; null puts back the program's own (none).
void TestSetStoredShaderPack(const void* block, uint32_t size);
