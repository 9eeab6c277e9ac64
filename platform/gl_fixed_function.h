// Layer-internal: the Direct3D 9 fixed-function pipeline as generated GLSL, one program per state
// combination, kept in a cache so that programs are built once and not per draw.
#pragma once

#include "platform/gl_api.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

// Vertex attribute slots the generated programs read.
enum : GLuint {
    kFfAttribPosition = 0,
    kFfAttribDiffuse = 1,
    kFfAttribSpecular = 2,
    kFfAttribTexCoord0 = 3, // .. 3 + 7
};

struct FixedFunctionStage {
    uint8_t colorOp, colorArg0, colorArg1, colorArg2;
    uint8_t alphaOp, alphaArg0, alphaArg1, alphaArg2;
    uint8_t texCoordSet;  // which of the vertex's coordinate sets feeds this stage
    uint8_t resultToTemp; // the stage writes the temporary register instead of the current colour
    uint8_t textureBound; // a texture is set on the stage
    uint8_t pad;
};

// Everything the generated code depends on. Zero-initialise, then fill: keys compare bytewise.
struct FixedFunctionKey {
    uint8_t pretransformed; // XYZRHW positions (else XYZ through the transforms)
    uint8_t texCoordCount;  // coordinate sets in the vertex
    uint8_t flat;           // flat shading: colours of each primitive's first vertex
    uint8_t alphaFunc;      // D3DCMPFUNC, 0 when the alpha test is off
    uint8_t specularAdd;    // SPECULARENABLE: the specular colour is added after the stages
    uint8_t stageCount;     // stages before the first disabled one
    uint8_t pad[2];
    FixedFunctionStage stages[8];

    bool operator==(const FixedFunctionKey& o) const;
};

struct FixedFunctionKeyHash {
    size_t operator()(const FixedFunctionKey& k) const;
};

struct FixedFunctionProgram {
    GLuint program = 0;
    GLint viewport = -1, depthBias = -1, wvp = -1, textureFactor = -1, alphaRef = -1, stageConstants = -1;
};

// The two shader texts for a key (exposed for tests and diagnostics).
std::string FixedFunctionVertexShader(const FixedFunctionKey& key);
std::string FixedFunctionFragmentShader(const FixedFunctionKey& key);

class FixedFunctionCache {
  public:
    // The program for a key, built on first use; null when GL refuses it (logged once).
    const FixedFunctionProgram* Get(GlApi& gl, const FixedFunctionKey& key);
    // Deletes every program (the device's GL objects go with the device).
    void Clear(GlApi& gl);

  private:
    std::unordered_map<FixedFunctionKey, std::unique_ptr<FixedFunctionProgram>, FixedFunctionKeyHash>
        programs_;
};

// Builds the program for a key ahead of any device, on the thread of the GL context, and keeps it
// for the first cache that asks for that key: the GL's own work for the program (including what a
// draw with it sets off) is then already done when a device first draws that way. Null when GL
// refuses it. Programs so kept and never asked for live as long as the context.
const FixedFunctionProgram* PrepareFixedFunctionProgram(GlApi& gl, const FixedFunctionKey& key);

// Programs built since the process started (every device).
long FixedFunctionProgramBuilds();

// A program from two shader texts, or 0 when GL refuses either (logged).
GLuint BuildGlProgram(GlApi& gl, const char* vertexText, const char* fragmentText);
