// Small model-base descriptions and pictures in memory for the model runtime's tests.
#pragma once

#include "graphics/model_system.h"

#include <cstdint>
#include <vector>

// An uncompressed 24-bit top-down Targa file; colour(x, y) gives 0xRRGGBB.
template <class Colour> std::vector<uint8_t> MakeTga24(int w, int h, Colour colour) {
    std::vector<uint8_t> f = {
        0,  0,   2, 0, 0, 0, 0, 0, 0, 0, 0, 0, (uint8_t)w, (uint8_t)(w >> 8), (uint8_t)h, (uint8_t)(h >> 8),
        24, 0x20};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t c = colour(x, y);
            f.push_back((uint8_t)c);
            f.push_back((uint8_t)(c >> 8));
            f.push_back((uint8_t)(c >> 16));
        }
    return f;
}

// A vertex whose every field tells its mesh and number apart.
inline ModelVertex MakeModelVertex(int mesh, int n) {
    ModelVertex v = {};
    const float f = (float)(mesh * 100 + n);
    v.position[0] = f, v.position[1] = f + 0.25f, v.position[2] = f + 0.5f;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            v.normals[i][k] = (float)(i * 10 + k) + f / 1000.0f;
    v.diffuse = 0xFF000000u | (DWORD)(mesh << 8 | n);
    v.specular = 0x11000000u | (DWORD)(mesh << 8 | n);
    for (int i = 0; i < kModelMaxTexCoordSets; ++i)
        v.texCoords[i][0] = (float)i + 0.125f, v.texCoords[i][1] = f;
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 4; ++k) {
            v.blendIndices[i][k] = (uint8_t)(i * 4 + k);
            v.blendWeights[i][k] = 0.25f * (float)k + (float)i;
        }
    return v;
}

// The vertices and indices of one mesh description, kept alive beside it.
struct MeshData {
    std::vector<ModelVertex> vertices;
    std::vector<uint16_t> indices;
    ModelMeshDesc desc = {};
    MeshData(int id, int material, int weightSets, int texCoordSets, int vertexCount, int indexCount) {
        for (int i = 0; i < vertexCount; ++i)
            vertices.push_back(MakeModelVertex(id, i));
        for (int i = 0; i < indexCount; ++i)
            indices.push_back((uint16_t)(vertexCount ? (indexCount - 1 - i) % vertexCount : 0));
        desc = {material, weightSets, texCoordSets, vertexCount, vertices.data(), indexCount, indices.data()};
    }
};

// Adds a base of the given meshes and materials.
inline int AddBase(const std::vector<const MeshData*>& meshes,
                   const std::vector<ModelMaterialDesc>& materials) {
    std::vector<ModelMeshDesc> descs;
    for (const MeshData* m : meshes)
        descs.push_back(m->desc);
    ModelBaseDesc desc = {(int)descs.size(), descs.data(), (int)materials.size(), materials.data()};
    return AddModelBase(&desc);
}
