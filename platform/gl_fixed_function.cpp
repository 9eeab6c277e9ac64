// The fixed-function texture stages, alpha test and vertex set-up written out as GLSL.
#include "platform/gl_fixed_function.h"

#include "platform/d3d9.h"

#include <atomic>
#include <mutex>
#include <cstdio>
#include <cstring>

namespace {
// Counts every cache miss in FixedFunctionCache::Get, whether the program is then taken from the
// prepared set or built there. It is atomic because caches on other threads bump it while
// FixedFunctionProgramBuilds reads it.
std::atomic<long> g_programBuilds{0};

using ProgramMap =
    std::unordered_map<FixedFunctionKey, std::unique_ptr<FixedFunctionProgram>, FixedFunctionKeyHash>;

// Programs built ahead of the first device, each waiting for the first cache that needs its key.
std::mutex g_preparedLock;
// A function-local static, so the map exists on first use whatever the order of static
// initialisation; every access must hold g_preparedLock.
ProgramMap& Prepared() {
    static ProgramMap prepared;
    return prepared;
}

// What a stage reads for D3DTA_TEXTURE when no texture is set on it: the colour coming into the
// stage. An operation that reads the texture of such a stage passes that colour on unchanged
// (its colour or its alpha, whichever reads it), as the reference device answers.
const char* const kUnboundTexel = "curIn";

// Masking with D3DTA_SELECTMASK drops the modifier bits, so a texture argument with
// D3DTA_COMPLEMENT or D3DTA_ALPHAREPLICATE still counts as the texture.
bool IsTexture(DWORD arg) {
    return (arg & D3DTA_SELECTMASK) == D3DTA_TEXTURE;
}

// Whether an operation reads the texture through the arguments it uses (or by its own nature).
bool ReadsTexture(int op, DWORD arg0, DWORD arg1, DWORD arg2) {
    // Called only for stages without a texture; true makes the fragment builder pass curIn through
    // instead of evaluating the operation. The two texture-alpha blends read tex.a themselves,
    // whatever their arguments.
    switch (op) {
    case D3DTOP_DISABLE:
        return false;
    case D3DTOP_SELECTARG1:
        return IsTexture(arg1);
    case D3DTOP_SELECTARG2:
        return IsTexture(arg2);
    case D3DTOP_BLENDTEXTUREALPHA:
    case D3DTOP_BLENDTEXTUREALPHAPM:
        return true;
    // Only these two operations use arg0, so only they check it; MULTIPLYADD with arg0 = TEXTURE
    // and DIFFUSE elsewhere still reads the texture.
    case D3DTOP_MULTIPLYADD:
    case D3DTOP_LERP:
        return IsTexture(arg0) || IsTexture(arg1) || IsTexture(arg2);
    default:
        return IsTexture(arg1) || IsTexture(arg2);
    }
}

// Turns one D3DTA_ value into a GLSL vec4 expression over the locals each stage block of the
// fragment shader declares. Replication applies before complement, so
// TEXTURE|ALPHAREPLICATE|COMPLEMENT gives "(vec4(1.0) - tex.aaaa)".
std::string Arg(DWORD arg, int stage) {
    std::string base;
    switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE:
        base = "diffuse";
        break;
    case D3DTA_CURRENT:
        // Stage 0 has no earlier stage, so CURRENT reads the diffuse colour there; later stages
        // read cur.
        base = stage == 0 ? "diffuse" : "cur";
        break;
    case D3DTA_TEXTURE:
        base = "tex";
        break;
    case D3DTA_TFACTOR:
        base = "uTextureFactor";
        break;
    case D3DTA_SPECULAR:
        base = "specular";
        break;
    case D3DTA_TEMP:
        base = "temp";
        break;
    case D3DTA_CONSTANT:
        // Each stage indexes its own entry of the eight-entry uStageConstants array.
        base = "uStageConstants[" + std::to_string(stage) + "]";
        break;
    default:
        // Unknown source values read as zero.
        base = "vec4(0.0)";
        break;
    }
    if (arg & D3DTA_ALPHAREPLICATE) base = base + ".aaaa";
    if (arg & D3DTA_COMPLEMENT) base = "(vec4(1.0) - " + base + ")";
    return base;
}

// The result of an operation on arguments a0, a1, a2 (vec4 locals), taking channels `ch`
// (".rgb" or ".a"). Operations the stand-in does not support leave the current value.
std::string Op(int op, const char* ch) {
    // Every expression uses the locals a0, a1, a2 with the channel suffix, so the colour call
    // yields a vec3 and the alpha call a float; the mixed forms below must keep those types.
    std::string c = ch;
    std::string a0 = "a0" + c, a1 = "a1" + c, a2 = "a2" + c;
    switch (op) {
    case D3DTOP_SELECTARG1:
        return a1;
    case D3DTOP_SELECTARG2:
        return a2;
    case D3DTOP_MODULATE:
        return a1 + " * " + a2;
    case D3DTOP_MODULATE2X:
        return a1 + " * " + a2 + " * 2.0";
    case D3DTOP_MODULATE4X:
        return a1 + " * " + a2 + " * 4.0";
    case D3DTOP_ADD:
        return a1 + " + " + a2;
    case D3DTOP_ADDSIGNED:
        return a1 + " + " + a2 + " - 0.5";
    case D3DTOP_ADDSIGNED2X:
        return "(" + a1 + " + " + a2 + " - 0.5) * 2.0";
    case D3DTOP_SUBTRACT:
        return a1 + " - " + a2;
    case D3DTOP_ADDSMOOTH:
        return a1 + " + " + a2 + " - " + a1 + " * " + a2;
    case D3DTOP_BLENDDIFFUSEALPHA:
        // mix(x, y, t) is x*(1-t) + y*t, so the weight goes to a1: with diffuse.a = 0.25 the
        // result is 0.75*a2 + 0.25*a1.
        return "mix(" + a2 + ", " + a1 + ", diffuse.a)";
    case D3DTOP_BLENDTEXTUREALPHA:
        return "mix(" + a2 + ", " + a1 + ", tex.a)";
    case D3DTOP_BLENDFACTORALPHA:
        return "mix(" + a2 + ", " + a1 + ", uTextureFactor.a)";
    case D3DTOP_BLENDCURRENTALPHA:
        // curIn is the colour entering the stage, so this blends by the alpha from before the
        // stage writes.
        return "mix(" + a2 + ", " + a1 + ", curIn.a)";
    case D3DTOP_BLENDTEXTUREALPHAPM:
        return a1 + " + " + a2 + " * (1.0 - tex.a)";
    case D3DTOP_MODULATEALPHA_ADDCOLOR:
        // For the alpha channel these four operations reduce to arg1's alpha; for colour they
        // combine a1's colour or alpha with a2.
        return c == ".a" ? a1 : "a1.rgb + a1.a * " + a2;
    case D3DTOP_MODULATECOLOR_ADDALPHA:
        return c == ".a" ? a1 : "a1.rgb * " + a2 + " + a1.a";
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
        return c == ".a" ? a1 : "(1.0 - a1.a) * " + a2 + " + a1.rgb";
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
        return c == ".a" ? a1 : "(vec3(1.0) - a1.rgb) * " + a2 + " + a1.a";
    case D3DTOP_DOTPRODUCT3: {
        // Both arguments are shifted to signed, dotted, scaled by 4 and clamped: a1 = a2 = (1,
        // 0.5, 0.5) gives 4 * 0.25 = 1.0. The same scalar fills every colour channel; the alpha
        // call returns it bare.
        std::string d = "clamp(4.0 * dot(a1.rgb - vec3(0.5), a2.rgb - vec3(0.5)), 0.0, 1.0)";
        return c == ".a" ? d : "vec3(" + d + ")";
    }
    case D3DTOP_MULTIPLYADD:
        return a0 + " + " + a1 + " * " + a2;
    case D3DTOP_LERP:
        return "mix(" + a2 + ", " + a1 + ", " + a0 + ")";
    default:
        // Operations not listed pass the incoming value through for the asked channels.
        return "curIn" + c;
    }
}

// Three kinds of answer: nullptr for a test that always fails, an empty string for no test,
// otherwise the GLSL operator placed between the fragment's alpha and the reference.
const char* CompareOp(int func) {
    switch (func) {
    case D3DCMP_NEVER:
        return nullptr; // always discard
    case D3DCMP_LESS:
        return "<";
    case D3DCMP_EQUAL:
        return "==";
    case D3DCMP_LESSEQUAL:
        return "<=";
    case D3DCMP_GREATER:
        return ">";
    case D3DCMP_NOTEQUAL:
        return "!=";
    case D3DCMP_GREATEREQUAL:
        return ">=";
    default:
        return ""; // ALWAYS and unknown values: no test
    }
}

// Returns the shader name, or 0 after logging the driver's message and deleting the shader; the
// log is capped at 1023 characters and stays nul-terminated.
GLuint Compile(GlApi& gl, GLenum type, const std::string& text) {
    GLuint s = gl.CreateShader(type);
    const GLchar* src = text.c_str();
    gl.ShaderSource(s, 1, &src, nullptr);
    gl.CompileShader(s);
    GLint ok = 0;
    gl.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        gl.GetShaderInfoLog(s, sizeof log - 1, nullptr, log);
        fprintf(stderr, "d3d9: generated shader refused: %s\n", log);
        gl.DeleteShader(s);
        return 0;
    }
    return s;
}
} // namespace

// Compares raw bytes, padding included, so keys with equal fields but different pad bytes are
// different keys; this is why keys must be zero-initialised before filling.
bool FixedFunctionKey::operator==(const FixedFunctionKey& o) const {
    return std::memcmp(this, &o, sizeof *this) == 0;
}

// Folds every byte of the key, padding too, into a 64-bit value by xor then multiply, matching the
// bytewise equality so equal keys always hash equally.
size_t FixedFunctionKeyHash::operator()(const FixedFunctionKey& k) const {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&k);
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < sizeof k; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return (size_t)h;
}

// Attribute slots are fixed: position, diffuse and specular at 0 to 2, coordinate set i at
// kFfAttribTexCoord0 + i (three sets use 3, 4, 5). Output names and the flat qualifier come from
// the same key as the fragment text's inputs, so the two stages match.
std::string FixedFunctionVertexShader(const FixedFunctionKey& key) {
    const char* flat = key.flat ? "flat " : "";
    std::string s = "#version 330 core\n"
                    "layout(location = 0) in vec4 aPosition;\n"
                    "layout(location = 1) in vec4 aDiffuse;\n"
                    "layout(location = 2) in vec4 aSpecular;\n";
    for (int i = 0; i < key.texCoordCount; ++i)
        s += "layout(location = " + std::to_string(kFfAttribTexCoord0 + i) + ") in vec4 aTexCoord" +
             std::to_string(i) + ";\n";
    s += "uniform vec4 uViewport;\nuniform float uDepthBias;\nuniform mat4 uWvp;\n";
    s += std::string(flat) + "out vec4 vDiffuse;\n" + flat + "out vec4 vSpecular;\n";
    for (int i = 0; i < key.texCoordCount; ++i)
        s += "out vec4 vTexCoord" + std::to_string(i) + ";\n";
    s += "void main() {\n";
    // XYZRHW vertices carry 1/w in w; the code recovers w and scales x, y and z by it, so GL's
    // divide gives back the screen values while interpolation stays perspective-correct. An RHW of
    // zero is taken as w = 1.
    if (key.pretransformed) {
        // Screen positions in pixels of the target; Direct3D samples pixels at their integer
        // coordinates where GL samples at the half, hence the half-pixel shift.
        s += "    float w = aPosition.w != 0.0 ? 1.0 / aPosition.w : 1.0;\n"
             "    vec2 p = (aPosition.xy + vec2(0.5) - uViewport.xy) / uViewport.zw * 2.0 - vec2(1.0);\n"
             "    gl_Position = vec4(p * w, (2.0 * (aPosition.z + uDepthBias) - 1.0) * w, w);\n";
    } else {
        // Applies uWvp, flips y and adds c.w / uViewport.z and c.w / uViewport.w, which is half a
        // pixel when uViewport.zw holds the target size, the same shift as the branch above. Depth
        // goes from [0,1] to GL's [-w,w], the bias scaled by w.
        s += "    vec4 c = uWvp * vec4(aPosition.xyz, 1.0);\n"
             "    gl_Position = vec4(c.x + c.w / uViewport.z, -c.y + c.w / uViewport.w,\n"
             "                       2.0 * (c.z + uDepthBias * c.w) - c.w, c.w);\n";
    }
    s += "    vDiffuse = aDiffuse;\n    vSpecular = aSpecular;\n";
    for (int i = 0; i < key.texCoordCount; ++i)
        s += "    vTexCoord" + std::to_string(i) + " = aTexCoord" + std::to_string(i) + ";\n";
    s += "}\n";
    return s;
}

// Each stage becomes its own block with locals curIn, tex and a0 to a2, so the names repeat
// safely; cur carries the result to the next stage and temp persists across stages. Samplers are
// declared only for stages with a texture bound.
std::string FixedFunctionFragmentShader(const FixedFunctionKey& key) {
    const char* flat = key.flat ? "flat " : "";
    std::string s = "#version 330 core\n";
    s += std::string(flat) + "in vec4 vDiffuse;\n" + flat + "in vec4 vSpecular;\n";
    for (int i = 0; i < key.texCoordCount; ++i)
        s += "in vec4 vTexCoord" + std::to_string(i) + ";\n";
    // uStageConstants has eight entries, one for each stage the key can hold.
    s += "uniform vec4 uTextureFactor;\nuniform float uAlphaRef;\nuniform vec4 uStageConstants[8];\n";
    for (int i = 0; i < key.stageCount; ++i)
        if (key.stages[i].textureBound) s += "uniform sampler2D uTexture" + std::to_string(i) + ";\n";
    s += "out vec4 fragColor;\n"
         "void main() {\n"
         "    vec4 diffuse = vDiffuse;\n    vec4 specular = vSpecular;\n"
         "    vec4 cur = diffuse;\n    vec4 temp = vec4(0.0);\n";
    for (int i = 0; i < key.stageCount; ++i) {
        const FixedFunctionStage& st = key.stages[i];
        std::string n = std::to_string(i);
        s += "    {\n        vec4 curIn = cur;\n";
        if (st.textureBound) {
            // A stage naming a coordinate set the vertex does not have samples at (0,0).
            std::string coords = st.texCoordSet < key.texCoordCount
                                     ? "vTexCoord" + std::to_string(st.texCoordSet) + ".xy"
                                     : std::string("vec2(0.0)");
            s += "        vec4 tex = texture(uTexture" + n + ", " + coords + ");\n";
        } else {
            s += std::string("        vec4 tex = ") + kUnboundTexel + ";\n";
        }
        s += "        vec4 a0 = " + Arg(st.colorArg0, i) + ";\n";
        s += "        vec4 a1 = " + Arg(st.colorArg1, i) + ";\n";
        s += "        vec4 a2 = " + Arg(st.colorArg2, i) + ";\n";
        const bool unbound = !st.textureBound;
        // Without a texture, an operation that reads it yields curIn whole, ignoring modifiers and
        // the other argument: MODULATE of TEXTURE and DIFFUSE gives curIn.rgb, not curIn *
        // diffuse.
        if (unbound && ReadsTexture(st.colorOp, st.colorArg0, st.colorArg1, st.colorArg2))
            s += "        vec3 rgb = curIn.rgb;\n";
        else
            s += "        vec3 rgb = " + Op(st.colorOp, ".rgb") + ";\n";
        // DOTPRODUCT3 puts its scalar into alpha as well, taken from rgb.r, and the alpha
        // operation is ignored.
        if (st.colorOp == D3DTOP_DOTPRODUCT3) {
            s += "        float alpha = rgb.r;\n";
        } else if (st.alphaOp == D3DTOP_DISABLE ||
                   (unbound && ReadsTexture(st.alphaOp, st.alphaArg0, st.alphaArg1, st.alphaArg2))) {
            s += "        float alpha = curIn.a;\n";
        } else {
            // The a0 to a2 locals are reassigned with the alpha arguments only after rgb has been
            // computed, so the colour result keeps its own arguments.
            s += "        a0 = " + Arg(st.alphaArg0, i) + ";\n";
            s += "        a1 = " + Arg(st.alphaArg1, i) + ";\n";
            s += "        a2 = " + Arg(st.alphaArg2, i) + ";\n";
            s += "        float alpha = " + Op(st.alphaOp, ".a") + ";\n";
        }
        // Writing temp leaves cur unchanged, so the next stage's CURRENT still reads the earlier
        // colour; every stage result is clamped to [0,1].
        s += std::string("        ") + (st.resultToTemp ? "temp" : "cur") +
             " = clamp(vec4(rgb, alpha), 0.0, 1.0);\n    }\n";
    }
    s += "    vec4 result = cur;\n";
    // Specular is added after all stages and before the alpha test, which reads only alpha.
    if (key.specularAdd) s += "    result.rgb = clamp(result.rgb + specular.rgb, 0.0, 1.0);\n";
    // alphaFunc 0 means the test is off; ALWAYS and unknown values give an empty operator and emit
    // nothing.
    if (key.alphaFunc) {
        const char* cmp = CompareOp(key.alphaFunc);
        if (!cmp) {
            s += "    discard;\n";
        } else if (*cmp) {
            // Direct3D compares the alpha as an 8-bit value with the 8-bit reference.
            s += "    float a8 = floor(result.a * 255.0 + 0.5);\n";
            s += std::string("    if (!(a8 ") + cmp + " uAlphaRef)) discard;\n";
        }
    }
    s += "    fragColor = result;\n}\n";
    return s;
}

namespace {
// Always returns an object; its program stays 0 when a shader or the link fails, so a refused key
// is cached and not retried. Samplers uTexture0 to uTexture7 are tied to units 0 to 7 here; stages
// without a texture have no sampler, so their lookup is -1 and skipped. The program is left
// current.
std::unique_ptr<FixedFunctionProgram> BuildProgram(GlApi& gl, const FixedFunctionKey& key) {
    auto prog = std::make_unique<FixedFunctionProgram>();
    GLuint vs = Compile(gl, GL_VERTEX_SHADER, FixedFunctionVertexShader(key));
    GLuint fs = Compile(gl, GL_FRAGMENT_SHADER, FixedFunctionFragmentShader(key));
    if (vs && fs) {
        GLuint p = gl.CreateProgram();
        gl.AttachShader(p, vs);
        gl.AttachShader(p, fs);
        gl.LinkProgram(p);
        GLint ok = 0;
        gl.GetProgramiv(p, GL_LINK_STATUS, &ok);
        if (ok) {
            prog->program = p;
            prog->viewport = gl.GetUniformLocation(p, "uViewport");
            prog->depthBias = gl.GetUniformLocation(p, "uDepthBias");
            prog->wvp = gl.GetUniformLocation(p, "uWvp");
            prog->textureFactor = gl.GetUniformLocation(p, "uTextureFactor");
            prog->alphaRef = gl.GetUniformLocation(p, "uAlphaRef");
            prog->stageConstants = gl.GetUniformLocation(p, "uStageConstants");
            gl.UseProgram(p);
            for (int i = 0; i < 8; ++i) {
                std::string name = "uTexture" + std::to_string(i);
                GLint loc = gl.GetUniformLocation(p, name.c_str());
                if (loc >= 0) gl.Uniform1i(loc, i);
            }
        } else {
            char log[1024] = {};
            gl.GetProgramInfoLog(p, sizeof log - 1, nullptr, log);
            fprintf(stderr, "d3d9: generated program refused: %s\n", log);
            gl.DeleteProgram(p);
        }
    }
    // The shaders are deleted whatever the outcome; GL keeps attached ones until their program
    // goes.
    if (vs) gl.DeleteShader(vs);
    if (fs) gl.DeleteShader(fs);
    return prog;
}
} // namespace

// Looks in this cache first; on a miss it moves a prepared program for the key out under the lock,
// so only one cache receives it, and otherwise builds one on the calling context. Refused programs
// are stored too, so later calls return null without rebuilding.
const FixedFunctionProgram* FixedFunctionCache::Get(GlApi& gl, const FixedFunctionKey& key) {
    auto it = programs_.find(key);
    if (it != programs_.end()) return it->second->program ? it->second.get() : nullptr;
    ++g_programBuilds;
    std::unique_ptr<FixedFunctionProgram> prog;
    {
        std::lock_guard<std::mutex> hold(g_preparedLock);
        auto ready = Prepared().find(key);
        if (ready != Prepared().end()) {
            prog = std::move(ready->second);
            Prepared().erase(ready);
        }
    }
    if (!prog) prog = BuildProgram(gl, key);
    // Taken before the move, since prog is empty afterwards.
    const FixedFunctionProgram* result = prog->program ? prog.get() : nullptr;
    programs_.emplace(key, std::move(prog));
    return result;
}

// Builds under the lock, so concurrent calls for one key build once and a repeated call returns
// the program already kept.
const FixedFunctionProgram* PrepareFixedFunctionProgram(GlApi& gl, const FixedFunctionKey& key) {
    std::lock_guard<std::mutex> hold(g_preparedLock);
    auto it = Prepared().find(key);
    if (it == Prepared().end()) it = Prepared().emplace(key, BuildProgram(gl, key)).first;
    return it->second->program ? it->second.get() : nullptr;
}

// Deletes only programs that linked; the entries go too, so a later Get builds again.
void FixedFunctionCache::Clear(GlApi& gl) {
    for (auto& [key, prog] : programs_)
        if (prog->program) gl.DeleteProgram(prog->program);
    programs_.clear();
}

long FixedFunctionProgramBuilds() {
    return g_programBuilds.load();
}

// The same steps as BuildProgram, with the caller's texts and no uniform lookups; the caller owns
// the returned program.
GLuint BuildGlProgram(GlApi& gl, const char* vertexText, const char* fragmentText) {
    GLuint vs = Compile(gl, GL_VERTEX_SHADER, vertexText);
    GLuint fs = Compile(gl, GL_FRAGMENT_SHADER, fragmentText);
    GLuint p = 0;
    if (vs && fs) {
        p = gl.CreateProgram();
        gl.AttachShader(p, vs);
        gl.AttachShader(p, fs);
        gl.LinkProgram(p);
        GLint ok = 0;
        gl.GetProgramiv(p, GL_LINK_STATUS, &ok);
        if (!ok) {
            char log[1024] = {};
            gl.GetProgramInfoLog(p, sizeof log - 1, nullptr, log);
            fprintf(stderr, "d3d9: program refused: %s\n", log);
            gl.DeleteProgram(p);
            p = 0;
        }
    }
    if (vs) gl.DeleteShader(vs);
    if (fs) gl.DeleteShader(fs);
    return p;
}
