// The shading library against values worked out by hand (splines, colours, spaces, geometry,
// lights), and noise and random against the properties shaders rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include "shading.h"

namespace {

constexpr float PI = 3.14159265358979f;
const float R3 = std::sqrt(3.0f);

void expect_vec(const KvmVec3& got, float x, float y, float z, float tol = 1e-5f)
{
    EXPECT_NEAR(got.x, x, tol);
    EXPECT_NEAR(got.y, y, tol);
    EXPECT_NEAR(got.z, z, tol);
}

// ---- Splines ----

struct SplineCase {
    const char* what;
    int basis;
    std::vector<float> points;
    float t;
    float expected;
};

TEST(Spline, ValuesAtKnotsAndMidpoints)
{
    const SplineCase cases[] = {
        // Catmull-rom passes through the interior points; its midpoint is (-p0 + 9 p1 + 9 p2 - p3) / 16.
        {"catmull-rom start", 1, {0, 1, 3, 7}, 0, 1},
        {"catmull-rom end", 1, {0, 1, 3, 7}, 1, 3},
        {"catmull-rom midpoint", 1, {0, 1, 3, 7}, 0.5f, 29.0f / 16},
        {"catmull-rom second knot of three segments", 1, {0, 10, 20, 40, 80, 90}, 1.0f / 3, 20},
        {"catmull-rom third knot of three segments", 1, {0, 10, 20, 40, 80, 90}, 2.0f / 3, 40},
        {"catmull-rom last knot of three segments", 1, {0, 10, 20, 40, 80, 90}, 1, 80},
        // Bezier: the ends of each segment, the midpoint (p0 + 3 p1 + 3 p2 + p3) / 8.
        {"bezier start", 2, {0, 1, 2, 10}, 0, 0},
        {"bezier end", 2, {0, 1, 2, 10}, 1, 10},
        {"bezier midpoint", 2, {0, 1, 2, 10}, 0.5f, 19.0f / 8},
        {"bezier joint of two segments", 2, {0, 5, 5, 2, 9, 9, 4}, 0.5f, 2},
        {"bezier midpoint of the first of two", 2, {0, 5, 5, 2, 9, 9, 4}, 0.25f, 4},
        {"bezier end of two segments", 2, {0, 5, 5, 2, 9, 9, 4}, 1, 4},
        // B-spline: (p0 + 4 p1 + p2) / 6 at the start, (p0 + 23 p1 + 23 p2 + p3) / 48 midway.
        {"bspline start", 3, {0, 6, 0, 6}, 0, 4},
        {"bspline end", 3, {0, 6, 0, 6}, 1, 2},
        {"bspline midpoint", 3, {0, 6, 0, 6}, 0.5f, 3},
        // Hermite: value, tangent, value, tangent.
        {"hermite start", 4, {0, 0, 1, 0}, 0, 0},
        {"hermite end", 4, {0, 0, 1, 0}, 1, 1},
        {"hermite midpoint of flat tangents", 4, {0, 0, 1, 0}, 0.5f, 0.5f},
        {"hermite midpoint of a start tangent", 4, {0, 1, 0, 0}, 0.5f, 0.125f},
        {"hermite joint of two segments", 4, {0, 0, 1, 0, 3, 0}, 0.5f, 1},
        {"hermite end of two segments", 4, {0, 0, 1, 0, 3, 0}, 1, 3},
        // Linear: straight lines through the interior points, as catmull-rom's knots.
        {"linear start", 5, {5, 1, 3, 9}, 0, 1},
        {"linear end", 5, {5, 1, 3, 9}, 1, 3},
        {"linear midpoint", 5, {5, 1, 3, 9}, 0.5f, 2},
        {"linear quarter", 5, {5, 1, 3, 9}, 0.25f, 1.5f},
        {"linear second segment", 5, {0, 2, 4, 10, 0}, 0.75f, 7},
        {"linear joint", 5, {0, 2, 4, 10, 0}, 0.5f, 4},
        // The parameter is clamped to [0, 1].
        {"below 0 is the start", 1, {0, 1, 3, 7}, -2, 1},
        {"above 1 is the end", 2, {0, 1, 2, 10}, 5, 10},
        {"NaN is the start", 5, {5, 1, 3, 9}, std::numeric_limits<float>::quiet_NaN(), 1},
    };
    for (const SplineCase& c : cases) {
        float v = -999;
        ASSERT_TRUE(kvm_spline(c.basis, c.t, c.points.data(), static_cast<int>(c.points.size()), &v))
            << c.what;
        EXPECT_NEAR(v, c.expected, 1e-4f) << c.what;
    }
}

TEST(Spline, LinearAndCatmullRomAgreeAtEveryKnot)
{
    const float p[] = {3, -1, 4, 1, -5, 9, 2};
    for (int k = 0; k <= 4; k++) {
        float t = k / 4.0f, lin, cr;
        ASSERT_TRUE(kvm_spline(5, t, p, 7, &lin));
        ASSERT_TRUE(kvm_spline(1, t, p, 7, &cr));
        EXPECT_NEAR(lin, p[k + 1], 1e-4f) << k;
        EXPECT_NEAR(cr, p[k + 1], 1e-4f) << k;
    }
}

TEST(Spline, TriplesInterpolateEachComponent)
{
    const KvmVec3 p[4] = {{0, 0, 0}, {1, 10, -1}, {3, 20, -3}, {7, 30, -7}};
    KvmVec3 v;
    ASSERT_TRUE(kvm_spline3(1, 0.5f, p, 4, &v));
    // (-p0 + 9 p1 + 9 p2 - p3) / 16 per component.
    expect_vec(v, 29.0f / 16, 240.0f / 16, -29.0f / 16, 1e-4f);
    ASSERT_TRUE(kvm_spline3(2, 1, p, 4, &v));
    expect_vec(v, 7, 30, -7);
}

TEST(Spline, RefusesCountsAndBasesItCannotUse)
{
    const float p[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const KvmVec3 q[8] = {};
    const struct {
        int basis, n;
    } bad[] = {{1, 3}, {3, 3}, {5, 3}, {2, 5}, {2, 6}, {4, 5}, {4, 7}, {0, 4}, {6, 4}, {-1, 8}};
    for (const auto& b : bad) {
        float v = -999;
        KvmVec3 w = {-999, -999, -999};
        EXPECT_FALSE(kvm_spline(b.basis, 0.5f, p, b.n, &v)) << b.basis << " " << b.n;
        EXPECT_FALSE(kvm_spline3(b.basis, 0.5f, q, b.n, &w)) << b.basis << " " << b.n;
        EXPECT_EQ(v, -999);
        EXPECT_EQ(w.x, -999);
    }
    float v;
    EXPECT_TRUE(kvm_spline(2, 0.5f, p, 7, &v));  // two bezier segments
    EXPECT_TRUE(kvm_spline(4, 0.5f, p, 8, &v));  // three hermite segments
}

TEST(Names, CodesOfBasesAndSpaces)
{
    const struct {
        int (*lookup)(const char*);
        const char* name;
        int code;
    } cases[] = {
        {kvm_spline_basis_code, "catmull-rom", 1},
        {kvm_spline_basis_code, "bezier", 2},
        {kvm_spline_basis_code, "bspline", 3},
        {kvm_spline_basis_code, "hermite", 4},
        {kvm_spline_basis_code, "linear", 5},
        {kvm_spline_basis_code, "Bezier", 0},
        {kvm_spline_basis_code, "", 0},
        {kvm_spline_basis_code, nullptr, 0},
        {kvm_color_space_code, "rgb", 1},
        {kvm_color_space_code, "hsv", 2},
        {kvm_color_space_code, "hsl", 3},
        {kvm_color_space_code, "xyz", 4},
        {kvm_color_space_code, "XYZ", 4},
        {kvm_color_space_code, "xyY", 5},
        {kvm_color_space_code, "YIQ", 6},
        {kvm_color_space_code, "RGB", 0},
        {kvm_color_space_code, "\"rgb\"", 0},
        {kvm_color_space_code, nullptr, 0},
        {kvm_point_space_code, "raster", 1},
        {kvm_point_space_code, "screen", 2},
        {kvm_point_space_code, "camera", 3},
        {kvm_point_space_code, "world", 4},
        {kvm_point_space_code, "current", 4},
        {kvm_point_space_code, "object", 5},
        {kvm_point_space_code, "shader", 6},
        {kvm_point_space_code, "NDC", 7},
        {kvm_point_space_code, "ndc", 0},
        {kvm_point_space_code, nullptr, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.lookup(c.name), c.code) << (c.name ? c.name : "(null)");
    }
}

// ---- Colours ----

struct ColorCase {
    const char* what;
    int to, from;
    KvmVec3 in, expected;
};

TEST(Color, PureColoursAndGreys)
{
    const ColorCase cases[] = {
        {"red to hsv", 2, 1, {1, 0, 0}, {0, 1, 1}},
        {"yellow to hsv", 2, 1, {1, 1, 0}, {1.0f / 6, 1, 1}},
        {"green to hsv", 2, 1, {0, 1, 0}, {1.0f / 3, 1, 1}},
        {"blue to hsv", 2, 1, {0, 0, 1}, {2.0f / 3, 1, 1}},
        {"magenta to hsv", 2, 1, {1, 0, 1}, {5.0f / 6, 1, 1}},
        {"dark red to hsv", 2, 1, {0.5f, 0.25f, 0.25f}, {0, 0.5f, 0.5f}},
        {"grey to hsv", 2, 1, {0.5f, 0.5f, 0.5f}, {0, 0, 0.5f}},
        {"black to hsv", 2, 1, {0, 0, 0}, {0, 0, 0}},
        {"hsv to cyan", 1, 2, {0.5f, 1, 1}, {0, 1, 1}},
        {"hsv to dark red", 1, 2, {0, 0.5f, 0.5f}, {0.5f, 0.25f, 0.25f}},
        {"hsv hue 1 is red again", 1, 2, {1, 1, 1}, {1, 0, 0}},
        {"hsv to grey", 1, 2, {0.7f, 0, 0.25f}, {0.25f, 0.25f, 0.25f}},
        {"red to hsl", 3, 1, {1, 0, 0}, {0, 1, 0.5f}},
        {"blue to hsl", 3, 1, {0, 0, 1}, {2.0f / 3, 1, 0.5f}},
        {"dark red to hsl", 3, 1, {0.5f, 0.25f, 0.25f}, {0, 1.0f / 3, 0.375f}},
        {"white to hsl", 3, 1, {1, 1, 1}, {0, 0, 1}},
        {"grey to hsl", 3, 1, {0.25f, 0.25f, 0.25f}, {0, 0, 0.25f}},
        {"hsl to green", 1, 3, {1.0f / 3, 1, 0.5f}, {0, 1, 0}},
        {"hsl to pink", 1, 3, {0, 1, 0.75f}, {1, 0.5f, 0.5f}},
        {"hsv red to hsl", 3, 2, {0, 1, 1}, {0, 1, 0.5f}},
        // The columns and row sums of the sRGB (D65) matrix.
        {"red to xyz", 4, 1, {1, 0, 0}, {0.4124564f, 0.2126729f, 0.0193339f}},
        {"blue to xyz", 4, 1, {0, 0, 1}, {0.1804375f, 0.0721750f, 0.9503041f}},
        {"white to xyz", 4, 1, {1, 1, 1}, {0.95047f, 1.0f, 1.08883f}},
        {"D65 white from xyz", 1, 4, {0.95047f, 1.0f, 1.08883f}, {1, 1, 1}},
        {"white to xyY", 5, 1, {1, 1, 1}, {0.3127f, 0.3290f, 1}},
        {"grey to xyY keeps the chromaticity", 5, 1, {0.2f, 0.2f, 0.2f}, {0.3127f, 0.3290f, 0.2f}},
        {"black to xyY has the white chromaticity", 5, 1, {0, 0, 0}, {0.3127f, 0.3290f, 0}},
        {"xyY to grey", 1, 5, {0.31272f, 0.32903f, 0.5f}, {0.5f, 0.5f, 0.5f}},
        {"xyY with y 0 is black", 1, 5, {0.3f, 0, 0.5f}, {0, 0, 0}},
        // The NTSC matrix: its first column, and greys with no chroma.
        {"red to YIQ", 6, 1, {1, 0, 0}, {0.299f, 0.596f, 0.211f}},
        {"white to YIQ", 6, 1, {1, 1, 1}, {1, 0, 0}},
        {"YIQ to grey", 1, 6, {0.5f, 0, 0}, {0.5f, 0.5f, 0.5f}},
        {"rgb to rgb", 1, 1, {0.1f, 2, -3}, {0.1f, 2, -3}},
    };
    for (const ColorCase& c : cases) {
        KvmVec3 got;
        ASSERT_TRUE(kvm_ctransform(c.to, c.from, c.in, &got)) << c.what;
        SCOPED_TRACE(c.what);
        expect_vec(got, c.expected.x, c.expected.y, c.expected.z, 2e-4f);
    }
}

TEST(Color, EverySpaceRoundTrips)
{
    const KvmVec3 colors[] = {{0.2f, 0.5f, 0.7f}, {0.9f, 0.1f, 0.3f}, {0.3f, 0.8f, 0.1f}};
    for (int space = 1; space <= 6; space++) {
        for (const KvmVec3& c : colors) {
            KvmVec3 there, back;
            ASSERT_TRUE(kvm_ctransform(space, 1, c, &there));
            ASSERT_TRUE(kvm_ctransform(1, space, there, &back));
            SCOPED_TRACE(space);
            expect_vec(back, c.x, c.y, c.z, 1e-5f);
        }
    }
}

TEST(Color, RefusesUnknownCodes)
{
    KvmVec3 got = {-9, -9, -9};
    for (int code : {0, 7, -1}) {
        EXPECT_FALSE(kvm_ctransform(code, 1, {1, 1, 1}, &got));
        EXPECT_FALSE(kvm_ctransform(1, code, {1, 1, 1}, &got));
    }
    EXPECT_EQ(got.x, -9);
}

// ---- Spaces ----

void set_identity(float (&m)[4][4])
{
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            m[i][j] = i == j ? 1.0f : 0.0f;
        }
    }
}

// The camera 5 units in front of the origin looking at it along +z, 90 degrees wide, on a wide
// image of 200 x 100; object space scaled by 2 along x and moved by 1 along x.
KvmScene test_scene()
{
    KvmScene scene;
    set_identity(scene.camera.camera_to_world);
    scene.camera.camera_to_world[2][3] = -5;
    scene.camera.fov = PI / 2;
    scene.camera.width = 200;
    scene.camera.height = 100;
    set_identity(scene.object_to_world);
    scene.object_to_world[0][0] = 2;
    scene.object_to_world[0][3] = 1;
    set_identity(scene.shader_to_world);
    scene.shader_to_world[1][3] = 3;
    scene.background = {0, 0, 0};
    return scene;
}

enum { RASTER = 1, SCREEN, CAMERA, WORLD, OBJECT, SHADER, NDC };

TEST(Space, KnownPointsInEverySpace)
{
    KvmScene scene = test_scene();
    // World (1, 2, 3) is camera (1, 2, 8); screen divides by z (the 90 degree view has scale 1)
    // and puts z = far (z - near) / ((far - near) z) with near 0.1 and far 1000; NDC maps the
    // window [-2, 2] x [-1, 1] of the 2:1 image to [0, 1] with y down; raster is 200 x 100.
    const float zs = 1000.0f * 7.9f / (999.9f * 8);
    const struct {
        int space;
        KvmVec3 expected;
    } cases[] = {
        {WORLD, {1, 2, 3}},
        {CAMERA, {1, 2, 8}},
        {SCREEN, {0.125f, 0.25f, zs}},
        {NDC, {0.53125f, 0.375f, zs}},
        {RASTER, {106.25f, 37.5f, zs}},
        {OBJECT, {0, 2, 3}},
        {SHADER, {1, -1, 3}},
    };
    for (const auto& c : cases) {
        KvmVec3 got, back;
        ASSERT_TRUE(kvm_transform_point(scene, c.space, WORLD, {1, 2, 3}, &got));
        SCOPED_TRACE(c.space);
        expect_vec(got, c.expected.x, c.expected.y, c.expected.z, 1e-4f);
        ASSERT_TRUE(kvm_transform_point(scene, WORLD, c.space, c.expected, &back));
        expect_vec(back, 1, 2, 3, 1e-3f);
    }
}

TEST(Space, ImageCornersAndTallImages)
{
    KvmScene scene = test_scene();
    KvmVec3 got;
    // Camera (-2, 1, 1) lies on the top left corner of the wide image: NDC and raster (0, 0).
    ASSERT_TRUE(kvm_transform_point(scene, NDC, CAMERA, {-2, 1, 1}, &got));
    EXPECT_NEAR(got.x, 0, 1e-5f);
    EXPECT_NEAR(got.y, 0, 1e-5f);
    ASSERT_TRUE(kvm_transform_point(scene, RASTER, CAMERA, {4, -2, 2}, &got));  // bottom right
    EXPECT_NEAR(got.x, 200, 1e-3f);
    EXPECT_NEAR(got.y, 100, 1e-3f);
    // On a tall image the field of view spans x: the window is [-1, 1] x [-2, 2].
    scene.camera.width = 100;
    scene.camera.height = 200;
    ASSERT_TRUE(kvm_transform_point(scene, NDC, CAMERA, {1, 2, 8}, &got));
    EXPECT_NEAR(got.x, 0.5625f, 1e-5f);
    EXPECT_NEAR(got.y, 0.4375f, 1e-5f);
    // A narrower view magnifies: 60 degrees gives the scale 1 / tan(30 degrees) = sqrt(3).
    scene.camera.fov = PI / 3;
    ASSERT_TRUE(kvm_transform_point(scene, SCREEN, CAMERA, {1, 2, 8}, &got));
    EXPECT_NEAR(got.x, R3 / 8, 1e-5f);
    EXPECT_NEAR(got.y, R3 / 4, 1e-5f);
}

TEST(Space, RotatedCamera)
{
    KvmScene scene = test_scene();
    // The camera at (1, 0, 0) looks along world +x; its right is world -z, its up world +y.
    float m[4][4] = {{0, 0, 1, 1}, {0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 0, 1}};
    std::copy(&m[0][0], &m[0][0] + 16, &scene.camera.camera_to_world[0][0]);
    KvmVec3 got;
    ASSERT_TRUE(kvm_transform_point(scene, CAMERA, WORLD, {4, 2, -3}, &got));
    expect_vec(got, 3, 2, 3);
    ASSERT_TRUE(kvm_transform_vector(scene, CAMERA, WORLD, {1, 0, 0}, &got));
    expect_vec(got, 0, 0, 1);
    EXPECT_NEAR(kvm_depth(scene, {1 + 500.05f, 7, -2}), 0.5f, 1e-5f);
}

TEST(Space, VectorsAndNormalsIgnoreTranslationAndKeepNormalsPerpendicular)
{
    KvmScene scene = test_scene();
    KvmVec3 got;
    // Object space is scaled by 2 along x: a vector stretches, a normal shrinks along x.
    ASSERT_TRUE(kvm_transform_vector(scene, WORLD, OBJECT, {1, 1, 0}, &got));
    expect_vec(got, 2, 1, 0);
    ASSERT_TRUE(kvm_transform_normal(scene, WORLD, OBJECT, {1, 1, 0}, &got));
    expect_vec(got, 0.5f, 1, 0);
    // The normal (1, 1, 0) of the tangent (1, -1, 0) stays perpendicular to the tangent's image.
    KvmVec3 tangent;
    ASSERT_TRUE(kvm_transform_vector(scene, WORLD, OBJECT, {1, -1, 0}, &tangent));
    EXPECT_NEAR(got.x * tangent.x + got.y * tangent.y + got.z * tangent.z, 0, 1e-6f);
    ASSERT_TRUE(kvm_transform_vector(scene, SHADER, WORLD, {0, 1, 0}, &got));
    expect_vec(got, 0, 1, 0);
    // A shear x' = x + y: the plane x = 0 with tangents (0, 1, 0) and (0, 0, 1) becomes the plane
    // spanned by (1, 1, 0) and (0, 0, 1), whose normal is (1, -1, 0).
    set_identity(scene.object_to_world);
    scene.object_to_world[0][1] = 1;
    ASSERT_TRUE(kvm_transform_normal(scene, WORLD, OBJECT, {1, 0, 0}, &got));
    expect_vec(got, 1, -1, 0);
    ASSERT_TRUE(kvm_transform_normal(scene, OBJECT, WORLD, {1, -1, 0}, &got));
    expect_vec(got, 1, 0, 0);
}

TEST(Space, EveryPairRoundTripsAndUnknownCodesAreRefused)
{
    KvmScene scene = test_scene();
    // A camera turned about y by 30 degrees and raised, so no matrix is trivial.
    float c = std::cos(PI / 6), s = std::sin(PI / 6);
    float m[4][4] = {{c, 0, s, 0.5f}, {0, 1, 0, 1}, {-s, 0, c, -6}, {0, 0, 0, 1}};
    std::copy(&m[0][0], &m[0][0] + 16, &scene.camera.camera_to_world[0][0]);
    const KvmVec3 p = {0.3f, -0.4f, 0.9f};
    for (int from = 1; from <= 7; from++) {
        for (int to = 1; to <= 7; to++) {
            KvmVec3 world_p, there, back;
            // Start from the world point's image in `from`, so that every point lies in front.
            ASSERT_TRUE(kvm_transform_point(scene, from, WORLD, p, &world_p));
            ASSERT_TRUE(kvm_transform_point(scene, to, from, world_p, &there));
            ASSERT_TRUE(kvm_transform_point(scene, WORLD, to, there, &back));
            SCOPED_TRACE(testing::Message() << from << " -> " << to);
            expect_vec(back, p.x, p.y, p.z, 1e-3f);
        }
    }
    KvmVec3 got = {-9, -9, -9};
    EXPECT_FALSE(kvm_transform_point(scene, 0, WORLD, p, &got));
    EXPECT_FALSE(kvm_transform_vector(scene, WORLD, 8, p, &got));
    EXPECT_FALSE(kvm_transform_normal(scene, -1, WORLD, p, &got));
    EXPECT_EQ(got.x, -9);
}

TEST(Space, DepthIsCameraZBetweenTheClippingPlanes)
{
    KvmScene scene = test_scene();
    // Camera z is world z + 5; near 0.1 maps to 0, far 1000 to 1.
    EXPECT_NEAR(kvm_depth(scene, {0, 0, -4.9f}), 0, 1e-6f);
    EXPECT_NEAR(kvm_depth(scene, {3, 1, 0}), 4.9f / 999.9f, 1e-6f);
    EXPECT_NEAR(kvm_depth(scene, {0, 0, 495.05f}), 0.5f, 1e-5f);
    EXPECT_NEAR(kvm_depth(scene, {0, 0, 995}), 1, 1e-6f);
    EXPECT_EQ(kvm_depth(scene, {0, 0, -10}), 0);  // behind the camera
    EXPECT_EQ(kvm_depth(scene, {0, 0, 5000}), 1);
}

// ---- Geometry ----

TEST(Geometry, ReflectRefractFaceforward)
{
    expect_vec(kvm_reflect({1, -1, 0}, {0, 1, 0}), 1, 1, 0);
    // Into glass at normal incidence the ray goes straight on.
    expect_vec(kvm_refract({0, -1, 0}, {0, 1, 0}, 1 / 1.5f), 0, -1, 0);
    // At 45 degrees Snell gives sin t = sin 45 / 1.5.
    float s = std::sqrt(0.5f), sint = s / 1.5f;
    expect_vec(kvm_refract({s, -s, 0}, {0, 1, 0}, 1 / 1.5f), sint, -std::sqrt(1 - sint * sint), 0);
    // Out of glass at 60 degrees: 1.5 sin 60 > 1, total internal reflection.
    expect_vec(kvm_refract({R3 / 2, -0.5f, 0}, {0, 1, 0}, 1.5f), 0, 0, 0);
    expect_vec(kvm_faceforward({0, 0, 1}, {0, 0, -1}, {0, 0, 1}), 0, 0, 1);
    expect_vec(kvm_faceforward({0, 0, 1}, {0, 0, 1}, {0, 0, 1}), 0, 0, -1);
    expect_vec(kvm_faceforward({0, 0, 1}, {0, 0, 1}, {0, 0, -1}), 0, 0, 1);
}

TEST(Geometry, FresnelCoefficients)
{
    const float s = std::sqrt(0.5f);
    // Brewster's angle into glass has tan i = 1.5: cos i = 1 / sqrt(3.25), cos t = 1.5 / sqrt(3.25),
    // rp = 0 and rs = (1 - 2.25) / (1 + 2.25) = -5/13, so Kr = (25/169) / 2.
    const float cb = 1 / std::sqrt(3.25f), sb = 1.5f / std::sqrt(3.25f);
    const struct {
        const char* what;
        KvmVec3 i;
        float eta, kr;
    } cases[] = {
        {"normal incidence into glass: ((n1 - n2) / (n1 + n2))^2", {0, -1, 0}, 1 / 1.5f, 0.04f},
        {"normal incidence out of glass", {0, -1, 0}, 1.5f, 0.04f},
        {"normal incidence into water", {0, -1, 0}, 1 / 1.33f, (0.33f / 2.33f) * (0.33f / 2.33f)},
        {"equal media reflect nothing", {s, -s, 0}, 1, 0},
        {"Brewster's angle", {sb, -cb, 0}, 1 / 1.5f, 25.0f / 338},
        {"unnormalised I gives the same", {0, -4, 0}, 1 / 1.5f, 0.04f},
        {"total internal reflection", {R3 / 2, -0.5f, 0}, 1.5f, 1},
    };
    for (const auto& c : cases) {
        float kr, kt;
        KvmVec3 r, t;
        kvm_fresnel(c.i, {0, 2, 0}, c.eta, &kr, &kt, &r, &t);
        EXPECT_NEAR(kr, c.kr, 1e-5f) << c.what;
        EXPECT_NEAR(kr + kt, 1, 1e-6f) << c.what;
    }
    float kr, kt;
    KvmVec3 r, t;
    kvm_fresnel({s, -s, 0}, {0, 1, 0}, 1 / 1.5f, &kr, &kt, &r, &t);
    expect_vec(r, s, s, 0);
    float sint = s / 1.5f;
    expect_vec(t, sint, -std::sqrt(1 - sint * sint), 0);
    kvm_fresnel({R3 / 2, -0.5f, 0}, {0, 1, 0}, 1.5f, &kr, &kt, &r, &t);
    expect_vec(r, R3 / 2, 0.5f, 0);
    expect_vec(t, 0, 0, 0);
}

TEST(Geometry, RotateByTheRightHandRule)
{
    expect_vec(kvm_rotate({1, 0, 0}, PI / 2, {0, 0, 0}, {0, 0, 1}), 0, 1, 0);
    expect_vec(kvm_rotate({0, 1, 0}, PI / 2, {0, 0, 0}, {0, 0, 3}), -1, 0, 0);
    // About the line x = 1 parallel to z, then the same line the other way round.
    expect_vec(kvm_rotate({2, 0, 0}, PI / 2, {1, 0, 0}, {1, 0, 5}), 1, 1, 0);
    expect_vec(kvm_rotate({2, 0, 0}, PI / 2, {1, 0, 5}, {1, 0, 0}), 1, -1, 0);
    expect_vec(kvm_rotate({0, 0, 1}, PI / 2, {0, 0, 0}, {1, 0, 0}), 0, -1, 0);
    // A third of a turn about the diagonal carries x to y.
    expect_vec(kvm_rotate({1, 0, 0}, 2 * PI / 3, {0, 0, 0}, {1, 1, 1}), 0, 1, 0);
    expect_vec(kvm_rotate({1, 2, 3}, PI, {0, 0, 0}, {0, 0, 0}), 1, 2, 3);  // no axis: unchanged
}

TEST(Geometry, DistanceToTheSegment)
{
    const struct {
        KvmVec3 a, b, p;
        float d;
    } cases[] = {
        {{0, 0, 0}, {2, 0, 0}, {1, 3, 0}, 3},   // beside the middle
        {{0, 0, 0}, {2, 0, 0}, {5, 4, 0}, 5},   // beyond b: distance to b
        {{0, 0, 0}, {2, 0, 0}, {-3, 0, 4}, 5},  // before a: distance to a
        {{1, 1, 1}, {1, 1, 1}, {1, 4, 5}, 5},   // a point segment
        {{0, 0, 0}, {0, 0, 4}, {0, 0, 2}, 0},   // on it
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(kvm_ptlined(c.a, c.b, c.p), c.d, 1e-5f);
    }
}

// ---- Lights ----

KvmLight distant(KvmVec3 to_light, KvmVec3 color)
{
    return {KVM_DISTANT_LIGHT, {0, 0, 0}, {-to_light.x, -to_light.y, -to_light.z}, color, 0, 0};
}

TEST(Light, ConesOfIlluminanceAndOfSpotLights)
{
    KvmVec3 l, cl;
    const KvmLight at60 = distant({R3 / 2, 0, 0.5f}, {1, 2, 3});
    EXPECT_TRUE(kvm_light_visits(at60, {0, 0, 0}, {0, 0, 1}, PI / 2, &l, &cl));
    expect_vec(l, R3 / 2, 0, 0.5f);
    expect_vec(cl, 1, 2, 3);
    EXPECT_FALSE(kvm_light_visits(at60, {0, 0, 0}, {0, 0, 1}, PI / 4, &l, &cl));
    EXPECT_TRUE(kvm_light_visits(at60, {0, 0, 0}, {0, 0, -1}, PI, &l, &cl));  // every direction
    EXPECT_FALSE(kvm_light_visits(at60, {0, 0, 0}, {0, 0, -1}, PI / 2, &l, &cl));

    const KvmLight ambient = {KVM_AMBIENT_LIGHT, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, 0, 0};
    EXPECT_FALSE(kvm_light_visits(ambient, {0, 0, 0}, {0, 0, 1}, PI, &l, &cl));

    // A point light at distance 2 with inverse-square falloff arrives with a quarter.
    const KvmLight point = {KVM_POINT_LIGHT, {0, 0, 2}, {0, 0, 0}, {4, 8, 4}, 0, 2};
    ASSERT_TRUE(kvm_light_visits(point, {0, 0, 0}, {0, 0, 1}, PI, &l, &cl));
    expect_vec(l, 0, 0, 2);
    expect_vec(cl, 1, 2, 1);

    // A spot light pointing down with a 30 degree cone: straight below is lit, 45 degrees off not.
    const KvmLight spot = {KVM_SPOT_LIGHT, {0, 0, 2}, {0, 0, -1}, {1, 1, 1}, PI / 6, 0};
    EXPECT_TRUE(kvm_light_visits(spot, {0, 0, 0}, {0, 0, 1}, PI, &l, &cl));
    expect_vec(cl, 1, 1, 1);
    EXPECT_FALSE(kvm_light_visits(spot, {2, 0, 0}, {0, 0, 1}, PI, &l, &cl));
}

KvmScene light_scene(std::vector<KvmLight> lights)
{
    KvmScene scene = test_scene();
    scene.lights = std::move(lights);
    return scene;
}

TEST(Light, AmbientAndDiffuse)
{
    const KvmLight ambient = {KVM_AMBIENT_LIGHT, {0, 0, 0}, {0, 0, 0}, {0.1f, 0.2f, 0.3f}, 0, 0};
    const KvmLight below = distant({0, 0, -1}, {5, 5, 5});
    KvmScene scene = light_scene({ambient, distant({R3 / 2, 0, 0.5f}, {1, 1, 1}), below, ambient});
    expect_vec(kvm_ambient(scene), 0.2f, 0.4f, 0.6f);
    // One light at 60 degrees from N gives cos 60 = 0.5; the ambient lights and the light from
    // below the surface add nothing; the length of N does not matter.
    expect_vec(kvm_diffuse(scene, {0, 0, 0}, {0, 0, 3}), 0.5f, 0.5f, 0.5f);
    // Two point lights: one overhead at distance 1, one at 60 degrees at distance 2 with
    // inverse-square falloff, colour 4: 1 + 4 / 4 * 0.5.
    KvmScene points = light_scene({{KVM_POINT_LIGHT, {0, 0, 1}, {0, 0, 0}, {1, 1, 1}, 0, 2},
                                   {KVM_POINT_LIGHT, {R3, 0, 1}, {0, 0, 0}, {4, 4, 4}, 0, 2}});
    expect_vec(kvm_diffuse(points, {0, 0, 0}, {0, 0, 1}), 1.5f, 1.5f, 1.5f);
}

TEST(Light, SpecularPhongAndTheirLobe)
{
    const KvmVec3 n = {0, 0, 1}, l60 = {R3 / 2, 0, 0.5f};
    KvmScene scene = light_scene({distant(l60, {1, 1, 1})});
    // Viewed along N, the half vector of a light at 60 degrees is 30 degrees from N:
    // cos^2 30 = 0.75 for roughness 0.5.
    expect_vec(kvm_specular(scene, {0, 0, 0}, n, {0, 0, 1}, 0.5f), 0.75f, 0.75f, 0.75f);
    expect_vec(kvm_specularbrdf(l60, n, {0, 0, 1}, 0.5f), 0.75f, 0.75f, 0.75f);
    expect_vec(kvm_specularbrdf({0, 0, 2}, n, {0, 0, 1}, 0.01f), 1, 1, 1);  // on the mirror direction
    // Phong: the reflection of the view along N is N, 60 degrees from L: 0.5^2.
    expect_vec(kvm_phong(scene, {0, 0, 0}, n, {0, 0, 1}, 2), 0.25f, 0.25f, 0.25f);
    // Viewed from the mirror direction of L the reflection meets L.
    expect_vec(kvm_phong(scene, {0, 0, 0}, n, {-R3 / 2, 0, 0.5f}, 10), 1, 1, 1);
    KvmScene two = light_scene({distant(l60, {1, 1, 1}), distant({0, 0, 1}, {2, 2, 2})});
    // The overhead light adds its full colour to specular (H = N) and to phong.
    expect_vec(kvm_specular(two, {0, 0, 0}, n, {0, 0, 1}, 0.5f), 2.75f, 2.75f, 2.75f);
    expect_vec(kvm_phong(two, {0, 0, 0}, n, {0, 0, 1}, 2), 2.25f, 2.25f, 2.25f);
}

// ---- Noise and random ----

// Points spread over several cells, with negative coordinates and cell boundaries among them.
std::vector<float> sample_point(int i, int dim)
{
    std::vector<float> x(dim);
    for (int k = 0; k < dim; k++) {
        x[k] = std::fmod(i * (0.7371f + 0.113f * k) + 0.37f * k, 23.0f) - 11.5f;
    }
    return x;
}

TEST(Noise, StaysInRangeAndVaries)
{
    for (int dim = 1; dim <= 4; dim++) {
        float lo = 1, hi = 0, lo3 = 1, hi3 = 0;
        double sum = 0;
        const int count = 4000;
        const std::vector<float> period(dim, 5);
        for (int i = 0; i < count; i++) {
            std::vector<float> x = sample_point(i, dim);
            float v = kvm_noise(dim, x.data());
            KvmVec3 v3 = kvm_noise3(dim, x.data());
            float pv = kvm_pnoise(dim, x.data(), period.data());
            KvmVec3 pv3 = kvm_pnoise3(dim, x.data(), period.data());
            for (float f : {v, v3.x, v3.y, v3.z, pv, pv3.x, pv3.y, pv3.z}) {
                ASSERT_GE(f, 0) << dim;
                ASSERT_LE(f, 1) << dim;
            }
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            lo3 = std::min(lo3, v3.z);
            hi3 = std::max(hi3, v3.z);
            sum += v;
        }
        EXPECT_GT(hi - lo, 0.3f) << dim;
        EXPECT_GT(hi3 - lo3, 0.3f) << dim;
        EXPECT_NEAR(sum / count, 0.5, 0.05) << dim;
    }
}

TEST(Noise, IsHalfOnTheLatticeAndContinuousAcrossCells)
{
    for (int dim = 1; dim <= 4; dim++) {
        for (int i = 0; i < 300; i++) {
            std::vector<float> x = sample_point(i, dim);
            std::vector<float> lattice(dim);
            for (int k = 0; k < dim; k++) {
                lattice[k] = std::floor(x[k]);
            }
            EXPECT_NEAR(kvm_noise(dim, lattice.data()), 0.5f, 1e-6f);
            // Small steps give small changes, in particular across every cell boundary.
            for (int k = 0; k < dim; k++) {
                std::vector<float> a = x, b = x, c = x;
                b[k] += 1e-3f;
                a[k] = lattice[k] - 1e-4f;
                c[k] = lattice[k] + 1e-4f;
                EXPECT_LT(std::fabs(kvm_noise(dim, b.data()) - kvm_noise(dim, x.data())), 0.01f);
                EXPECT_LT(std::fabs(kvm_noise(dim, c.data()) - kvm_noise(dim, a.data())), 2e-3f);
                KvmVec3 a3 = kvm_noise3(dim, a.data()), c3 = kvm_noise3(dim, c.data());
                EXPECT_LT(std::fabs(c3.y - a3.y), 2e-3f);
            }
        }
    }
}

TEST(Noise, SlopeIsContinuousAcrossCells)
{
    // The fade curve has zero slope at both ends, so the slope of the sum does not jump where one
    // cell meets the next (plain linear weights would make a crease there).
    const float h = 1e-3f;
    for (int dim = 1; dim <= 4; dim++) {
        float worst = 0;
        for (int i = 0; i < 200; i++) {
            std::vector<float> x = sample_point(i, dim);
            int k = i % dim;
            x[k] = std::floor(x[k]);
            std::vector<float> left = x, right = x;
            left[k] -= h;
            right[k] += h;
            float at = kvm_noise(dim, x.data());
            float slope_left = (at - kvm_noise(dim, left.data())) / h;
            float slope_right = (kvm_noise(dim, right.data()) - at) / h;
            worst = std::max(worst, std::fabs(slope_right - slope_left));
        }
        EXPECT_LT(worst, 0.05f) << dim;
    }
}

TEST(Noise, ChannelsOfTheTripleFormDiffer)
{
    int same = 0;
    for (int i = 0; i < 200; i++) {
        std::vector<float> x = sample_point(i, 3);
        float f = kvm_noise(3, x.data());
        KvmVec3 v = kvm_noise3(3, x.data());
        KvmVec3 c = kvm_cellnoise3(3, x.data());
        same += std::fabs(v.x - v.y) < 1e-4f || std::fabs(v.y - v.z) < 1e-4f || std::fabs(f - v.x) < 1e-4f;
        same += c.x == c.y || c.y == c.z || c.x == kvm_cellnoise(3, x.data());
    }
    // Points on the lattice give 0.5 in every channel; the samples hardly ever land there.
    EXPECT_LT(same, 10);
}

TEST(Noise, PnoiseRepeatsWithItsPeriod)
{
    const struct {
        float period, repeat;  // the period as given, and the whole number of cells it repeats by
    } periods[] = {{4, 4}, {3, 3}, {2.6f, 3}, {0.3f, 1}, {-7, 1}};
    for (int dim = 1; dim <= 4; dim++) {
        for (const auto& p : periods) {
            std::vector<float> period(dim, p.period);
            for (int i = 0; i < 100; i++) {
                std::vector<float> x = sample_point(i, dim);
                for (int k = 0; k < dim; k++) {
                    x[k] = std::round(x[k] * 64) / 64;  // exact after shifting by whole periods
                }
                float v = kvm_pnoise(dim, x.data(), period.data());
                KvmVec3 v3 = kvm_pnoise3(dim, x.data(), period.data());
                for (int k = 0; k < dim; k++) {
                    for (int times : {1, -2}) {
                        std::vector<float> y = x;
                        y[k] += times * p.repeat;
                        EXPECT_NEAR(kvm_pnoise(dim, y.data(), period.data()), v, 1e-5f);
                        EXPECT_NEAR(kvm_pnoise3(dim, y.data(), period.data()).z, v3.z, 1e-5f);
                    }
                }
            }
        }
    }
    // Each coordinate has its own period: 2 along x, 5 along y.
    const float period[2] = {2, 5}, x[2] = {0.3f, 0.7f}, y[2] = {2.3f, 5.7f}, z[2] = {0.3f, 2.7f};
    EXPECT_NEAR(kvm_pnoise(2, y, period), kvm_pnoise(2, x, period), 1e-5f);
    EXPECT_NE(kvm_pnoise(2, z, period), kvm_pnoise(2, x, period));
}

TEST(Noise, CellnoiseIsConstantOnEachCellAndVariesBetweenThem)
{
    for (int dim = 1; dim <= 4; dim++) {
        std::set<float> values;
        double sum = 0;
        const int cells = 500;
        for (int i = 0; i < cells; i++) {
            std::vector<float> corner = sample_point(i, dim);
            for (int k = 0; k < dim; k++) {
                corner[k] = std::floor(corner[k]) + (i % 7) * 31;  // some cells far from the origin
            }
            float v = kvm_cellnoise(dim, corner.data());
            KvmVec3 v3 = kvm_cellnoise3(dim, corner.data());
            ASSERT_GE(v, 0);
            ASSERT_LT(v, 1);
            for (float inside : {0.001f, 0.5f, 0.999f}) {
                std::vector<float> x = corner;
                for (int k = 0; k < dim; k++) {
                    x[k] += inside;
                }
                EXPECT_EQ(kvm_cellnoise(dim, x.data()), v);
                EXPECT_EQ(kvm_cellnoise3(dim, x.data()).y, v3.y);
            }
            values.insert(v);
            sum += v;
        }
        // Cells repeat among the samples, but most values are distinct and they spread over [0, 1).
        EXPECT_GT(values.size(), 100u) << dim;
        EXPECT_NEAR(sum / cells, 0.5, 0.06) << dim;
    }
    // Neighbouring cells differ along every axis.
    const float a[4] = {2.5f, 2.5f, 2.5f, 2.5f};
    for (int k = 0; k < 4; k++) {
        float b[4] = {2.5f, 2.5f, 2.5f, 2.5f};
        b[k] += 1;
        EXPECT_NE(kvm_cellnoise(4, a), kvm_cellnoise(4, b)) << k;
    }
}

TEST(Noise, PointsThatAreNotFiniteGiveValuesInRange)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float x[4] = {nan, inf, -inf, 3e38f};
    const float period[4] = {nan, 0, inf, -inf};
    for (int dim = 1; dim <= 4; dim++) {
        for (float v : {kvm_noise(dim, x), kvm_pnoise(dim, x, period), kvm_cellnoise(dim, x)}) {
            EXPECT_GE(v, 0);
            EXPECT_LE(v, 1);
        }
    }
}

TEST(Random, ReproduciblePerPointAndInRange)
{
    const KvmVec3 p = {0.25f, -1.5f, 3};
    uint64_t a = kvm_random_seed(p, 0.5f, 0.75f), b = kvm_random_seed(p, 0.5f, 0.75f);
    uint64_t other = kvm_random_seed({0.25f, -1.5f, 3}, 0.5f, 0.7500001f);
    uint64_t zero = kvm_random_seed({0, 0, 0}, 0, 0),
             negative_zero = kvm_random_seed({-0.0f, 0, 0}, 0, -0.0f);
    EXPECT_EQ(zero, negative_zero);
    double sum = 0;
    int differ = 0;
    const int count = 2000;
    std::set<float> values;
    for (int i = 0; i < count; i++) {
        float x = kvm_random(&a), y = kvm_random(&b), z = kvm_random(&other);
        EXPECT_EQ(x, y);
        ASSERT_GE(x, 0);
        ASSERT_LT(x, 1);
        differ += x != z;
        sum += x;
        values.insert(x);
    }
    EXPECT_GT(differ, count - 5);
    EXPECT_GT(values.size(), static_cast<size_t>(count - 10));
    EXPECT_NEAR(sum / count, 0.5, 0.03);
}

}  // namespace

namespace {

// ---- Hostile operands ----

// A damaged object file or scene can hand the library any float: every function must return
// without a fault (the sanitized suite checks for undefined behaviour), and the documented
// guarantees hold whatever comes in.
TEST(Robustness, ExtremeOperandsAreHandled)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float values[] = {0, -0.0f, 1e-30f, -1, 0.5f, 2.5e9f, -3e38f, 3e38f, inf, -inf, nan};
    KvmScene broken = test_scene();
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            broken.object_to_world[i][j] = 0;  // singular
            broken.shader_to_world[i][j] = nan;
        }
    }
    for (float v : values) {
        const float x[4] = {v, v, -v, 1};
        const KvmVec3 p = {v, 1, -v}, zero = {0, 0, 0};
        for (int dim = 1; dim <= 4; dim++) {
            for (float n : {kvm_noise(dim, x), kvm_pnoise(dim, x, x), kvm_cellnoise(dim, x),
                            kvm_noise3(dim, x).y, kvm_pnoise3(dim, x, x).z, kvm_cellnoise3(dim, x).x}) {
                EXPECT_GE(n, 0);
                EXPECT_LE(n, 1);
            }
        }
        uint64_t state = kvm_random_seed(p, v, v);
        float r = kvm_random(&state);
        EXPECT_GE(r, 0);
        EXPECT_LT(r, 1);
        const float points[7] = {v, 1, v, 2, v, 3, v};
        const KvmVec3 triples[4] = {p, p, zero, p};
        for (int basis = 1; basis <= 5; basis++) {
            float out;
            KvmVec3 out3;
            EXPECT_EQ(kvm_spline(basis, v, points, 7, &out), basis != 4);
            EXPECT_TRUE(kvm_spline3(basis, v, triples, 4, &out3));
        }
        for (int space = 1; space <= 7; space++) {
            KvmVec3 out;
            KvmScene scene = test_scene();
            scene.camera.fov = v;
            scene.camera.width = static_cast<int>(v > 0 && v < 1e6f ? v : -3);
            EXPECT_TRUE(kvm_transform_point(scene, space, WORLD, p, &out));
            EXPECT_TRUE(kvm_transform_normal(scene, WORLD, space, p, &out));
            EXPECT_TRUE(kvm_transform_vector(broken, space, SHADER, p, &out));
        }
        KvmVec3 out;
        ASSERT_TRUE(kvm_transform_point(broken, OBJECT, WORLD, p, &out));
        if (std::isfinite(v)) {
            expect_vec(out, 0, 0, 0);  // a singular space sends every finite point to its origin
        }
        for (int from = 1; from <= 6; from++) {
            EXPECT_TRUE(kvm_ctransform(1, from, p, &out));
        }
        float kr, kt;
        KvmVec3 refl, refr;
        kvm_fresnel(p, zero, v, &kr, &kt, &refl, &refr);
        kvm_fresnel(zero, p, v, &kr, &kt, &refl, &refr);
        kvm_refract(p, p, v);
        kvm_rotate(p, v, zero, p);
        kvm_ptlined(p, p, zero);
        kvm_depth(broken, p);
        const KvmLight lights[] = {{KVM_POINT_LIGHT, p, p, p, v, v},
                                   {KVM_SPOT_LIGHT, zero, zero, p, v, v},
                                   {KVM_DISTANT_LIGHT, zero, zero, p, v, v}};
        KvmScene lit = light_scene({lights[0], lights[1], lights[2]});
        kvm_diffuse(lit, zero, p);
        kvm_specular(lit, zero, p, p, v);
        kvm_phong(lit, zero, p, zero, v);
        kvm_specularbrdf(p, zero, p, v);
        KvmVec3 l, cl;
        kvm_light_visits(lights[0], zero, p, v, &l, &cl);
    }
}

}  // namespace
