/*
 * Tests for the graphics math helpers: rectangle clipping, and perspective, viewport, inverse,
 * product and look-at matrices. Each checks exact results on hand-traced inputs, and refused calls
 * must return -1 and leave their output untouched.
 */
#include "graphics/graphics_math.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
struct ClipCase {
    RECT r, clip, want;
};

TEST(ClipRectToRect, ClipsOrdersAndCollapsesOutsideRectangles) {
    // A reversed rectangle collapses to its left/top corner, e.g. {10,10,5,5} becomes
    // {10,10,10,10}; one wholly outside the clip collapses onto the nearest clip corner, e.g.
    // {30,30,40,40} to {20,20,20,20}; clipping still returns 0.
    const ClipCase cases[] = {
        {{10, 10, 5, 5}, {0, 0, 100, 100}, {10, 10, 10, 10}},
        {{-5, -5, 50, 50}, {0, 0, 20, 20}, {0, 0, 20, 20}},
        {{30, 30, 40, 40}, {0, 0, 20, 20}, {20, 20, 20, 20}},
        {{-40, -40, -30, -30}, {0, 0, 20, 20}, {0, 0, 0, 0}},
        {{5, 6, 7, 8}, {0, 0, 20, 20}, {5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        RECT r = c.r;
        EXPECT_EQ(ClipRectToRect(&r, &c.clip), 0);
        EXPECT_EQ(r.left, c.want.left);
        EXPECT_EQ(r.top, c.want.top);
        EXPECT_EQ(r.right, c.want.right);
        EXPECT_EQ(r.bottom, c.want.bottom);
    }
}

TEST(GraphicsMatrix, PerspectiveValuesAndRefusals) {
    Matrix m;
    // With a 60 degree field and aspect 0.75: m[5] = 1/tan(30°) ≈ 1.732, m[0] = 1.732 × 0.75 ≈
    // 1.299, m[10] = 10000/9990 ≈ 1.001, m[14] = -10 × 1.001 ≈ -10.01.
    ASSERT_EQ(CreatePerspectiveMatrix(&m, 1.0471976f, 10.0f, 10000.0f, 0.75f), 0);
    EXPECT_FLOAT_EQ(m.m[5], 1.7320508f);
    EXPECT_FLOAT_EQ(m.m[0], 1.2990381f);
    EXPECT_FLOAT_EQ(m.m[10], 1.001001f);
    EXPECT_FLOAT_EQ(m.m[14], -10.01001f);
    EXPECT_FLOAT_EQ(m.m[11], 1.0f);

    Matrix untouched;
    CreateIdentityMatrix(&untouched);
    Matrix out = untouched;
    // Equal near and far, then a zero field, are both refused.
    EXPECT_EQ(CreatePerspectiveMatrix(&out, 1.0f, 10.0f, 10.0f, 0.75f), -1);
    EXPECT_EQ(CreatePerspectiveMatrix(&out, 0.0f, 10.0f, 100.0f, 0.75f), -1);
    EXPECT_EQ(0, memcmp(&out, &untouched, sizeof(out)));
}

TEST(GraphicsMatrix, ViewportMapsClipSpaceAndInverseMapsBack) {
    Matrix vp, inv;
    // Clip x -1 lands on column 0 and clip y +1 on row 0, so y is flipped.
    CreateViewportMatrix(&vp, 320, 240, 640, 480);
    Vector a{-1, 1, 0}, b{1, -1, 0}, out;
    TransformPoint(&out, &a, &vp);
    EXPECT_FLOAT_EQ(out.x, 0.0f);
    EXPECT_FLOAT_EQ(out.y, 0.0f);
    TransformPoint(&out, &b, &vp);
    EXPECT_FLOAT_EQ(out.x, 640.0f);
    EXPECT_FLOAT_EQ(out.y, 480.0f);

    ASSERT_EQ(InverseMatrix(&inv, &vp), 0);
    Vector px{640, 480, 0};
    TransformPoint(&out, &px, &inv);
    EXPECT_FLOAT_EQ(out.x, 1.0f);
    EXPECT_FLOAT_EQ(out.y, -1.0f);

    Matrix tiny;
    CreateIdentityMatrix(&tiny);
    // A pivot this small counts as singular.
    tiny.m[0] = 5e-8f;
    Matrix keep = vp;
    EXPECT_EQ(InverseMatrix(&keep, &tiny), -1);
    EXPECT_EQ(0, memcmp(&keep, &vp, sizeof(vp)));
}

TEST(GraphicsMatrix, MultiplyIsAliasSafeAndLookAtPlacesEye) {
    Matrix a, b;
    CreateIdentityMatrix(&a);
    a.m[12] = 3;
    CreateIdentityMatrix(&b);
    b.m[0] = 2;
    b.m[12] = 1;
    // The output is also the first input, so the product has to read every input element before
    // overwriting any.
    MultiplyMatrix(&a, &a, &b);
    EXPECT_FLOAT_EQ(a.m[0], 2.0f);
    EXPECT_FLOAT_EQ(a.m[12], 7.0f); // 3 * 2 + 1

    Matrix view;
    // Eye at z -10 looking at the origin: no rotation, only a translation of +10 on z.
    Vector eye{0, 0, -10}, target{0, 0, 0}, up{0, 1, 0};
    CreateLookAtMatrix(&view, &eye, &target, &up);
    Matrix id;
    CreateIdentityMatrix(&id);
    for (int i = 0; i < 12; ++i)
        EXPECT_FLOAT_EQ(view.m[i], id.m[i]) << i;
    EXPECT_FLOAT_EQ(view.m[12], 0.0f);
    EXPECT_FLOAT_EQ(view.m[13], 0.0f);
    EXPECT_FLOAT_EQ(view.m[14], 10.0f);
    EXPECT_FLOAT_EQ(view.m[15], 1.0f);
}
} // namespace
