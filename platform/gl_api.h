// Layer-internal: the OpenGL 3.3 core entry points and constants the Direct3D 9 device uses,
// declared here and loaded through SDL (no system GL header is included).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

typedef unsigned int GLenum;
typedef unsigned int GLuint;
typedef int GLint;
typedef int GLsizei;
typedef unsigned char GLboolean;
typedef unsigned int GLbitfield;
typedef float GLfloat;
typedef double GLdouble;
typedef char GLchar;
typedef ptrdiff_t GLsizeiptr;
typedef ptrdiff_t GLintptr;

enum : GLenum {
    GL_POINTS = 0x0000,
    GL_LINES = 0x0001,
    GL_LINE_STRIP = 0x0003,
    GL_TRIANGLES = 0x0004,
    GL_TRIANGLE_STRIP = 0x0005,
    GL_TRIANGLE_FAN = 0x0006,
    GL_NEVER = 0x0200,
    GL_LESS = 0x0201,
    GL_EQUAL = 0x0202,
    GL_LEQUAL = 0x0203,
    GL_GREATER = 0x0204,
    GL_NOTEQUAL = 0x0205,
    GL_GEQUAL = 0x0206,
    GL_ALWAYS = 0x0207,
    GL_ZERO = 0,
    GL_ONE = 1,
    GL_SRC_COLOR = 0x0300,
    GL_ONE_MINUS_SRC_COLOR = 0x0301,
    GL_SRC_ALPHA = 0x0302,
    GL_ONE_MINUS_SRC_ALPHA = 0x0303,
    GL_DST_ALPHA = 0x0304,
    GL_ONE_MINUS_DST_ALPHA = 0x0305,
    GL_DST_COLOR = 0x0306,
    GL_ONE_MINUS_DST_COLOR = 0x0307,
    GL_SRC_ALPHA_SATURATE = 0x0308,
    GL_CONSTANT_COLOR = 0x8001,
    GL_ONE_MINUS_CONSTANT_COLOR = 0x8002,
    GL_FUNC_ADD = 0x8006,
    GL_MIN = 0x8007,
    GL_MAX = 0x8008,
    GL_FUNC_SUBTRACT = 0x800A,
    GL_FUNC_REVERSE_SUBTRACT = 0x800B,
    GL_FRONT = 0x0404,
    GL_DOUBLEBUFFER = 0x0C32,
    GL_BACK = 0x0405,
    GL_CCW = 0x0901,
    GL_CULL_FACE = 0x0B44,
    GL_DEPTH_TEST = 0x0B71,
    GL_DITHER = 0x0BD0,
    GL_BLEND = 0x0BE2,
    GL_SCISSOR_TEST = 0x0C11,
    GL_FRONT_AND_BACK = 0x0408,
    GL_POINT = 0x1B00,
    GL_LINE = 0x1B01,
    GL_FILL = 0x1B02,
    GL_UNPACK_ROW_LENGTH = 0x0CF2,
    GL_UNPACK_ALIGNMENT = 0x0CF5,
    GL_PACK_ROW_LENGTH = 0x0D02,
    GL_PACK_ALIGNMENT = 0x0D05,
    GL_MAX_TEXTURE_SIZE = 0x0D33,
    GL_TEXTURE_2D = 0x0DE1,
    GL_UNSIGNED_BYTE = 0x1401,
    GL_UNSIGNED_SHORT = 0x1403,
    GL_UNSIGNED_INT = 0x1405,
    GL_FLOAT = 0x1406,
    GL_DEPTH_COMPONENT = 0x1902,
    GL_RGB = 0x1907,
    GL_RGBA = 0x1908,
    GL_VENDOR = 0x1F00,
    GL_RENDERER = 0x1F01,
    GL_VERSION = 0x1F02,
    GL_EXTENSIONS = 0x1F03,
    GL_NEAREST = 0x2600,
    GL_LINEAR = 0x2601,
    GL_NEAREST_MIPMAP_NEAREST = 0x2700,
    GL_LINEAR_MIPMAP_NEAREST = 0x2701,
    GL_NEAREST_MIPMAP_LINEAR = 0x2702,
    GL_LINEAR_MIPMAP_LINEAR = 0x2703,
    GL_TEXTURE_MAG_FILTER = 0x2800,
    GL_TEXTURE_MIN_FILTER = 0x2801,
    GL_TEXTURE_WRAP_S = 0x2802,
    GL_TEXTURE_WRAP_T = 0x2803,
    GL_REPEAT = 0x2901,
    GL_CLAMP_TO_EDGE = 0x812F,
    GL_CLAMP_TO_BORDER = 0x812D,
    GL_MIRRORED_REPEAT = 0x8370,
    GL_MIRROR_CLAMP_TO_EDGE = 0x8743,
    GL_TEXTURE_LOD_BIAS = 0x8501,
    GL_TEXTURE_BORDER_COLOR = 0x1004,
    GL_TEXTURE_BASE_LEVEL = 0x813C,
    GL_TEXTURE_MAX_LEVEL = 0x813D,
    GL_TEXTURE_MAX_ANISOTROPY = 0x84FE,
    GL_TEXTURE_SWIZZLE_A = 0x8E45,
    GL_COLOR_BUFFER_BIT = 0x00004000,
    GL_DEPTH_BUFFER_BIT = 0x00000100,
    GL_STENCIL_BUFFER_BIT = 0x00000400,
    GL_RGBA4 = 0x8056,
    GL_RGB5_A1 = 0x8057,
    GL_RGBA8 = 0x8058,
    GL_RGB8 = 0x8051,
    GL_RGB565 = 0x8D62,
    GL_BGRA = 0x80E1,
    GL_UNSIGNED_SHORT_5_6_5 = 0x8363,
    GL_UNSIGNED_SHORT_4_4_4_4_REV = 0x8365,
    GL_UNSIGNED_SHORT_1_5_5_5_REV = 0x8366,
    GL_UNSIGNED_INT_8_8_8_8_REV = 0x8367,
    GL_COMPRESSED_RGBA_S3TC_DXT1_EXT = 0x83F1,
    GL_COMPRESSED_RGBA_S3TC_DXT3_EXT = 0x83F2,
    GL_COMPRESSED_RGBA_S3TC_DXT5_EXT = 0x83F3,
    GL_DEPTH_COMPONENT16 = 0x81A5,
    GL_DEPTH_COMPONENT24 = 0x81A6,
    GL_DEPTH_COMPONENT32F = 0x8CAC,
    GL_TEXTURE0 = 0x84C0,
    GL_ARRAY_BUFFER = 0x8892,
    GL_ELEMENT_ARRAY_BUFFER = 0x8893,
    GL_STREAM_DRAW = 0x88E0,
    GL_FRAGMENT_SHADER = 0x8B30,
    GL_VERTEX_SHADER = 0x8B31,
    GL_COMPILE_STATUS = 0x8B81,
    GL_LINK_STATUS = 0x8B82,
    GL_INFO_LOG_LENGTH = 0x8B84,
    GL_CURRENT_PROGRAM = 0x8B8D,
    GL_NUM_EXTENSIONS = 0x821D,
    GL_READ_FRAMEBUFFER = 0x8CA8,
    GL_DRAW_FRAMEBUFFER = 0x8CA9,
    GL_FRAMEBUFFER = 0x8D40,
    GL_RENDERBUFFER = 0x8D41,
    GL_FRAMEBUFFER_COMPLETE = 0x8CD5,
    GL_COLOR_ATTACHMENT0 = 0x8CE0,
    GL_DEPTH_ATTACHMENT = 0x8D00,
    GL_FIRST_VERTEX_CONVENTION = 0x8E4D,
    GL_LAST_VERTEX_CONVENTION = 0x8E4E,
};

// The entry points, filled by GlLoad. Names drop the "gl" prefix of the C API.
struct GlApi {
#define QUILLORN_GL_FUNCTIONS(X)                                                                             \
    X(void, Enable, (GLenum cap))                                                                            \
    X(void, Disable, (GLenum cap))                                                                           \
    X(GLenum, GetError, ())                                                                                  \
    X(void, GetIntegerv, (GLenum pname, GLint * data))                                                       \
    X(const unsigned char*, GetString, (GLenum name))                                                        \
    X(const unsigned char*, GetStringi, (GLenum name, GLuint index))                                         \
    X(void, Viewport, (GLint x, GLint y, GLsizei w, GLsizei h))                                              \
    X(void, DepthRange, (GLdouble n, GLdouble f))                                                            \
    X(void, Scissor, (GLint x, GLint y, GLsizei w, GLsizei h))                                               \
    X(void, ClearColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a))                                        \
    X(void, ClearDepth, (GLdouble d))                                                                        \
    X(void, Clear, (GLbitfield mask))                                                                        \
    X(void, ColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a))                                 \
    X(void, DepthMask, (GLboolean flag))                                                                     \
    X(void, DepthFunc, (GLenum func))                                                                        \
    X(void, BlendFuncSeparate, (GLenum sc, GLenum dc, GLenum sa, GLenum da))                                 \
    X(void, BlendEquationSeparate, (GLenum c, GLenum a))                                                     \
    X(void, BlendColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a))                                        \
    X(void, CullFace, (GLenum mode))                                                                         \
    X(void, FrontFace, (GLenum mode))                                                                        \
    X(void, PolygonMode, (GLenum face, GLenum mode))                                                         \
    X(void, ProvokingVertex, (GLenum mode))                                                                  \
    X(void, PixelStorei, (GLenum pname, GLint param))                                                        \
    X(void, ReadPixels, (GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void* data))    \
    X(void, Finish, ())                                                                                      \
    X(void, ReadBuffer, (GLenum mode))                                                                       \
    X(void, GetBooleanv, (GLenum name, GLboolean * data))                                                    \
    X(void, Flush, ())                                                                                       \
    X(void, GenTextures, (GLsizei n, GLuint * textures))                                                     \
    X(void, DeleteTextures, (GLsizei n, const GLuint* textures))                                             \
    X(void, BindTexture, (GLenum target, GLuint texture))                                                    \
    X(void, ActiveTexture, (GLenum unit))                                                                    \
    X(void, TexParameteri, (GLenum target, GLenum pname, GLint param))                                       \
    X(void, TexParameterfv, (GLenum target, GLenum pname, const GLfloat* params))                            \
    X(void, TexImage2D,                                                                                      \
      (GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border, GLenum format,        \
       GLenum type, const void* data))                                                                       \
    X(void, TexSubImage2D,                                                                                   \
      (GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type,       \
       const void* data))                                                                                    \
    X(void, CompressedTexImage2D,                                                                            \
      (GLenum target, GLint level, GLenum internal, GLsizei w, GLsizei h, GLint border, GLsizei size,        \
       const void* data))                                                                                    \
    X(void, CompressedTexSubImage2D,                                                                         \
      (GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLsizei size,      \
       const void* data))                                                                                    \
    X(void, GenFramebuffers, (GLsizei n, GLuint * ids))                                                      \
    X(void, DeleteFramebuffers, (GLsizei n, const GLuint* ids))                                              \
    X(void, BindFramebuffer, (GLenum target, GLuint id))                                                     \
    X(void, FramebufferTexture2D,                                                                            \
      (GLenum target, GLenum attachment, GLenum textarget, GLuint tex, GLint level))                         \
    X(void, FramebufferRenderbuffer, (GLenum target, GLenum attachment, GLenum rbtarget, GLuint rb))         \
    X(GLenum, CheckFramebufferStatus, (GLenum target))                                                       \
    X(void, BlitFramebuffer,                                                                                 \
      (GLint sx0, GLint sy0, GLint sx1, GLint sy1, GLint dx0, GLint dy0, GLint dx1, GLint dy1,               \
       GLbitfield mask, GLenum filter))                                                                      \
    X(void, GenRenderbuffers, (GLsizei n, GLuint * ids))                                                     \
    X(void, DeleteRenderbuffers, (GLsizei n, const GLuint* ids))                                             \
    X(void, BindRenderbuffer, (GLenum target, GLuint id))                                                    \
    X(void, RenderbufferStorage, (GLenum target, GLenum internal, GLsizei w, GLsizei h))                     \
    X(void, GenBuffers, (GLsizei n, GLuint * ids))                                                           \
    X(void, DeleteBuffers, (GLsizei n, const GLuint* ids))                                                   \
    X(void, BindBuffer, (GLenum target, GLuint id))                                                          \
    X(void, BufferData, (GLenum target, GLsizeiptr size, const void* data, GLenum usage))                    \
    X(void, BufferSubData, (GLenum target, GLintptr offset, GLsizeiptr size, const void* data))              \
    X(void, GenVertexArrays, (GLsizei n, GLuint * ids))                                                      \
    X(void, DeleteVertexArrays, (GLsizei n, const GLuint* ids))                                              \
    X(void, BindVertexArray, (GLuint id))                                                                    \
    X(void, EnableVertexAttribArray, (GLuint index))                                                         \
    X(void, DisableVertexAttribArray, (GLuint index))                                                        \
    X(void, VertexAttribPointer,                                                                             \
      (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void* pointer))    \
    X(void, VertexAttrib4f, (GLuint index, GLfloat x, GLfloat y, GLfloat z, GLfloat w))                      \
    X(void, DrawArrays, (GLenum mode, GLint first, GLsizei count))                                           \
    X(void, DrawElements, (GLenum mode, GLsizei count, GLenum type, const void* indices))                    \
    X(GLuint, CreateShader, (GLenum type))                                                                   \
    X(void, DeleteShader, (GLuint shader))                                                                   \
    X(void, ShaderSource,                                                                                    \
      (GLuint shader, GLsizei count, const GLchar* const* strings, const GLint* lengths))                    \
    X(void, CompileShader, (GLuint shader))                                                                  \
    X(void, GetShaderiv, (GLuint shader, GLenum pname, GLint * params))                                      \
    X(void, GetShaderInfoLog, (GLuint shader, GLsizei size, GLsizei * length, GLchar * log))                 \
    X(GLuint, CreateProgram, ())                                                                             \
    X(void, DeleteProgram, (GLuint program))                                                                 \
    X(void, AttachShader, (GLuint program, GLuint shader))                                                   \
    X(void, BindAttribLocation, (GLuint program, GLuint index, const GLchar* name))                          \
    X(void, LinkProgram, (GLuint program))                                                                   \
    X(void, GetProgramiv, (GLuint program, GLenum pname, GLint * params))                                    \
    X(void, GetProgramInfoLog, (GLuint program, GLsizei size, GLsizei * length, GLchar * log))               \
    X(void, UseProgram, (GLuint program))                                                                    \
    X(GLint, GetUniformLocation, (GLuint program, const GLchar* name))                                       \
    X(void, Uniform1i, (GLint location, GLint v))                                                            \
    X(void, Uniform1f, (GLint location, GLfloat v))                                                          \
    X(void, Uniform4f, (GLint location, GLfloat x, GLfloat y, GLfloat z, GLfloat w))                         \
    X(void, Uniform4fv, (GLint location, GLsizei count, const GLfloat* v))                                   \
    X(void, UniformMatrix4fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* v))

#define QUILLORN_GL_MEMBER(ret, name, args) ret(*name) args = nullptr;
    QUILLORN_GL_FUNCTIONS(QUILLORN_GL_MEMBER)
#undef QUILLORN_GL_MEMBER

    // Entry points the layer does without when the context lacks them (null then).
    void (*CopyImageSubData)(GLuint srcName, GLenum srcTarget, GLint srcLevel, GLint srcX, GLint srcY,
                             GLint srcZ, GLuint dstName, GLenum dstTarget, GLint dstLevel, GLint dstX,
                             GLint dstY, GLint dstZ, GLsizei width, GLsizei height, GLsizei depth) = nullptr;
};

// The process's one GL context (made once on a hidden window, kept for the life of the process
// unless given back)
// and its entry points. Null when no context can be made (no video driver with GL, for example).
GlApi* GlContext();
// The first GL context of a process loads the GL driver, which is most of its cost: Mesa's driver
// is one large library (every driver name is the same file) over LLVM, and the dynamic loader
// spends tens of milliseconds mapping and relocating them. Loading it on a thread of its own while
// the video starts leaves the context's own load finding it done. Where the driver is not where
// Mesa keeps it (or there is none), nothing is loaded and the context loads what it needs as before.
//
// The folder Mesa keeps its drivers in, or empty when it cannot be told. Read on the calling thread:
// the loading thread reads nothing of the environment itself.
std::string GlDriverFolder();
// Loads the GL driver's libraries. Their constructors read the environment, so nothing may write it
// while this runs.
void GlPreloadDriver(const std::string& folder);

// Whether the context is there (made and not given back), without making it.
bool GlContextMade();
// Deletes the context and its window (nothing of the context may be kept by then); a later
// GlContext() makes a new one.
void GlReleaseContext();
// Whether the context offers an extension (by its full name).
bool GlHasExtension(const char* name);

// Windows the context can draw into: SDL windows made with GL, with the attributes the context
// was made with (a double-buffered colour buffer and nothing else).
struct SDL_Window;
// The hidden window a context is made on, with the context's attributes asked for (null when the
// video driver makes none). The video must be started.
SDL_Window* GlMakeContextWindow();
// Makes the context current on `window` (a GL window), whose default framebuffer is then
// framebuffer 0; every other framebuffer works as before. The context stays there until another
// window is asked for or the window goes (GlLeaveWindow). False when the window cannot take it.
bool GlDrawIntoWindow(SDL_Window* window);
// The size of the window's default framebuffer, in pixels.
void GlWindowDrawableSize(SDL_Window* window, int* w, int* h);
// Shows what was drawn into the window's back buffer (a buffer swap, which does not wait for a
// blank).
void GlShowWindowBackBuffer(SDL_Window* window);
// Called before a window is destroyed: the context leaves it if it was current there.
void GlLeaveWindow(SDL_Window* window);
// What the GL window shows, w x h pixels from its top-left corner into rows of 0x00RRGGBB,
// rowPixels apart: the picture of its last buffer swap. False when it cannot be read.
bool GlReadWindowPixels(SDL_Window* window, int w, int h, uint32_t* rows, int rowPixels);
