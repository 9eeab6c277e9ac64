/*
 * Turns the device cache's blend code, texture flags and bound textures into Direct3D 9 render and
 * texture-stage states, or applies a caller-supplied TextureStageBlock instead.
 * ApplyTextureStageState picks one of three sources: the caller's block, the installed user block,
 * or a composition. A composition chooses a kBlendCodes row, builds a StageSetup with
 * UntexturedSetup or TexturedSetup, then patches alpha-test and texture-factor values. Every path
 * ends in SendSetup, which compares each value with g_deviceStateCache and sends only the
 * differences unless g_forceReapply is set. The cache's blendDirty and textureDirty flags decide
 * whether a composition runs at all, and it clears them.
 */
#include "graphics/blend_stages.h"

#include "graphics/graph.h"
#include "graphics/screen_state_internal.h"
#include "graphics/shader_constants.h"
#include "graphics/vertex_batch.h"

#include <cstring>

namespace {
DeviceStateCache& C = g_deviceStateCache;

// Texture-stage operations and arguments.
enum : int16_t {
    // Passed unchanged to SetTextureStageState, so these must equal the Direct3D 9 D3DTOP values;
    // -1 in a record field means that field is not sent.
    kDisable = 1,
    kSelectArg1 = 2,
    kSelectArg2 = 3,
    kModulate = 4,
    kModulate2x = 5,
    kModulate4x = 6,
    kAdd = 7,
    kSubtract = 10,
    kBlendDiffuseAlpha = 12,
    kBlendCurrentAlpha = 16,
};
// Stage arguments as D3DTA values; kComplement is OR-ed onto an argument to use its complement.
enum : int16_t { kDiffuse = 0, kCurrent = 1, kTexture = 2, kTFactor = 3, kSpecular = 4, kComplement = 0x10 };
// Blend factors, blend operations and comparison functions, sent unchanged through SetRenderState.
constexpr int kZero = 1, kOne = 2, kSrcColor = 3, kSrcAlpha = 5, kInvSrcAlpha = 6, kInvDestColor = 10;
constexpr int kOpAdd = 1, kOpRevSubtract = 3;
constexpr int kGreater = 5, kGreaterEqual = 7;

struct BlendRow {
    int destBlend, srcBlend, variant, blendOp;
};
// One row per blend code 0 to 12. Factors of -1 leave the device's blend factors as they are (see
// SendHeaderState), and `variant` selects the colour stage the setup functions build.
const BlendRow kBlendCodes[13] = {
    {-1, -1, 0, kOpAdd},
    {kInvSrcAlpha, kSrcAlpha, 0, kOpAdd},
    {kOne, kSrcAlpha, 0, kOpAdd},
    {kZero, kInvDestColor, 0, kOpAdd},
    {kSrcColor, kZero, 0, kOpAdd},
    {kOne, kSrcAlpha, 0, kOpAdd},
    {-1, -1, 0, kOpAdd},
    {-1, -1, 0, kOpAdd},
    {kOne, kZero, 0, kOpAdd},
    {kZero, kInvDestColor, 0, kOpAdd},
    {kInvSrcAlpha, kSrcAlpha, 2, kOpAdd},
    {kSrcColor, kZero, 1, kOpAdd},
    {kOne, kSrcAlpha, 0, kOpRevSubtract},
};

// Takes the op before its arguments but writes alpha before colour, in the record's field order;
// `index` becomes the texture-coordinate set and the texture field starts at 0.
TextureStageRecord Stage(int index, int16_t colorOp, int16_t colorArg1, int16_t colorArg2, int16_t alphaOp,
                         int16_t alphaArg1, int16_t alphaArg2) {
    return {0, index, alphaArg1, alphaArg2, alphaOp, colorArg1, colorArg2, colorOp};
}

// Both ops disabled and every argument and the coordinate index -1, so SendSetup sends only the
// two disable ops for such a stage.
const TextureStageRecord kTerminator = {0, -1, -1, -1, kDisable, -1, -1, kDisable};

// `count` is the number of stages in use; SendSetup also sends the stage after them.
struct StageSetup {
    int count;
    TextureStageRecord stages[8];
};

// Every slot starts as kTerminator, so whichever stage follows `count` ends the cascade.
StageSetup NewSetup(int count) {
    StageSetup s;
    s.count = count;
    for (TextureStageRecord& r : s.stages)
        r = kTerminator;
    return s;
}

// Diffuse-only stage 0 for draws without a texture. Variant 1 blends diffuse colour toward the
// texture factor by diffuse alpha, variant 2 uses the complemented diffuse colour, and any other
// variant passes diffuse through; alpha is always diffuse alpha. Stage 1 is disabled so it serves
// as the extra stage SendSetup sends.
StageSetup UntexturedSetup(int code, int variant) {
    StageSetup s = NewSetup(1);
    // Code 3 selects diffuse colour and alpha directly, with the unused arguments left at -1.
    if (code == 3) {
        s.stages[0] = Stage(0, kSelectArg1, kDiffuse, -1, kSelectArg2, -1, kDiffuse);
        s.stages[1] = Stage(0, kDisable, -1, -1, kDisable, -1, -1);
        return s;
    }
    s.stages[1] = Stage(0, kDisable, kDiffuse, kDiffuse, kDisable, kDiffuse, kDiffuse);
    if (variant == 1)
        s.stages[0] = Stage(0, kBlendDiffuseAlpha, kDiffuse, kTFactor, kSelectArg2, kDiffuse, kDiffuse);
    else if (variant == 2)
        s.stages[0] =
            Stage(0, kSelectArg1, kDiffuse | kComplement, kDiffuse, kSelectArg2, kDiffuse, kDiffuse);
    else
        s.stages[0] = Stage(0, kSelectArg2, kDiffuse, kDiffuse, kSelectArg2, kDiffuse, kDiffuse);
    return s;
}

// The textured tables, by alpha case A (0 none, 1 texture alpha, 2 key or depth), diffuse alpha E
// and diffuse colour D, for a plain texture with its colour variant or with a blend-graph texture.
StageSetup TexturedSetup(int A, int E, int D, int variant, bool blendGraph) {
    // A plain texture sits alone on stage 0; variant 1 adds a second stage.
    if (!blendGraph) {
        StageSetup s = NewSetup(variant == 1 ? 2 : 1);
        // Variant 2 feeds the complemented texture colour into stage 0.
        int16_t tex = variant == 2 ? (int16_t)(kTexture | kComplement) : (int16_t)kTexture;
        TextureStageRecord& s0 = s.stages[0];
        s0 = D == 0 ? Stage(0, kSelectArg1, tex, -1, 0, 0, 0) : Stage(0, kModulate, tex, kDiffuse, 0, 0, 0);
        // A == 0 ignores texture alpha; A of 1 or 2 with E == 0 takes texture alpha alone;
        // otherwise texture alpha is multiplied by diffuse alpha.
        if (A == 0)
            s0.alphaOp = kSelectArg2, s0.alphaArg1 = -1, s0.alphaArg2 = kDiffuse;
        else if (E == 0)
            s0.alphaOp = kSelectArg1, s0.alphaArg1 = kTexture, s0.alphaArg2 = -1;
        else
            s0.alphaOp = kModulate, s0.alphaArg1 = kTexture, s0.alphaArg2 = kDiffuse;
        // Stage 1 blends the stage-0 colour toward the texture factor by that result's alpha and
        // keeps the alpha.
        if (variant == 1)
            s.stages[1] = Stage(1, kBlendCurrentAlpha, kCurrent, kTFactor, kSelectArg1, kCurrent, -1);
        return s;
    }
    // Sets a stage's colour to the texture, multiplied by diffuse when D is 1; it is applied to
    // whichever stage holds the draw texture.
    auto texColour = [&](TextureStageRecord r) {
        if (D == 0)
            r.colorOp = kSelectArg1, r.colorArg1 = kTexture, r.colorArg2 = -1;
        else
            r.colorOp = kModulate, r.colorArg1 = kTexture, r.colorArg2 = kDiffuse;
        return r;
    };
    // Stage 0 holds the blend texture: colour is plain diffuse and alpha is the blend texture's
    // alpha plus the texture factor's alpha. ApplyTextureStageState may change this alpha op to
    // subtract.
    const TextureStageRecord first = Stage(0, kSelectArg2, -1, kDiffuse, kAdd, kTexture, kTFactor);
    // Keeps the current colour and multiplies the current alpha by diffuse alpha.
    const TextureStageRecord passCurrent = Stage(1, kSelectArg1, kCurrent, -1, kModulate, kDiffuse, kCurrent);
    StageSetup s = NewSetup(2);
    s.stages[0] = first;
    // A == 0 puts the draw texture on stage 1 with alpha equal to current times diffuse; the
    // argument order differs with E, but the product is the same.
    if (A == 0) {
        s.stages[1] = texColour(E == 0 ? Stage(1, 0, 0, 0, kModulate, kCurrent, kDiffuse)
                                       : Stage(1, 0, 0, 0, kModulate, kDiffuse, kCurrent));
    } else if (A == 1) {
        // Texture alpha: stage 1 multiplies in specular alpha, and stage 2 multiplies in the draw
        // texture's alpha (ApplyTextureStageState binds that texture there). With diffuse alpha, a
        // fourth stage also multiplies in diffuse alpha, so the count goes from 3 to 4.
        s.count = E == 0 ? 3 : 4;
        s.stages[1] = Stage(1, kSelectArg1, kCurrent, -1, kModulate, kSpecular, kCurrent);
        s.stages[2] = texColour(Stage(1, 0, 0, 0, kModulate, kTexture, kCurrent));
        if (E == 1) s.stages[3] = Stage(0, kSelectArg1, kCurrent, -1, kModulate, kDiffuse, kCurrent);
    } else {
        // Colour key: the draw texture on stage 1 with its alpha multiplied in, plus passCurrent
        // on stage 2 when diffuse alpha is used.
        s.stages[1] = texColour(Stage(1, 0, 0, 0, kModulate, kTexture, kCurrent));
        if (E == 1) {
            s.count = 3;
            s.stages[2] = passCurrent;
        }
    }
    return s;
}

IDirect3DDevice9* Device() {
    return g_graphicsDevice.device;
}

// Resolves a graph handle to the texture of its first piece, or null when the record, its pieces
// or that texture is missing; the handle is narrowed to int first.
IDirect3DBaseTexture9* GraphTexture(uintptr_t handle) {
    GraphRecord* g = GetGraphRecord((GraphHandle)(int)handle);
    if (!g || g->pieceCount < 1 || !g->pieces || !g->pieces[0].piece) return nullptr;
    return g->pieces[0].piece->texture;
}

// Render-state values sent before the stages; a blend factor or blend op of -1 means leave it as
// it is.
struct Header {
    int alphaTestEnable, alphaRef, alphaFunc, alphaBlendEnable;
    DWORD textureFactor;
    int srcBlend, destBlend, blendOp;
};

// Sends `value` only when it differs from `*cached` or g_forceReapply is set, then stores it. With
// leaveOnMinus1, a -1 value sends nothing new; under forced reapply it re-sends the cached value,
// but only when that value is above 1.
void SendHeaderState(int* cached, int value, int state, bool leaveOnMinus1) {
    if (leaveOnMinus1 && value == -1) {
        if (g_forceReapply && *cached > 1)
            Device()->SetRenderState((D3DRENDERSTATETYPE)state, (DWORD)*cached);
        return;
    }
    if (!g_forceReapply && *cached == value) return;
    Device()->SetRenderState((D3DRENDERSTATETYPE)state, (DWORD)value);
    *cached = value;
}

void SendSetup(const Header& h, const StageSetup& setup, const uintptr_t textures[8], int shaderFlag) {
    IDirect3DDevice9* d = Device();
    // Clamps the stage count to 0..8; for example, a block count of 12 sends 8 stages.
    int count = setup.count < 0 ? 0 : setup.count > 8 ? 8 : setup.count;
    // A change in stage count re-sends the cached filter mode and anisotropy. g_forceReapply is
    // raised for those two calls only, so their own cache checks cannot skip them, and is then
    // restored.
    if (count != C.activeStageCount) {
        C.activeStageCount = count;
        int saved = g_forceReapply;
        g_forceReapply = 1;
        SetDeviceFilterMode(C.filterMode);
        SetDeviceMaxAnisotropy(C.maxAnisotropy);
        g_forceReapply = saved;
    }
    // One stage more than `count` is sent, so the first unused stage's disable ops end the
    // cascade; when all 8 stages are in use there is no room for it. For example, count 1 sends
    // stages 0 and 1.
    if (count < 8) ++count;

    SendHeaderState(&C.alphaFunc, h.alphaFunc, D3DRS_ALPHAFUNC, false);
    SendHeaderState(&C.alphaRef, h.alphaRef, D3DRS_ALPHAREF, false);
    SendHeaderState(&C.alphaTestEnable, h.alphaTestEnable, D3DRS_ALPHATESTENABLE, false);
    SendHeaderState(&C.alphaBlendEnable, h.alphaBlendEnable, D3DRS_ALPHABLENDENABLE, false);
    // The texture factor is also copied into the shader constant.
    if (g_forceReapply || C.textureFactor != h.textureFactor) {
        d->SetRenderState(D3DRS_TEXTUREFACTOR, h.textureFactor);
        C.textureFactor = h.textureFactor;
        UpdateTextureFactorConstant(h.textureFactor);
    }
    SendHeaderState(&C.srcBlend, h.srcBlend, D3DRS_SRCBLEND, true);
    SendHeaderState(&C.destBlend, h.destBlend, D3DRS_DESTBLEND, true);
    SendHeaderState(&C.blendOp, h.blendOp, D3DRS_BLENDOP, true);

    for (int s = 0; s < count; ++s) {
        const TextureStageRecord& r = setup.stages[s];
        // From stage 2 on, a stage is sent only if the stage before it did not disable alpha; this
        // cut-off does not apply when shaderFlag is set.
        if (s >= 2 && setup.stages[s - 1].alphaOp == kDisable && shaderFlag == 0) break;
        TextureStageRecord& cached = C.stages[s];
        if (g_forceReapply || cached.texture != textures[s]) {
            d->SetTexture((DWORD)s, reinterpret_cast<IDirect3DBaseTexture9*>(textures[s]));
            cached.texture = textures[s];
        }
        // A -1 coordinate index, as in kTerminator, leaves the stage's index unchanged.
        if (r.texCoordIndex != -1 && (g_forceReapply || cached.texCoordIndex != r.texCoordIndex)) {
            d->SetTextureStageState((DWORD)s, D3DTSS_TEXCOORDINDEX, (DWORD)r.texCoordIndex);
            cached.texCoordIndex = r.texCoordIndex;
        }
        // With shaderFlag set, only textures and coordinate indices are sent, never the
        // fixed-function ops.
        if (shaderFlag != 0) continue;
        struct Field {
            int16_t want;
            int16_t* cachedValue;
            int type;
        } fields[6] = {{r.alphaOp, &cached.alphaOp, D3DTSS_ALPHAOP},
                       {r.alphaArg1, &cached.alphaArg1, D3DTSS_ALPHAARG1},
                       {r.alphaArg2, &cached.alphaArg2, D3DTSS_ALPHAARG2},
                       {r.colorOp, &cached.colorOp, D3DTSS_COLOROP},
                       {r.colorArg1, &cached.colorArg1, D3DTSS_COLORARG1},
                       {r.colorArg2, &cached.colorArg2, D3DTSS_COLORARG2}};
        // Alpha states go before colour states; -1 fields are skipped, and the rest are sent only
        // when changed or forced.
        for (const Field& f : fields) {
            if (f.want == -1 || (!g_forceReapply && *f.cachedValue == f.want)) continue;
            d->SetTextureStageState((DWORD)s, (D3DTEXTURESTAGESTATETYPE)f.type, (DWORD)(int32_t)f.want);
            *f.cachedValue = f.want;
        }
    }
}

// Copies a block's header and stages into a StageSetup. With `entriesAreGraphHandles`, each
// stage's texture field is a graph handle resolved through GraphTexture; otherwise it is already a
// texture pointer value.
int ApplyBlock(const TextureStageBlock& block, int entriesAreGraphHandles, int shaderFlag) {
    Header h = {block.alphaTestEnable, block.alphaRef, block.alphaFunc, block.alphaBlendEnable,
                block.textureFactor,   block.srcBlend, block.destBlend, block.blendOp};
    StageSetup setup;
    setup.count = block.stageCount;
    uintptr_t textures[8];
    for (int s = 0; s < 8; ++s) {
        setup.stages[s] = block.stages[s];
        textures[s] = entriesAreGraphHandles
                          ? reinterpret_cast<uintptr_t>(GraphTexture(block.stages[s].texture))
                          : block.stages[s].texture;
    }
    SendSetup(h, setup, textures, shaderFlag);
    return 0;
}
} // namespace

// A caller's block comes before the installed user block, which comes before a composition. The
// user block's entries are always treated as graph handles.
int ApplyTextureStageState(const TextureStageBlock* block, int entriesAreGraphHandles, int shaderFlag) {
    if (!Device()) return -1;
    if (block) return ApplyBlock(*block, entriesAreGraphHandles, shaderFlag);
    if (C.userBlockActive) return ApplyBlock(C.userBlock, 1, C.userBlockShaderFlag);

    uintptr_t drawTexture = reinterpret_cast<uintptr_t>(static_cast<IDirect3DBaseTexture9*>(C.drawTexture));
    uintptr_t blendTexture = reinterpret_cast<uintptr_t>(static_cast<IDirect3DBaseTexture9*>(C.blendTexture));
    // When nothing is dirty, returns -1. When only the texture changed, it is rebound on the stage
    // a composition puts it on (0 without a blend texture, 2 with one and texture alpha, else 1),
    // without composing again.
    if (!g_forceReapply && !C.blendDirty) {
        if (!C.textureDirty) return -1;
        int s = !C.blendTexture ? 0 : C.textureHasAlpha != 1 ? 1 : 2;
        Device()->SetTexture((DWORD)s, reinterpret_cast<IDirect3DBaseTexture9*>(drawTexture));
        C.textureDirty = 0;
        C.stages[s].texture = drawTexture;
        return 0;
    }

    // Codes outside the table compose as no blending.
    int code = C.blendCode >= 0 && C.blendCode <= 12 ? C.blendCode : 0;
    BlendRow row = kBlendCodes[code];
    // With blendOpSupported, code 3 uses a reverse-subtract row instead of its table factors.
    if (code == 3 && g_graphicsDevice.blendOpSupported) row = {kOne, kSrcAlpha, 0, kOpRevSubtract};
    // Defaults are alpha test and blending off, a white texture factor, and the alpha reference
    // and function from the cache; the branches below override these.
    Header h = {0, C.alphaRef, C.alphaFunc, 0, 0xFFFFFFFF, row.srcBlend, row.destBlend, row.blendOp};
    // The dirty flags are cleared before sending, so the next call returns -1 unless something
    // marks them again.
    C.blendDirty = 0;
    C.textureDirty = 0;
    // Codes 0 and 6 leave blending off unless texture alpha turns it on.
    const int blendOn = code == 0 || code == 6 ? 0 : 1;
    const int D = C.useDiffuseColor ? 1 : 0, E = C.useDiffuseAlpha ? 1 : 0;
    uintptr_t textures[8] = {};
    StageSetup setup;

    // Each branch selects the vertex type its stages expect: 0 untextured, 1 a single texture, 2 a
    // blend texture plus the draw texture.
    if (!C.drawTexture) {
        if (g_vertexBatch.vertexType != 0) SelectBatchVertexType(0);
        C.skipDraw = 0;
        setup = UntexturedSetup(code, row.variant);
        h.alphaBlendEnable = blendOn;
        // Variant 1 blends toward the texture factor, so the factor is forced white; other
        // variants keep the cached factor.
        h.textureFactor = row.variant == 1 ? 0xFFFFFFFF : C.textureFactor;
    } else if (!C.blendTexture) {
        if (g_vertexBatch.vertexType != 1) SelectBatchVertexType(1);
        C.skipDraw = 0;
        // A is 1 for a texture with alpha, 2 for a colour key or depth testing, else 0.
        int A = C.textureHasAlpha == 1 ? 1 : (C.textureColorKey || C.zEnable) ? 2 : 0;
        setup = TexturedSetup(A, E, D, row.variant, false);
        // A colour key passes only alpha above 16; depth testing without a key passes alpha above
        // 0, so texels with zero alpha are discarded and write no depth.
        if (C.textureColorKey == 1)
            h.alphaTestEnable = 1, h.alphaRef = 16, h.alphaFunc = kGreater;
        else if (C.zEnable)
            h.alphaTestEnable = 1, h.alphaRef = 0, h.alphaFunc = kGreater;
        // Texture alpha under a non-blending code still blends with source alpha and inverse
        // source alpha.
        if (C.textureHasAlpha == 1 && !blendOn) h.destBlend = kInvSrcAlpha, h.srcBlend = kSrcAlpha;
        h.alphaBlendEnable = C.textureHasAlpha == 1 || blendOn ? 1 : 0;
        textures[0] = drawTexture;
    } else {
        if (g_vertexBatch.vertexType != 2) SelectBatchVertexType(2);
        // Here only a colour key picks case 2; depth testing does not.
        int A = C.textureHasAlpha == 1 ? 1 : C.textureColorKey ? 2 : 0;
        setup = TexturedSetup(A, E, D, 0, true);
        if (!blendOn) h.destBlend = kInvSrcAlpha, h.srcBlend = kSrcAlpha;
        const int p = C.blendBorderPosition, r = C.blendBorderRange;
        // A border position of 255 marks the draw to be skipped.
        C.skipDraw = p == 255 ? 1 : 0;
        textures[0] = blendTexture;
        // The draw texture goes on stage 2 when texture alpha puts the specular stage on 1, else
        // on stage 1.
        textures[C.textureHasAlpha == 1 ? 2 : 1] = drawTexture;
        // A range of 0 or 1 gives a hard edge: the alpha test keeps alpha at or above p, with a
        // texture-factor alpha of 0. For keyed or alpha textures, p of 0 becomes 1, so their
        // zero-alpha texels still fail.
        if (r <= 1) {
            h.alphaTestEnable = 1;
            h.alphaFunc = kGreaterEqual;
            h.alphaRef = p == 0 && (C.textureHasAlpha || C.textureColorKey) ? 1 : p;
            h.alphaBlendEnable = 0;
            h.textureFactor = 0x00FFFFFF;
        } else {
            h.alphaBlendEnable = 1;
            // Soft edge: K and F depend on the range band (up to 64, up to 128, above 128). t
            // falls from K at p 0 to 0 at p 255. Below K - 256 the factor alpha is subtracted from
            // the blend texture's alpha; otherwise it is added. Example with range 100 (K 768, F
            // 128): p 0 gives t 768 and alpha 128 added; p 128 gives t 383 and alpha 65
            // subtracted; p 255 gives t 0 and alpha 255 subtracted.
            const int K = r <= 64 ? 1280 : r <= 128 ? 768 : 512;
            const int F = r <= 64 ? 64 : r <= 128 ? 128 : 255;
            const int t = K - (p * K) / 255;
            int alpha;
            if (t < K - 256) {
                alpha = 255 - (t * 255) / (K - 256);
                setup.stages[0].alphaOp = kSubtract;
            } else {
                alpha = ((t - (K - 256)) * F) / 256;
                setup.stages[0].alphaOp = kAdd;
            }
            // Only alpha carries the computed value; the factor's colour stays white.
            h.textureFactor = ((DWORD)(alpha & 0xFF) << 24) | 0x00FFFFFF;
            // Stage 1 scales its alpha by 4, 2 or 1 for the same three range bands.
            setup.stages[1].alphaOp = r <= 64 ? kModulate4x : r <= 128 ? kModulate2x : kModulate;
        }
    }
    SendSetup(h, setup, textures, 0);
    return 0;
}

// Flushes batched vertices first so they draw under the old stage state. A null block only turns
// the user block off; otherwise the copy is installed, both dirty flags are set, and the block is
// sent at once.
int SetUserStageBlock(const TextureStageBlock* block, int shaderFlag) {
    FlushVertexBatch();
    if (!block) {
        C.userBlockActive = 0;
        return 0;
    }
    std::memcpy(&C.userBlock, block, sizeof C.userBlock);
    C.userBlockShaderFlag = shaderFlag;
    C.userBlockActive = 1;
    C.blendDirty = C.textureDirty = 1;
    ApplyTextureStageState(nullptr, 1, 0);
    return 0;
}
