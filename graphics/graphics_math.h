// 4x4 matrices (row-major, row vectors, left-handed) and 3-vectors; rectangle clipping is in core maths.
#pragma once

#include "core/maths.h"
#include "platform/win32_types.h"

struct Matrix {
    float m[16]; // element (r, c) at 4r + c
};

struct Vector {
    float x, y, z;
};

int CreateIdentityMatrix(Matrix* out);
int MultiplyMatrix(Matrix* out, const Matrix* a, const Matrix* b);
int TransposeMatrix(Matrix* out, const Matrix* in);
int InverseMatrix(Matrix* out, const Matrix* in);
int CreatePerspectiveMatrix(Matrix* out, float fov, float nearZ, float farZ, float aspect);
int CreateOrthoMatrix(Matrix* out, float size, float nearZ, float farZ, float aspect);
int CreateViewportMatrix(Matrix* out, float cx, float cy, float w, float h);
int CreateLookAtMatrix(Matrix* out, const Vector* eye, const Vector* target, const Vector* up);
int NormalizeVector(Vector* out, const Vector* in);
Vector* MakeNormalizedVector(Vector* out, float x, float y, float z);
float DotProduct(const Vector* a, const Vector* b);
int TransformPoint(Vector* out, const Vector* v, const Matrix* m);

// Row-vector transforms of float triples (no division by w); sums in double precision.
float* TransformPointByMatrix(float out[3], const float in[3], const float m[16]);
float* TransformVectorByMatrix(float out[3], const float in[3], const float m[16]);
