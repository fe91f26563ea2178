// The preview renderer's geometry, pixels and whole renders, checked against values worked out
// by hand or from the scene's geometry; shaders are compiled by the real compiler.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvo.h"
#include "render.h"

namespace {

// The camera as placed by hand: 3.5 from the origin, 30 degrees up, looking at the origin.
const KvmVec3 EYE = {0, 1.75f, -3.0310889f};
const KvmVec3 AHEAD = {0, -0.5f, 0.8660254f};
const KvmVec3 RIGHT = {1, 0, 0};
const KvmVec3 UP = {0, 0.8660254f, 0.5f};
const float TAN_HALF_FOV = 0.41421356f;

// A folder for the test's shaders and images, removed when the tests end.
std::string scratch_dir()
{
    static std::string dir;
    if (dir.empty()) {
        char name[] = "/tmp/render_test.XXXXXX";
        dir = mkdtemp(name);
        std::atexit([] { std::system(("rm -rf " + dir).c_str()); });
    }
    return dir;
}

// Compiles a shader source with kelvac; returns the object file's path.
std::string compile_file(const std::string& stem, const std::string& source)
{
    // A name of its own for every compile, so that a failed compile cannot load an older object.
    static int count = 0;
    std::string name = stem + std::to_string(count++);
    std::string dir = scratch_dir();
    std::ofstream(dir + "/" + name + ".sl") << source;
    std::string command = "cd " + dir + " && " KELVAC " -o" + name + ".kvo " + name + ".sl >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << source;
    return dir + "/" + name + ".kvo";
}

// Compiles a shader source with kelvac and loads it.
KvmProgram compile(const std::string& stem, const std::string& source)
{
    std::string path = compile_file(stem, source);
    std::string text;
    EXPECT_TRUE(kvo_read_file(path.c_str(), &text));
    KvmProgram program;
    std::vector<std::string> messages;
    EXPECT_TRUE(kvm_load(text, stem, &program, &messages));
    return program;
}

KvmProgram compile_example(const std::string& name)
{
    std::ifstream in(std::string(EXAMPLES) + "/" + name + ".sl");
    std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return compile(name, source);
}

KvmVec3 pixel(const RenderImage& image, int x, int y)
{
    size_t i = 3 * (static_cast<size_t>(y) * image.width + x);
    return {image.rgb[i], image.rgb[i + 1], image.rgb[i + 2]};
}

void expect_grey(const KvmVec3& c, float value, float tolerance, const std::string& where)
{
    EXPECT_NEAR(c.x, value, tolerance) << where;
    EXPECT_NEAR(c.y, value, tolerance) << where;
    EXPECT_NEAR(c.z, value, tolerance) << where;
}

KvmLight distant(KvmVec3 direction, float intensity)
{
    return {KVM_DISTANT_LIGHT, {0, 0, 0}, direction, {intensity, intensity, intensity}, 0, 0};
}

KvmLight ambient(float intensity)
{
    return {KVM_AMBIENT_LIGHT, {0, 0, 0}, {0, 0, 0}, {intensity, intensity, intensity}, 0, 0};
}

// The unit direction of the camera ray through the centre of pixel (x, y) of a square image of
// `size`, worked out from the camera above.
KvmVec3 camera_direction(int size, int x, int y)
{
    float sx = ((x + 0.5f) - size / 2.0f) * 2 / size * TAN_HALF_FOV;
    float sy = (size / 2.0f - (y + 0.5f)) * 2 / size * TAN_HALF_FOV;
    KvmVec3 d = {RIGHT.x * sx + UP.x * sy + AHEAD.x, RIGHT.y * sx + UP.y * sy + AHEAD.y,
                 RIGHT.z * sx + UP.z * sy + AHEAD.z};
    float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    return {d.x / len, d.y / len, d.z / len};
}

// Where that ray meets the unit sphere; false where it misses.
bool sphere_hit(int size, int x, int y, KvmVec3* p)
{
    KvmVec3 d = camera_direction(size, x, y);
    float b = EYE.x * d.x + EYE.y * d.y + EYE.z * d.z;
    float disc = b * b - (EYE.x * EYE.x + EYE.y * EYE.y + EYE.z * EYE.z - 1);
    if (disc < 0)
        return false;
    float t = -b - std::sqrt(disc);
    *p = {EYE.x + t * d.x, EYE.y + t * d.y, EYE.z + t * d.z};
    return true;
}

// The Lambert term at the unit sphere where the camera ray of pixel (x, y) meets it; -1 where
// the ray misses.
float sphere_lambert(int size, int x, int y, KvmVec3 to_light)
{
    KvmVec3 n;
    if (!sphere_hit(size, x, y, &n))
        return -1;
    float l = std::sqrt(to_light.x * to_light.x + to_light.y * to_light.y + to_light.z * to_light.z);
    float cosine = (n.x * to_light.x + n.y * to_light.y + n.z * to_light.z) / l;
    return cosine > 0 ? cosine : 0;
}

RenderImage render(const KvmProgram& program, RenderOptions options)
{
    RenderImage image;
    std::string error;
    EXPECT_TRUE(render_image(program, options, &image, &error, nullptr)) << error;
    return image;
}

TEST(RenderPixels, SrgbEncodingOfLinearValues)
{
    struct Case {
        float linear;
        int expected;  // round(255 * (1.055 x^(1/2.4) - 0.055)), or 255 * 12.92 x near black
    } cases[] = {
        {0, 0}, {-1, 0}, {NAN, 0}, {1, 255}, {7.5f, 255}, {0.001f, 3}, {0.2f, 124}, {0.5f, 188},
    };
    for (const Case& c : cases)
        EXPECT_EQ(render_srgb8(c.linear), c.expected) << c.linear;
}

TEST(RenderPixels, CompositesPremultipliedColourOverTheBackground)
{
    KvmVec3 c = render_composite({0.25f, 0, 0.5f}, {0.5f, 1, 0}, {0.4f, 0.4f, 0.4f});
    EXPECT_FLOAT_EQ(c.x, 0.45f);
    EXPECT_FLOAT_EQ(c.y, 0);
    EXPECT_FLOAT_EQ(c.z, 0.9f);
}

TEST(RenderScene, CheckerboardOnTheFacesOfACube)
{
    struct Case {
        KvmVec3 direction;
        float grey;
    } cases[] = {
        {{0, 0, 1}, 0.5f},         // cell (0, 0) of the +z face
        {{0.1f, 0, 1}, 0.5f},      // still cell 0
        {{0.2f, 0, 1}, 0.2f},      // cell (1, 0)
        {{-0.1f, 0, 1}, 0.2f},     // cell (-1, 0)
        {{0.2f, 0.2f, 1}, 0.5f},   // cell (1, 1)
        {{0, 0, -3}, 0.5f},        // the -z face
        {{2, 0.3f, 0}, 0.2f},      // x face: y / x = 0.15, cell 1
        {{0, -1, 0.3f}, 0.5f},     // y face: z / y = 0.3, cell 2
        {{0.6f, 0.1f, -1}, 0.5f},  // the -z face: cell (4, 0)
        {{NAN, 0, 1}, 0.2f},       // no face at all: the dark grey
        {{INFINITY, 1, 1}, 0.5f},  // straight along x: the centre of the x face {{0, 0, 0}, 0.2f},
    };
    for (const Case& c : cases)
        expect_grey(render_background(c.direction), c.grey, 0, "direction");
}

TEST(RenderScene, CameraLooksAtTheOriginFromAbove)
{
    KvmCamera camera = render_camera(33, 33);
    KvmVec3 eye = render_eye(camera);
    EXPECT_NEAR(eye.x, EYE.x, 1e-5);
    EXPECT_NEAR(eye.y, EYE.y, 1e-5);
    EXPECT_NEAR(eye.z, EYE.z, 1e-5);
    RenderRay centre = render_camera_ray(camera, 16, 16);
    EXPECT_NEAR(centre.direction.x, AHEAD.x, 1e-5);
    EXPECT_NEAR(centre.direction.y, AHEAD.y, 1e-5);
    EXPECT_NEAR(centre.direction.z, AHEAD.z, 1e-5);
    // Pixel (1, 16): 15 pixels left of the centre, each 2/33 of tan(22.5 degrees) wide.
    RenderRay left = render_camera_ray(camera, 1, 16);
    EXPECT_NEAR(left.direction.x, -0.35240f, 1e-4);
    EXPECT_NEAR(left.direction.y, -0.46793f, 1e-4);
    EXPECT_NEAR(left.direction.z, 0.81046f, 1e-4);
    // A wide image keeps the field of view across its height: the top edge ray is 22.5 degrees up.
    RenderRay top = render_camera_ray(render_camera(64, 32), 31.5f, -0.5f);
    float up = top.direction.x * UP.x + top.direction.y * UP.y + top.direction.z * UP.z;
    EXPECT_NEAR(
        std::atan2(up, top.direction.x * AHEAD.x + top.direction.y * AHEAD.y + top.direction.z * AHEAD.z),
        0.3926991f, 1e-4);
}

TEST(RenderScene, RayIntersections)
{
    const float PI = 3.14159265f;
    struct Case {
        RenderShape shape;
        RenderRay ray;
        bool hits;
        float distance;
        KvmVec3 p, n;
        float u, v, dpdu;
    } cases[] = {
        {RENDER_SPHERE, {{0, 0, -3}, {0, 0, 1}}, true, 2, {0, 0, -1}, {0, 0, -1}, 0.5f, 0.5f, 2 * PI},
        {RENDER_SPHERE, {{3, 0, 0}, {-1, 0, 0}}, true, 2, {1, 0, 0}, {1, 0, 0}, 0.75f, 0.5f, 2 * PI},
        {RENDER_SPHERE, {{0, 3, 0}, {0, -1, 0}}, true, 2, {0, 1, 0}, {0, 1, 0}, -1, 1, 0},  // pole: any u
        {RENDER_SPHERE,
         {{-0.6f, 0, 0.5f}, {0, 0, -1}},
         true,
         1.3f,
         {-0.6f, 0, -0.8f},
         {-0.6f, 0, -0.8f},
         0.5f - 0.10242f,
         0.5f,
         2 * PI},                                                             // from the inside: the far side
        {RENDER_SPHERE, {{0, 2, -3}, {0, 0, 1}}, false, 0, {}, {}, 0, 0, 0},  // passes above
        {RENDER_SPHERE, {{0, 0, 3}, {0, 0, 1}}, false, 0, {}, {}, 0, 0, 0},   // sphere behind
        {RENDER_PLANE, {{0.5f, 1, -0.5f}, {0, -1, 0}}, true, 1, {0.5f, 0, -0.5f}, {0, 1, 0}, 0.75f, 0.25f, 2},
        {RENDER_PLANE, {{0, -2, 0}, {0, 1, 0}}, true, 2, {0, 0, 0}, {0, 1, 0}, 0.5f, 0.5f, 2},
        {RENDER_PLANE, {{1.5f, 1, 0}, {0, -1, 0}}, false, 0, {}, {}, 0, 0, 0},  // beside the square
        {RENDER_PLANE, {{0, 1, 0}, {1, 0, 0}}, false, 0, {}, {}, 0, 0, 0},      // parallel
        {RENDER_PLANE, {{0, 1, 0}, {0, 1, 0}}, false, 0, {}, {}, 0, 0, 0},      // away from it
        {RENDER_SPHERE, {{0, 0, -3}, {NAN, 0, 1}}, false, 0, {}, {}, 0, 0, 0},  // a damaged direction
        {RENDER_PLANE, {{0, 1, 0}, {NAN, -1, 0}}, false, 0, {}, {}, 0, 0, 0},
    };
    int index = 0;
    for (const Case& c : cases) {
        RenderHit hit;
        std::string where = "case " + std::to_string(index++);
        ASSERT_EQ(render_intersect(c.shape, c.ray, RENDER_RAY_EPSILON, &hit), c.hits) << where;
        if (!c.hits)
            continue;
        EXPECT_NEAR(hit.distance, c.distance, 1e-5) << where;
        EXPECT_NEAR(hit.p.x, c.p.x, 1e-5) << where;
        EXPECT_NEAR(hit.p.y, c.p.y, 1e-5) << where;
        EXPECT_NEAR(hit.p.z, c.p.z, 1e-5) << where;
        EXPECT_NEAR(hit.n.x, c.n.x, 1e-5) << where;
        EXPECT_NEAR(hit.n.y, c.n.y, 1e-5) << where;
        EXPECT_NEAR(hit.n.z, c.n.z, 1e-5) << where;
        if (c.u >= 0) {
            EXPECT_NEAR(hit.u, c.u, 1e-4) << where;
        }
        EXPECT_NEAR(hit.v, c.v, 1e-5) << where;
        EXPECT_NEAR(hit.dpdu, c.dpdu, 1e-4) << where;
    }
}

// One distant light travelling along (1, 0, 1): it reaches the sphere from the front left.
const KvmVec3 TO_LIGHT = {-0.70710678f, 0, -0.70710678f};

RenderOptions one_light(int size)
{
    RenderOptions options;
    options.width = options.height = size;
    options.threads = 2;
    options.lights = {distant({0.70710678f, 0, 0.70710678f}, 0.8f)};
    return options;
}

TEST(RenderImage, MatteSphereUnderOneDistantLight)
{
    const char* shaders[] = {
        "surface m() { Oi = Os; Ci = Cs * diffuse(normalize(N)); }",
        "surface m() { Oi = Os; Ci = 0;\n"
        "  illuminance(P, normalize(N), PI / 2) { Ci += Cs * Cl * (normalize(L) . normalize(N)); } }",
    };
    for (const char* source : shaders) {
        RenderImage image = render(compile("matte_one", source), one_light(33));
        // The centre ray meets the sphere where N faces the eye, (0, 0.5, -0.866): N.L = 0.6124.
        EXPECT_NEAR(sphere_lambert(33, 16, 16, TO_LIGHT), 0.612372f, 1e-4);
        expect_grey(pixel(image, 16, 16), 0.8f * 0.612372f, 2e-3, source);
        // Every pixel on the sphere, lit or beyond the terminator, follows N.L.
        for (int x = 0; x < 33; x++) {
            float lambert = sphere_lambert(33, x, 16, TO_LIGHT);
            if (lambert >= 0)
                expect_grey(pixel(image, x, 16), 0.8f * lambert, 2e-3, "row 16, pixel " + std::to_string(x));
        }
        EXPECT_EQ(sphere_lambert(33, 27, 16, TO_LIGHT), 0.0f);  // on the right, beyond the terminator
        expect_grey(pixel(image, 27, 16), 0, 0, "beyond the terminator");
        // Pixel (1, 16) misses the sphere and sees the +z face at (-0.43, -0.58): cell (-4, -5), dark.
        expect_grey(pixel(image, 1, 16), RENDER_CHECK_DARK, 0, "background");
        EXPECT_EQ(image.fault_count, 0);
    }
}

TEST(RenderImage, PngHoldsTheSrgbOfTheCentrePixel)
{
    RenderImage image = render(
        compile("matte_png", "surface m() { Oi = Os; Ci = Cs * diffuse(normalize(N)); }"), one_light(33));
    std::string path = scratch_dir() + "/matte.png";
    std::string error;
    ASSERT_TRUE(render_write_png(image, path, 2, &error)) << error;
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&png, path.c_str()));
    EXPECT_EQ(png.width, 33u);
    EXPECT_EQ(png.height, 33u);
    png.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(png));
    ASSERT_TRUE(png_image_finish_read(&png, nullptr, bytes.data(), 0, nullptr));
    // 0.8 x 0.6124 = 0.4899 linear is 1.055 x 0.4899^(1/2.4) - 0.055 = 0.7287, 186 of 255.
    size_t centre = 3 * (16 * 33 + 16);
    EXPECT_NEAR(bytes[centre], 186, 1);
    EXPECT_EQ(bytes[3 * (16 * 33 + 1)], 124);  // the dark square, 0.2 linear
    // The temporary file was renamed, nothing else is left in the folder.
    EXPECT_NE(access(path.c_str(), F_OK), -1);
}

TEST(RenderImage, BuiltinsAtTheCentreHit)
{
    // The centre ray of a 33x33 image runs from the eye through the origin. It meets the sphere
    // 2.5 from the eye at (0, 0.5, -0.866), where u = 0.5, v = 0.5 + asin(0.5) / pi = 2/3, and
    // one pixel covers w = 2.5 x 2 tan(22.5 degrees) / 33 = 0.06276: du = w / (2 pi 0.866),
    // dv = w / pi. The plane is met 3.5 from the eye at the origin: du = dv = 3.5 x 0.025104 / 2.
    struct Case {
        RenderShape shape;
        const char* body;
        KvmVec3 expected;
    } cases[] = {
        {RENDER_SPHERE, "Ci = color(xcomp(P), ycomp(P), zcomp(P));", {0, 0.5f, -0.8660254f}},
        {RENDER_SPHERE, "Ci = color(xcomp(N), ycomp(N), zcomp(N));", {0, 0.5f, -0.8660254f}},
        {RENDER_SPHERE, "Ci = color(xcomp(Ng), ycomp(Ng), zcomp(Ng));", {0, 0.5f, -0.8660254f}},
        {RENDER_SPHERE, "Ci = color(xcomp(E), ycomp(E), zcomp(E));", EYE},
        {RENDER_SPHERE, "Ci = color(xcomp(I), ycomp(I), zcomp(I));", {0, -1.25f, 2.1650635f}},
        {RENDER_SPHERE, "Ci = color(s, t, 0);", {0.5f, 0.6666667f, 0}},
        {RENDER_SPHERE, "Ci = color(u, v, 0);", {0.5f, 0.6666667f, 0}},
        {RENDER_SPHERE, "Ci = color(du, dv, 0);", {0.0115337f, 0.0199770f, 0}},
        {RENDER_SPHERE, "Ci = Cs + Os;", {2, 2, 2}},
        {RENDER_PLANE, "Ci = color(xcomp(P + N), ycomp(P + N), zcomp(P + N));", {0, 1, 0}},
        {RENDER_PLANE, "Ci = color(s, t, 0);", {0.5f, 0.5f, 0}},
        {RENDER_PLANE, "Ci = color(du, dv, 0);", {0.0439320f, 0.0439320f, 0}},
    };
    for (const Case& c : cases) {
        RenderOptions options = one_light(33);
        options.shape = c.shape;
        std::string source = std::string("surface b() { Oi = 1; ") + c.body + " }";
        KvmVec3 got = pixel(render(compile("builtins", source), options), 16, 16);
        EXPECT_NEAR(got.x, c.expected.x, 2e-5) << source;
        EXPECT_NEAR(got.y, c.expected.y, 2e-5) << source;
        EXPECT_NEAR(got.z, c.expected.z, 2e-5) << source;
    }
}

TEST(RenderImage, OpacityShowsTheCheckerboard)
{
    RenderOptions options = one_light(33);
    RenderImage image = render(compile("half", "surface h() { Ci = 0.25; Oi = 0.5; }"), options);
    // The centre ray looks along (0, -0.5, 0.866): the +z face at (0, -0.577), cell (0, -5), dark.
    expect_grey(pixel(image, 16, 16), 0.25f + 0.5f * RENDER_CHECK_DARK, 1e-6, "centre");
    // Oi starts as Os, so a shader that sets Ci alone is opaque.
    RenderImage opaque = render(compile("opaque", "surface o() { Ci = 0.3; }"), options);
    expect_grey(pixel(opaque, 16, 16), 0.3f, 1e-6, "Ci alone");
}

TEST(RenderImage, TraceFollowsRaysIntoTheScene)
{
    RenderOptions options = one_light(33);
    // A mirror: at the centre the reflection goes straight back, (0, 0.5, -0.866), to the -z face
    // at (0, 0.577): cell (0, 4), light.
    RenderImage mirror = render(
        compile("mirror", "surface m() { Oi = 1; Ci = trace(P, reflect(normalize(I), normalize(N))); }"),
        options);
    expect_grey(pixel(mirror, 16, 16), RENDER_CHECK_LIGHT, 1e-6, "mirror");
    // Tracing inwards meets the sphere's far side again and again, at the camera's hit P0 =
    // (0, 0.5, -0.866) and its antipode: the camera hit and four traced hits add 0.1 each, and
    // the ray at depth 5, leaving P0 along -N = (0, -0.5, 0.866), sees only the checkerboard:
    // the +z face at (0, -0.577), cell (0, -5), dark.
    RenderImage inward =
        render(compile("inward", "surface w() { Oi = 1; Ci = 0.1 + trace(P, -normalize(N)); }"), options);
    expect_grey(pixel(inward, 16, 16), 0.5f + RENDER_CHECK_DARK, 1e-5, "depth");
}

TEST(RenderImage, IsoFieldSurfaceAndNormals)
{
    // The unit sphere as an exact distance and as a field that is not one: the march finds the
    // same surface, and the gradient's normal gives the same Lambert shading as the sphere.
    const char* shaders[] = {
        "iso_function ball() { return sqrt(P . P) - 1; }",
        "iso_function ball() { return 3 * (P . P - 1); }",
    };
    for (const char* source : shaders) {
        RenderImage image = render(compile("ball", source), one_light(33));
        for (int x = 0; x < 33; x++) {
            float lambert = sphere_lambert(33, x, 16, TO_LIGHT);
            // The silhouette's own pixels are left out: one sample cannot tell how near the edge it is.
            if (lambert >= 0 && std::fabs(x - 16) < 12)
                expect_grey(pixel(image, x, 16), 0.8f * lambert, 1e-2, source + std::to_string(x));
        }
        expect_grey(pixel(image, 1, 16), RENDER_CHECK_DARK, 0, "background");
    }
}

TEST(RenderImage, TorusSilhouette)
{
    RenderOptions options;
    options.width = options.height = 64;
    options.lights = {ambient(0.7f)};  // the ring comes out flat 0.7, distinct from both greys
    RenderImage image = render(compile_example("torus"), options);
    // World points on the ring's centre line project (camera above) to: (1, 0, 0) at screen x 0.690,
    // pixel 54; (-1, 0, 0) to pixel 9; the near (0, 0, -1) to row 46; the far (0, 0, 1) to row 23.
    struct Spot {
        int x, y;
        bool ring;
    } spots[] = {
        {54, 32, true},  {9, 32, true},   {32, 46, true},
        {32, 23, true},  {32, 32, false},  // the hole: the centre ray passes 0.25 from the tube
        {63, 32, false},                   // outside: the ring reaches screen x 0.862 only
        {32, 2, false},  {32, 61, false},
    };
    for (const Spot& s : spots) {
        KvmVec3 c = pixel(image, s.x, s.y);
        std::string where = std::to_string(s.x) + "," + std::to_string(s.y);
        if (s.ring)
            expect_grey(c, 0.7f, 1e-6, where);
        else
            EXPECT_TRUE(c.x == RENDER_CHECK_LIGHT || c.x == RENDER_CHECK_DARK) << where << ": " << c.x;
    }
}

TEST(RenderImage, FaultingPixelsAreMagentaAndCounted)
{
    // The index s * 4 leaves the array where s >= 0.5: from the centre of the sphere's face rightwards.
    KvmProgram program = compile("faulty", "surface f() { float a[2] = {0.3, 0.3}; Oi = 1; Ci = a[s * 4]; }");
    RenderImage image = render(program, one_light(33));
    EXPECT_GT(image.fault_count, 0);
    EXPECT_FALSE(image.first_fault.empty());
    KvmVec3 right = pixel(image, 20, 16), left = pixel(image, 12, 16);
    EXPECT_EQ(right.x, 1);
    EXPECT_EQ(right.y, 0);
    EXPECT_EQ(right.z, 1);
    expect_grey(left, 0.3f, 1e-6, "left half");
    long long magenta = 0;
    for (int y = 0; y < 33; y++)
        for (int x = 0; x < 33; x++)
            magenta += image.faulted[y * 33 + x];
    EXPECT_EQ(magenta, image.fault_count);
}

TEST(RenderImage, ParameterOverrides)
{
    KvmProgram program = compile_example("matte");
    RenderOptions options = one_light(33);
    options.params = {{"Kd", "0.5"}};
    RenderImage image = render(program, options);
    expect_grey(pixel(image, 16, 16), 0.5f * 0.8f * 0.612372f, 2e-3, "Kd = 0.5");

    // A parameter named like a built-in is the parameter.
    options.params = {{"s", "0.6"}};
    RenderImage shadowing = render(compile("shadow", "surface p(float s = 0.2) { Ci = s; }"), options);
    expect_grey(pixel(shadowing, 16, 16), 0.6f, 1e-6, "parameter s");

    struct Bad {
        RenderParam param;
        const char* message;
    } bad[] = {
        {{"Kx", "1"}, "no parameter Kx"},
        {{"N", "1"}, "no parameter N"},  // a built-in is not a parameter
        {{"Kd", "soft"}, ""},
    };
    for (const Bad& b : bad) {
        options.params = {b.param};
        RenderImage none;
        std::string error;
        EXPECT_FALSE(render_image(program, options, &none, &error, nullptr)) << b.param.name;
        EXPECT_NE(error.find(b.message), std::string::npos) << error;
        EXPECT_FALSE(error.empty());
    }
}

TEST(RenderImage, ThreadsDoNotChangeTheImage)
{
    KvmProgram program = compile_example("wood");
    RenderOptions options;
    options.width = options.height = 40;
    options.threads = 1;
    RenderImage one = render(program, options);
    options.threads = 4;
    RenderImage four = render(program, options);
    EXPECT_EQ(one.rgb, four.rgb);
}

// Calls of a thread that ran tasks of render_parallel: it stays 0 in a new thread.
thread_local int tasks_of_this_thread = 0;

// Four tasks that each wait for all four to have started, so they run on four threads at once;
// how many tasks each thread had run before.
static std::multiset<int> four_at_once()
{
    std::mutex lock;
    std::condition_variable all_in;
    int in = 0;
    std::multiset<int> before;
    render_parallel(4, 4, [&](int) {
        std::unique_lock<std::mutex> hold(lock);
        before.insert(tasks_of_this_thread++);
        if (++in == 4)
            all_in.notify_all();
        all_in.wait(hold, [&] { return in == 4; });
    });
    return before;
}

TEST(RenderParallel, KeepsItsThreadsAndRunsEveryTaskOnceWhateverTheCallers)
{
    // A second call finds the first call's threads waiting and starts none; the caller only
    // waits.
    four_at_once();
    std::multiset<int> again = four_at_once();
    EXPECT_EQ(again.size(), 4u);
    EXPECT_EQ(again.count(0), 0u) << "a new thread ran a task of the second call";
    EXPECT_EQ(tasks_of_this_thread, 0);

    // Callers at once, one of them calling from inside its own tasks: every task once.
    std::vector<std::atomic<int>> runs(3 * 200 + 50 * 20);
    std::vector<std::thread> callers;
    for (int c = 0; c < 3; c++)
        callers.emplace_back([&runs, c] {
            for (int round = 0; round < 20; round++)
                render_parallel(10, 3, [&runs, c, round](int i) {
                    runs[c * 200 + round * 10 + i]++;
                    if (c == 0 && i == 0)
                        render_parallel(50, 2, [&runs, round](int j) { runs[600 + round * 50 + j]++; });
                });
        });
    for (std::thread& t : callers)
        t.join();
    for (size_t i = 0; i < runs.size(); i++)
        EXPECT_EQ(runs[i].load(), 1) << "task " << i;
}

TEST(RenderPixels, SrgbTableEqualsTheFormulaAtEveryThreshold)
{
    // Code k starts where the encoding reaches (k - 0.5) / 255: the inverse of the encoding, in
    // double. The 16 floats on each side of it must encode as the formula does, and the formula
    // must change among them, so that the window holds the float threshold.
    for (int k = 1; k < 256; k++) {
        double e = (k - 0.5) / 255;
        double x = e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
        float below = static_cast<float>(x), above = below;
        for (int i = 0; i < 16; i++) {
            below = std::nextafter(below, 0.0f);
            above = std::nextafter(above, 2.0f);
        }
        EXPECT_EQ(render_srgb8_formula(below), k - 1) << k;
        EXPECT_EQ(render_srgb8_formula(above), k) << k;
        for (float f = below; f <= above; f = std::nextafter(f, 2.0f))
            ASSERT_EQ(render_srgb8(f), render_srgb8_formula(f)) << f;
    }
    // Every float of [0, 1], on four threads, and what lies outside it.
    const uint32_t one = 0x3F800000u, threads = 4;
    std::vector<uint32_t> first_wrong(threads, one + 1);
    std::vector<std::thread> workers;
    for (uint32_t t = 0; t < threads; t++)
        workers.emplace_back([&, t] {
            for (uint32_t bits = t; bits <= one; bits += threads) {
                float f;
                std::memcpy(&f, &bits, sizeof f);
                if (render_srgb8(f) != render_srgb8_formula(f)) {
                    first_wrong[t] = bits;
                    return;
                }
            }
        });
    for (std::thread& w : workers)
        w.join();
    for (uint32_t wrong : first_wrong)
        EXPECT_EQ(wrong, one + 1) << "the table differs at the float with bits " << wrong;
    const float outside[] = {-0.0f,     -1e-30f, -2,    NAN,    -INFINITY,       INFINITY,
                             1,         1.5f,    3e38f, 1e-45f, 1.17549435e-38f, std::nextafter(1.0f, 0.0f),
                             0.0031308f};
    for (float f : outside)
        EXPECT_EQ(render_srgb8(f), render_srgb8_formula(f)) << f;
}

// A PNG file's pixels as 8-bit RGB, read back with libpng.
std::vector<uint8_t> decode_png(const std::vector<uint8_t>& file, unsigned* width, unsigned* height)
{
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, file.data(), file.size()))
        return {};
    png.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, bytes.data(), 0, nullptr))
        return {};
    *width = png.width;
    *height = png.height;
    return bytes;
}

TEST(RenderPng, BandsDecodeToEveryPixelsSrgbWhateverTheThreads)
{
    // One band, several bands of one row or of many, a last band of a single row: smooth runs
    // for the filters that predict, a scatter of values (NaN and out of range among them) for
    // those that do not.
    struct Size {
        int width, height;
    } sizes[] = {{1, 1}, {7, 3}, {600, 70}, {5000, 9}, {3, 20000}, {2000, 17}};
    for (const Size& size : sizes) {
        RenderImage image;
        image.width = size.width;
        image.height = size.height;
        image.rgb.resize(3 * static_cast<size_t>(size.width) * size.height);
        uint32_t h = 12345;
        for (size_t i = 0; i < image.rgb.size(); i++) {
            h = h * 1664525u + 1013904223u;
            size_t x = (i / 3) % size.width;
            if ((i / 3 / size.width) % 3 == 0)
                image.rgb[i] = (h >> 8) * (1.4f / 16777216) - 0.2f;
            else
                image.rgb[i] = 0.5f + 0.5f * std::sin(0.01f * x + i % 3);
        }
        image.rgb[0] = NAN;
        std::string where = std::to_string(size.width) + "x" + std::to_string(size.height);
        std::vector<uint8_t> one, eight;
        std::string error;
        ASSERT_TRUE(render_encode_png(image, 1, &one, &error)) << error;
        ASSERT_TRUE(render_encode_png(image, 8, &eight, &error)) << error;
        EXPECT_EQ(one, eight) << where;
        unsigned width = 0, height = 0;
        std::vector<uint8_t> pixels = decode_png(one, &width, &height);
        ASSERT_EQ(pixels.size(), image.rgb.size()) << where;
        EXPECT_EQ(width, static_cast<unsigned>(size.width));
        EXPECT_EQ(height, static_cast<unsigned>(size.height));
        for (size_t i = 0; i < pixels.size(); i++)
            ASSERT_EQ(pixels[i], render_srgb8_formula(image.rgb[i])) << where << " byte " << i;
    }
}

TEST(RenderPng, EncodedDuringTheRenderAsAfterIt)
{
    // The bands encoded on the render's threads as their rows come give the bytes of encoding
    // the finished image, and decode to every pixel's sRGB code: one band; bands of one row
    // whose deflate window reaches two bands back; bands of many rows and a short last one.
    KvmProgram program = compile_example("wood");
    struct Size {
        int width, height;
    } sizes[] = {{1, 1}, {5500, 5}, {600, 70}, {37, 900}};
    for (const Size& size : sizes) {
        RenderOptions options;
        options.width = size.width;
        options.height = size.height;
        std::string where = std::to_string(size.width) + "x" + std::to_string(size.height);
        std::vector<uint8_t> after;
        for (int threads : {1, 3, 8}) {
            options.threads = threads;
            RenderImage image;
            std::vector<uint8_t> during;
            std::string error;
            ASSERT_TRUE(render_image(program, options, &image, &error, nullptr, &during)) << error;
            if (after.empty()) {
                ASSERT_TRUE(render_encode_png(image, 1, &after, &error)) << error;
                unsigned width = 0, height = 0;
                std::vector<uint8_t> pixels = decode_png(after, &width, &height);
                ASSERT_EQ(pixels.size(), image.rgb.size()) << where;
                for (size_t i = 0; i < pixels.size(); i++)
                    ASSERT_EQ(pixels[i], render_srgb8_formula(image.rgb[i])) << where << " byte " << i;
            }
            EXPECT_EQ(during, after) << where << " on " << threads << " threads";
        }
    }
}

TEST(RenderImage, AReusedImageKeepsNothingOfTheLastRender)
{
    // The image's buffers are not cleared before a render: every pixel must be written again.
    // After a shader that faults everywhere, one that gives 0.25 on the whole plane in view.
    RenderOptions options = one_light(9);
    options.shape = RENDER_PLANE;
    options.view.elevation = 89;
    options.view.distance = 1;
    options.threads = 3;
    RenderImage image;
    std::string error;
    std::vector<uint8_t> png;
    KvmProgram faulting =
        compile("everywhere", "surface f() { float a[2] = {1, 1}; float i = 5; Ci = a[i]; }");
    ASSERT_TRUE(render_image(faulting, options, &image, &error, nullptr, &png)) << error;
    EXPECT_EQ(image.fault_count, 81);
    KvmProgram quarter = compile("quarter", "surface q() { Oi = 1; Ci = 0.25; }");
    ASSERT_TRUE(render_image(quarter, options, &image, &error, nullptr, &png)) << error;
    EXPECT_EQ(image.fault_count, 0);
    EXPECT_TRUE(image.first_fault.empty());
    for (int y = 0; y < 9; y++)
        for (int x = 0; x < 9; x++) {
            std::string where = "pixel " + std::to_string(x) + "," + std::to_string(y);
            EXPECT_EQ(image.faulted[y * 9 + x], 0) << where;
            expect_grey(pixel(image, x, y), 0.25f, 0, where);
        }
    unsigned width = 0, height = 0;
    std::vector<uint8_t> pixels = decode_png(png, &width, &height);
    // 0.25 linear is 1.055 x 0.25^(1/2.4) - 0.055 = 0.5371 encoded, 136.96 of 255.
    EXPECT_EQ(pixels, std::vector<uint8_t>(3 * 81, 137));
}

TEST(RenderImage, ACancelledRenderThatEncodesEnds)
{
    // Threads that ran out of rows wait for the bands of the rows still being rendered; a
    // cancel in the middle must still end the render.
    KvmProgram program = compile_example("wood");
    std::atomic<bool> cancel(false);
    std::atomic<int> rows(0);
    RenderOptions options;
    options.width = options.height = 200;
    options.threads = 4;
    options.cancel = &cancel;
    std::thread canceller([&] {
        while (rows.load() < 20)
            std::this_thread::yield();
        cancel = true;
    });
    RenderImage image;
    std::vector<uint8_t> png;
    std::string error;
    EXPECT_FALSE(render_image(program, options, &image, &error, &rows, &png));
    canceller.join();
    EXPECT_EQ(error, "the render was cancelled");
}

TEST(RenderImage, SamplesAverageTheCoveredFraction)
{
    // Raster x and y of P are the sample's place in the image, so a shader that is 1 before an
    // edge covers a known part of pixel (16, 16): with N x N strata, exactly the strata before
    // the edge, wherever the jitter puts the sample inside each.
    KvmProgram program = compile("edge",
                                 "surface e(float edge = 16.25; float axis = 0) {\n"
                                 "  point r = transform(\"raster\", P); float c = xcomp(r);\n"
                                 "  if (axis == 1) c = ycomp(r);\n"
                                 "  Oi = 1; if (c < edge) Ci = 1; else Ci = 0; }");
    struct Case {
        int aa;
        const char* axis;
        const char* edge;
        float covered;
    } cases[] = {
        {1, "0", "16.25", 0},
        {1, "0", "16.75", 1},
        {4, "0", "16.25", 0.25f},
        {4, "0", "16.5", 0.5f},
        {4, "1", "16.75", 0.75f},
        {10, "0", "16.3", 0.3f},
        {16, "1", "16.0625", 1.0f / 16},
        {3, "0", "17", 1},
    };
    for (const Case& c : cases) {
        RenderOptions options = one_light(33);
        options.shape = RENDER_PLANE;
        options.aa = c.aa;
        options.params = {{"edge", c.edge}, {"axis", c.axis}};
        RenderImage image = render(program, options);
        std::string where = "aa " + std::to_string(c.aa) + " edge " + c.edge + " axis " + c.axis;
        expect_grey(pixel(image, 16, 16), c.covered, 1e-6f, where);
        expect_grey(pixel(image, 13, 13), 1, 0, where);  // wholly before the edge
        expect_grey(pixel(image, 19, 19), 0, 0, where);  // wholly past it
    }
}

TEST(RenderImage, SamplesDoNotDependOnTheThreads)
{
    KvmProgram program = compile_example("wood");
    RenderOptions options;
    options.width = options.height = 24;
    options.aa = 3;
    options.threads = 1;
    RenderImage one = render(program, options);
    options.threads = 8;
    RenderImage eight = render(program, options);
    EXPECT_EQ(one.rgb, eight.rgb);
    // And the jitter is there: not the centre's colour at every pixel.
    options.aa = 1;
    EXPECT_NE(render(program, options).rgb, one.rgb);
}

TEST(RenderImage, SampleSpacingGivesDuDvAndAFaultedSampleMagenta)
{
    // The plane's centre pixel: 3.5 x 0.025104 / 2 = 0.043932 for the whole pixel; a sample of
    // 2 x 2 covers half its width (the hits' distances differ by a little across the pixel).
    RenderOptions options = one_light(33);
    options.shape = RENDER_PLANE;
    options.aa = 2;
    KvmVec3 d =
        pixel(render(compile("dudv", "surface b() { Oi = 1; Ci = color(du, dv, 0); }"), options), 16, 16);
    EXPECT_NEAR(d.x, 0.043932f / 2, 3e-4);
    EXPECT_NEAR(d.y, 0.043932f / 2, 3e-4);

    // The samples before raster x 16.25 fault: at 4 x 4 a quarter of pixel 16, at the centre
    // alone none of it.
    KvmProgram program = compile("edgefault",
                                 "surface f() { float a[2] = {0.3, 0.3}; float i = 0;\n"
                                 "  if (xcomp(transform(\"raster\", P)) < 16.25) i = 5;\n"
                                 "  Oi = 1; Ci = a[i]; }");
    options.aa = 4;
    RenderImage image = render(program, options);
    KvmVec3 m = pixel(image, 16, 16);
    EXPECT_TRUE(m.x == 1 && m.y == 0 && m.z == 1) << m.x << " " << m.y << " " << m.z;
    EXPECT_EQ(image.faulted[16 * 33 + 16], 1);
    expect_grey(pixel(image, 17, 16), 0.3f, 1e-6f, "past the edge");
    options.aa = 1;
    expect_grey(pixel(render(program, options), 16, 16), 0.3f, 1e-6f, "the centre alone");
}

TEST(RenderImage, BuiltinStartingValues)
{
    RenderOptions options = one_light(33);
    options.builtins = {{"Cs", "0.8,0.2,0.1"}};
    KvmVec3 c = pixel(render(compile("cs", "surface c() { Oi = 1; Ci = Cs; }"), options), 16, 16);
    EXPECT_FLOAT_EQ(c.x, 0.8f);
    EXPECT_FLOAT_EQ(c.y, 0.2f);
    EXPECT_FLOAT_EQ(c.z, 0.1f);
    // Set before the defaults run, so a default made from Cs sees it.
    options.builtins = {{"Cs", "0.25,0.5,1"}};
    c = pixel(render(compile("csdefault", "surface d(color k = Cs) { Oi = 1; Ci = k; }"), options), 16, 16);
    EXPECT_FLOAT_EQ(c.x, 0.25f);
    EXPECT_FLOAT_EQ(c.y, 0.5f);
    EXPECT_FLOAT_EQ(c.z, 1);
    // Os 0.5 over the centre's dark square: 0.5 + (1 - 0.5) 0.2.
    options.builtins = {{"Os", "0.5"}};
    expect_grey(pixel(render(compile("os", "surface o() { Oi = Os; Ci = Os; }"), options), 16, 16),
                0.5f + 0.5f * RENDER_CHECK_DARK, 1e-6f, "Os");
    // time from --set, and the time option over it.
    KvmProgram timed = compile("time", "surface t() { Oi = 1; Ci = time; }");
    options.builtins = {{"time", "0.3"}};
    expect_grey(pixel(render(timed, options), 16, 16), 0.3f, 0, "--set time");
    options.has_time = true;
    options.time = 0.6f;
    expect_grey(pixel(render(timed, options), 16, 16), 0.6f, 0, "--time over --set");

    struct Bad {
        RenderParam setting;
        const char* message;
    } bad[] = {
        {{"P", "0"}, "--set P: the renderer sets P, N, Ng, I, E, s, t, u, v, du and dv at every hit"},
        {{"N", "0"}, "--set N: the renderer sets"},
        {{"Ng", "0"}, "--set Ng: the renderer sets"},
        {{"I", "0"}, "--set I: the renderer sets"},
        {{"E", "0"}, "--set E: the renderer sets"},
        {{"s", "0"}, "--set s: the renderer sets"},
        {{"t", "0"}, "--set t: the renderer sets"},
        {{"u", "0"}, "--set u: the renderer sets"},
        {{"v", "0"}, "--set v: the renderer sets"},
        {{"du", "0"}, "--set du: the renderer sets"},
        {{"dv", "0"}, "--set dv: the renderer sets"},
        {{"Kd", "1"}, "--set Kd: not a built-in variable"},
        {{"Cs", "soft"}, "--set Cs: \"soft\" is not a number"},
    };
    for (const Bad& b : bad) {
        options.builtins = {b.setting};
        RenderImage none;
        std::string error;
        EXPECT_FALSE(render_image(timed, options, &none, &error, nullptr)) << b.setting.name;
        EXPECT_EQ(error.rfind(b.message, 0), 0u) << error;
    }
}

TEST(RenderImage, UpZTurnsObjectAndShaderSpace)
{
    // Down the middle column: world P from the camera, in object and shader space (x, y, z) for
    // y up and (x, -z, y) for z up, so that with z up zcomp grows towards the top of the sphere.
    KvmProgram program =
        compile("upz",
                "surface z() { Oi = 1; point q = transform(\"shader\", P);\n"
                "  point o = transform(\"object\", P);\n"
                "  Ci = color(xcomp(q), ycomp(q), zcomp(q)) + 10 * color(xcomp(o) - xcomp(q),\n"
                "  ycomp(o) - ycomp(q), zcomp(o) - zcomp(q)); }");
    for (RenderUp up : {RENDER_UP_Y, RENDER_UP_Z}) {
        RenderOptions options = one_light(33);
        options.up = up;
        RenderImage image = render(program, options);
        float previous = 2;
        for (int y = 6; y <= 26; y += 2) {
            KvmVec3 p;
            ASSERT_TRUE(sphere_hit(33, 16, y, &p)) << y;
            KvmVec3 want = up == RENDER_UP_Y ? p : KvmVec3{p.x, -p.z, p.y};
            KvmVec3 got = pixel(image, 16, y);
            std::string where =
                std::string(up == RENDER_UP_Y ? "up y" : "up z") + ", row " + std::to_string(y);
            EXPECT_NEAR(got.x, want.x, 2e-5) << where;
            EXPECT_NEAR(got.y, want.y, 2e-5) << where;
            EXPECT_NEAR(got.z, want.z, 2e-5) << where;
            if (up == RENDER_UP_Z) {
                EXPECT_LT(got.z, previous) << where;  // the top bright, darker downwards
                previous = got.z;
            }
        }
    }
}

TEST(RenderImage, OrbitDistanceAndFieldOfView)
{
    // The camera on each side looks at the sphere's point nearest it: with 33 pixels the centre
    // ray passes through the origin and meets the sphere at the unit vector towards the eye.
    KvmProgram program = compile("sides",
                                 "surface x() { Oi = 1; point q = transform(\"shader\", P);\n"
                                 "  Ci = color(xcomp(q), ycomp(q), zcomp(q)); }");
    struct Case {
        float azimuth, elevation;
        KvmVec3 nearest;
    } cases[] = {
        {90, 0, {1, 0, 0}},
        {-90, 0, {-1, 0, 0}},
        {180, 0, {0, 0, 1}},
        {0, 0, {0, 0, -1}},
        {0, 60, {0, 0.8660254f, -0.5f}},
        {270, -45, {-0.70710678f, -0.70710678f, 0}},
    };
    for (const Case& c : cases) {
        RenderOptions options = one_light(33);
        options.view.azimuth = c.azimuth;
        options.view.elevation = c.elevation;
        KvmVec3 got = pixel(render(program, options), 16, 16);
        std::string where = std::to_string(c.azimuth) + "," + std::to_string(c.elevation);
        EXPECT_NEAR(got.x, c.nearest.x, 2e-5) << where;
        EXPECT_NEAR(got.y, c.nearest.y, 2e-5) << where;
        EXPECT_NEAR(got.z, c.nearest.z, 2e-5) << where;
    }
    // From distance 2 the sphere's edge is asin(1/2) = 30 degrees off the axis; with a field
    // of 90 degrees that is tan 30 = 0.57735 of the half width: 29.16 pixels from the centre
    // 50.5 of a 101-pixel row. Pixel 79 (centre 79.5) is inside, 80 outside; 21 in, 20 out.
    RenderOptions options = one_light(101);
    options.view = {0, 0, 2, 90};
    options.background = {RENDER_BACKGROUND_COLOR, {0, 0, 0}};
    RenderImage image = render(compile("flat", "surface f() { Oi = 1; Ci = 1; }"), options);
    const int inside[] = {21, 50, 79}, outside[] = {20, 80};
    for (int x : inside)
        expect_grey(pixel(image, x, 50), 1, 0, "inside " + std::to_string(x));
    for (int x : outside)
        expect_grey(pixel(image, x, 50), 0, 0, "outside " + std::to_string(x));

    RenderImage none;
    std::string error;
    const RenderView bad[] = {
        {0, 90, 3.5f, 45}, {0, -91, 3.5f, 45}, {0, 0, 0, 45}, {0, 0, 3.5f, 180}, {0, 0, 3.5f, 0}};
    for (const RenderView& view : bad) {
        options.view = view;
        EXPECT_FALSE(render_image(program, options, &none, &error, nullptr)) << view.elevation;
    }
}

TEST(RenderImage, BackgroundsAndWhatTraceSees)
{
    // Pixel (1, 16) misses the sphere; from the centre hit a ray straight up leaves it (the +y
    // face's middle square of the checkerboard: light), and a zero direction goes nowhere.
    KvmVec3 d = camera_direction(33, 1, 16);
    float h = (d.y + 1) / 2;
    KvmVec3 ramp = {0.1f + 0.4f * h, 0.1f + 0.5f * h, 0.1f + 0.7f * h};
    struct Case {
        RenderBackground background;
        KvmVec3 missed, up, nowhere;
    } cases[] = {
        {{RENDER_BACKGROUND_CHECKER, {0, 0, 0}}, {0.2f, 0.2f, 0.2f}, {0.5f, 0.5f, 0.5f}, {0.2f, 0.2f, 0.2f}},
        {{RENDER_BACKGROUND_COLOR, {0, 0, 0}}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {{RENDER_BACKGROUND_COLOR, {0.25f, 0.5f, 0.75f}},
         {0.25f, 0.5f, 0.75f},
         {0.25f, 0.5f, 0.75f},
         {0.25f, 0.5f, 0.75f}},
        {{RENDER_BACKGROUND_GRADIENT, {0, 0, 0}}, ramp, {0.5f, 0.6f, 0.8f}, {0.3f, 0.35f, 0.45f}},
    };
    KvmProgram up = compile("traceup", "surface u() { Oi = 1; Ci = trace(P, vector(0, 1, 0)); }");
    KvmProgram nowhere = compile("tracezero", "surface z() { Oi = 1; Ci = trace(P, vector(0, 0, 0)); }");
    for (const Case& c : cases) {
        RenderOptions options = one_light(33);
        options.background = c.background;
        RenderImage upward = render(up, options), zero = render(nowhere, options);
        struct Check {
            KvmVec3 got, want;
            const char* what;
        } checks[] = {{pixel(upward, 1, 16), c.missed, "missed"},
                      {pixel(upward, 16, 16), c.up, "traced up"},
                      {pixel(zero, 16, 16), c.nowhere, "zero direction"}};
        for (const Check& k : checks) {
            EXPECT_NEAR(k.got.x, k.want.x, 1e-6) << k.what << " " << c.background.kind;
            EXPECT_NEAR(k.got.y, k.want.y, 1e-6) << k.what << " " << c.background.kind;
            EXPECT_NEAR(k.got.z, k.want.z, 1e-6) << k.what << " " << c.background.kind;
        }
    }
}

TEST(RenderImage, LightRigFromJson)
{
    // The one distant light of one_light(), from a rig file's text: the same matte formula.
    RenderOptions options = one_light(33);
    std::string error;
    ASSERT_TRUE(
        kvm_parse_lights(R"({"lights": [{"kind": "distant", "direction": [1, 0, 1], "intensity": 0.8}]})",
                         &options.lights, &error))
        << error;
    RenderImage image =
        render(compile("matte_rig", "surface m() { Oi = Os; Ci = Cs * diffuse(normalize(N)); }"), options);
    expect_grey(pixel(image, 16, 16), 0.8f * 0.612372f, 2e-3, "centre");
}

// Runs kvorender with `args`; its status.
int run_kvorender(const std::string& args)
{
    std::string command = KVORENDER " " + args + " 2>" + scratch_dir() + "/kvorender.err";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The red byte of the centre pixel of a PNG file; -1 when it cannot be read.
int centre_byte(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unsigned width = 0, height = 0;
    std::vector<uint8_t> pixels = decode_png(file, &width, &height);
    if (pixels.empty())
        return -1;
    return pixels[3 * ((height / 2) * width + width / 2)];
}

TEST(RenderCommand, FramesAndTimesGiveKnownGreys)
{
    // Ci = time, through sRGB: 0 is 0, 0.25 is 137 (1.055 x 0.25^(1/2.4) - 0.055 = 0.5371),
    // 0.5 is 188, 0.9 is 243, 1 is 255.
    std::string object = compile_file("timegrey", "surface g() { Oi = 1; Ci = time; }");
    std::string dir = scratch_dir() + "/frames";
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
    std::string common = object + " --size 3x3 ";
    ASSERT_EQ(run_kvorender(common + "--frames 3 --time 0:1 -o " + dir + "/f%02d.png"), 0);
    EXPECT_EQ(centre_byte(dir + "/f00.png"), 0);
    EXPECT_EQ(centre_byte(dir + "/f01.png"), 188);
    EXPECT_EQ(centre_byte(dir + "/f02.png"), 255);
    EXPECT_NE(access((dir + "/f03.png").c_str(), F_OK), 0);
    // One frame is at the first time; %% is a percent sign; the name is ours, never printf's.
    ASSERT_EQ(run_kvorender(common + "--frames 1 --time 0.25:1 -o '" + dir + "/a%%%d%%s.png'"), 0);
    EXPECT_EQ(centre_byte(dir + "/a%0%s.png"), 137);
    ASSERT_EQ(run_kvorender(common + "--set time=0.9 -o " + dir + "/set.png"), 0);
    EXPECT_EQ(centre_byte(dir + "/set.png"), 243);
    ASSERT_EQ(run_kvorender(common + "--set time=0.9 --time 0.25 -o " + dir + "/both.png"), 0);
    EXPECT_EQ(centre_byte(dir + "/both.png"), 137);
}

TEST(RenderFrames, NamesFromAPattern)
{
    struct Case {
        const char* pattern;
        int frame;
        const char* name;
    } cases[] = {
        {"f%d.png", 7, "f7.png"},         {"f%04d.png", 12, "f0012.png"}, {"x%02d", 123, "x123"},
        {"%%%d%%s.png", 3, "%3%s.png"},   {"%09d", 0, "000000000"},       {"%d", 100000, "100000"},
        {"a/b%d/c.png", 5, "a/b5/c.png"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_TRUE(render_frame_pattern(c.pattern, &error)) << c.pattern << ": " << error;
        EXPECT_EQ(render_frame_name(c.pattern, c.frame), c.name) << c.pattern;
    }
    const char* bad[] = {"f.png", "%d%d", "%s%d", "%ld", "%010d", "%0d", "%5d", "%1d", "%d%", "%-3d", "%%d"};
    for (const char* pattern : bad) {
        std::string error;
        EXPECT_FALSE(render_frame_pattern(pattern, &error)) << pattern;
        EXPECT_EQ(error.rfind("-o needs", 0), 0u) << error;
    }
}

TEST(RenderOptions, SceneArgumentsReadBackToTheSameSettings)
{
    // The reproducing command's options, read again by the scene parser, give back every
    // setting that changes a pixel; numbers that are no short decimals keep every bit.
    std::string rig = scratch_dir() + "/rig.json";
    std::ofstream(rig) << R"({"lights": [{"kind": "ambient", "intensity": 0.3}]})";
    RenderOptions set;
    set.width = 40;
    set.height = 30;
    set.shape = RENDER_PLANE;
    set.aa = 3;
    set.view = {-37.5f, 12.25f, 2.0f / 3, 50.1f};
    set.up = RENDER_UP_Z;
    set.background = {RENDER_BACKGROUND_COLOR, {0.1f, 0.2f, 1.0f / 3}};
    set.has_time = true;
    set.time = 0.7f;
    set.pixel_steps = 12345;
    set.params = {{"Kd", "0.5"}};
    std::string error;
    ASSERT_TRUE(render_scene_option("--lights", rig, &set, &error)) << error;
    RenderOptions back;
    for (const std::string& arg : render_scene_arguments(set)) {
        size_t eq = arg.find('=');
        std::string name = arg.substr(0, eq), value = arg.substr(eq + 1);
        if (name == "--set" || name == "--steps")
            continue;
        ASSERT_TRUE(render_scene_option(name, value, &back, &error)) << arg << ": " << error;
    }
    EXPECT_EQ(back.width, 40);
    EXPECT_EQ(back.height, 30);
    EXPECT_EQ(back.shape, RENDER_PLANE);
    EXPECT_EQ(back.aa, 3);
    EXPECT_EQ(back.view.azimuth, set.view.azimuth);
    EXPECT_EQ(back.view.elevation, set.view.elevation);
    EXPECT_EQ(back.view.distance, set.view.distance);
    EXPECT_EQ(back.view.fov, set.view.fov);
    EXPECT_EQ(back.up, RENDER_UP_Z);
    EXPECT_EQ(back.background.kind, RENDER_BACKGROUND_COLOR);
    EXPECT_EQ(back.background.color.z, set.background.color.z);
    EXPECT_TRUE(back.has_time);
    EXPECT_EQ(back.time, 0.7f);
    EXPECT_EQ(back.pixel_steps, 12345);
    ASSERT_EQ(back.params.size(), 1u);
    EXPECT_EQ(back.params[0].value, "0.5");
    ASSERT_EQ(back.lights.size(), 1u);
    EXPECT_FLOAT_EQ(back.lights[0].color.x, 0.3f);
    // The defaults give no arguments at all.
    EXPECT_TRUE(render_scene_arguments(RenderOptions()).empty());
}

}  // namespace
