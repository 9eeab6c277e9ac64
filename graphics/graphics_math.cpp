/*
 * Builds and applies 4x4 float matrices and 3-vectors for the renderer. A matrix is stored
 * row-major and used with row vectors, so a point is multiplied on the left and the translation
 * sits in elements 12 to 14. Sums are taken in double precision and rounded to float only when
 * each result is stored. The Create functions return 0 on success and -1 when their inputs would
 * divide by nearly zero. The perspective and ortho builders read the screen size when given a
 * negative aspect.
 */
#include "graphics/graphics_math.h"

#include "graphics/screen_state.h"

#include <cmath>
#include <cstring>

// Ones on the diagonal (elements 0, 5, 10, 15) and zeros elsewhere; always returns 0.
int CreateIdentityMatrix(Matrix* out) {
    std::memset(out->m, 0, sizeof(out->m));
    out->m[0] = out->m[5] = out->m[10] = out->m[15] = 1.0f;
    return 0;
}

// Computes a times b into a local array first, so out may be the same matrix as a or b. A null out
// computes the product and discards it.
int MultiplyMatrix(Matrix* out, const Matrix* a, const Matrix* b) {
    float r[16];
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += (double)a->m[row * 4 + k] * b->m[k * 4 + col];
            r[row * 4 + col] = (float)sum;
        }
    }
    if (out) std::memcpy(out->m, r, sizeof(r));
    return 0;
}

// Goes through a local array, so out may be the same matrix as in.
int TransposeMatrix(Matrix* out, const Matrix* in) {
    float r[16];
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            r[row * 4 + col] = in->m[col * 4 + row];
    std::memcpy(out->m, r, sizeof(r));
    return 0;
}

namespace {
// Determinant of the 3x3 matrix left after deleting one row and one column, expanded along that
// matrix's first row.
double Minor3(const double* a, int skipRow, int skipCol) {
    double s[9];
    int k = 0;
    for (int r = 0; r < 4; ++r) {
        if (r == skipRow) continue;
        for (int c = 0; c < 4; ++c) {
            if (c == skipCol) continue;
            s[k++] = a[r * 4 + c];
        }
    }
    return s[0] * (s[4] * s[8] - s[5] * s[7]) - s[1] * (s[3] * s[8] - s[5] * s[6]) +
           s[2] * (s[3] * s[7] - s[4] * s[6]);
}

// Height over width, e.g. 640x480 gives 0.75. This ratio scales x in the projection builders.
void ScreenAspect(float* aspect) {
    int w = 0, h = 0;
    GetScreenSizeOrDefault(&w, &h);
    *aspect = (float)((double)h / (double)w);
}
} // namespace

// Inverse by the adjugate: cofactors with alternating sign, the determinant from expanding along
// row 0, then the transposed cofactor matrix divided by it. The input is copied into doubles
// first, so out may alias in. When the determinant rounded to float lies within 1e-7 of zero, it
// returns -1 and leaves out untouched.
int InverseMatrix(Matrix* out, const Matrix* in) {
    double a[16];
    for (int i = 0; i < 16; ++i)
        a[i] = in->m[i];
    double cof[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            cof[r * 4 + c] = (((r + c) & 1) ? -1.0 : 1.0) * Minor3(a, r, c);
    double detD = 0.0;
    for (int c = 0; c < 4; ++c)
        detD += a[c] * cof[c];
    float det = (float)detD;
    if (det > -1e-7f && det < 1e-7f) return -1;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out->m[r * 4 + c] = (float)(cof[c * 4 + r] / (double)det);
    return 0;
}

// Left-handed perspective. Element 11 copies view z into w, and elements 10 and 14 map z = near to
// depth 0 and z = far to 1 after the divide by w. For near 1 and far 101: m10 = 1.01 and m14 =
// -1.01, so z = 1 gives 0 and z = 101 gives (102.01 - 1.01) / 101 = 1. A field of view of pi/2
// gives y = 1. Equal planes, or a field of view that makes the sine nearly zero, return -1.
int CreatePerspectiveMatrix(Matrix* out, float fov, float nearZ, float farZ, float aspect) {
    if (aspect < 0.0f) ScreenAspect(&aspect);
    if (std::fabs((double)farZ - nearZ) < (double)1e-4f) return -1;
    double s = std::sin((double)fov / 2.0), c = std::cos((double)fov / 2.0);
    if (std::fabs(s) < (double)1e-4f) return -1;
    double y = c / s;
    std::memset(out->m, 0, sizeof(out->m));
    out->m[0] = (float)(aspect * y);
    out->m[5] = (float)y;
    out->m[10] = (float)((double)farZ / ((double)farZ - nearZ));
    out->m[11] = 1.0f;
    out->m[14] = (float)(-(double)nearZ * farZ / ((double)farZ - nearZ));
    return 0;
}

// Size is the visible height in view units, and the visible width is size / aspect. For size 480
// and aspect 0.75, m0 = 2 * 0.75 / 480 = 0.003125, so 640 units span 2. Depth goes linearly from 0
// at near to 1 at far.
int CreateOrthoMatrix(Matrix* out, float size, float nearZ, float farZ, float aspect) {
    if (aspect < 0.0f) ScreenAspect(&aspect);
    if (std::fabs((double)farZ - nearZ) < (double)1e-4f) return -1;
    std::memset(out->m, 0, sizeof(out->m));
    out->m[0] = (float)(2.0 / ((double)size / aspect));
    out->m[5] = (float)(2.0 / (double)size);
    out->m[10] = (float)(1.0 / ((double)farZ - nearZ));
    out->m[14] = (float)((double)nearZ / ((double)nearZ - farZ));
    out->m[15] = 1.0f;
    return 0;
}

// Maps x from -1..1 to cx +- w/2, and y to cy -+ h/2. Y is negated because screen rows grow
// downward.
int CreateViewportMatrix(Matrix* out, float cx, float cy, float w, float h) {
    std::memset(out->m, 0, sizeof(out->m));
    out->m[0] = 0.5f * w;
    out->m[5] = -0.5f * h;
    out->m[10] = 1.0f;
    out->m[12] = cx;
    out->m[13] = cy;
    out->m[15] = 1.0f;
    return 0;
}

namespace {
Vector Cross(const Vector& a, const Vector& b) {
    return {(float)((double)a.y * b.z - (double)a.z * b.y), (float)((double)a.z * b.x - (double)a.x * b.z),
            (float)((double)a.x * b.y - (double)a.y * b.x)};
}
} // namespace

// Forward is target minus eye, right is up cross forward, and the true up is forward cross right.
// All three are normalised after the crosses, which does not change their directions. The axes
// fill the columns and the translation is minus each axis dotted with the eye, so the eye maps to
// the origin.
int CreateLookAtMatrix(Matrix* out, const Vector* eye, const Vector* target, const Vector* up) {
    Vector z = {target->x - eye->x, target->y - eye->y, target->z - eye->z};
    Vector x = Cross(*up, z);
    Vector y = Cross(z, x);
    NormalizeVector(&x, &x);
    NormalizeVector(&y, &y);
    NormalizeVector(&z, &z);
    float* m = out->m;
    m[0] = x.x, m[1] = y.x, m[2] = z.x, m[3] = 0.0f;
    m[4] = x.y, m[5] = y.y, m[6] = z.y, m[7] = 0.0f;
    m[8] = x.z, m[9] = y.z, m[10] = z.z, m[11] = 0.0f;
    m[12] = -DotProduct(&x, eye);
    m[13] = -DotProduct(&y, eye);
    m[14] = -DotProduct(&z, eye);
    m[15] = 1.0f;
    return 0;
}

// Divides each component by the length, computed in double and rounded to float. The result goes
// through a temporary, so out may equal in.
int NormalizeVector(Vector* out, const Vector* in) {
    float len = std::sqrt((float)((double)in->x * in->x + (double)in->y * in->y + (double)in->z * in->z));
    Vector r = {(float)((double)in->x / len), (float)((double)in->y / len), (float)((double)in->z / len)};
    *out = r;
    return 0;
}

Vector* MakeNormalizedVector(Vector* out, float x, float y, float z) {
    Vector v = {x, y, z};
    NormalizeVector(out, &v);
    return out;
}

float DotProduct(const Vector* a, const Vector* b) {
    return (float)((double)a->x * b->x + (double)a->y * b->y + (double)a->z * b->z);
}

// Applies rows 0 to 2 plus the translation row. The w column is ignored and there is no divide, so
// a perspective matrix leaves points unprojected here.
int TransformPoint(Vector* out, const Vector* v, const Matrix* m) {
    const float* e = m->m;
    double x = v->x, y = v->y, z = v->z;
    Vector r = {(float)(x * e[0] + y * e[4] + z * e[8] + e[12]),
                (float)(x * e[1] + y * e[5] + z * e[9] + e[13]),
                (float)(x * e[2] + y * e[6] + z * e[10] + e[14])};
    *out = r;
    return 0;
}

float* TransformPointByMatrix(float out[3], const float in[3], const float m[16]) {
    float r[3];
    for (int i = 0; i < 3; ++i)
        r[i] =
            (float)((double)in[0] * m[i] + (double)in[1] * m[4 + i] + (double)in[2] * m[8 + i] + m[12 + i]);
    out[0] = r[0], out[1] = r[1], out[2] = r[2];
    return out;
}

// Like TransformPointByMatrix but without the translation row, for directions.
float* TransformVectorByMatrix(float out[3], const float in[3], const float m[16]) {
    float r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = (float)((double)in[0] * m[i] + (double)in[1] * m[4 + i] + (double)in[2] * m[8 + i]);
    out[0] = r[0], out[1] = r[1], out[2] = r[2];
    return out;
}
