// kvorun and kvorender as an author runs them to find out why a shader shows what it shows:
// kvorun --pixel reproduces kvorender's pixels, and kvorender's fault report names the first
// faulting pixel and the kvorun command that reproduces it. Images are read back with libpng.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A folder for the test's shaders and images, removed when the tests end.
const std::string& scratch_dir()
{
    static std::string dir;
    if (dir.empty()) {
        char name[] = "/tmp/debug_test.XXXXXX";
        dir = mkdtemp(name);
        std::atexit([] { std::system(("rm -rf " + dir).c_str()); });
    }
    return dir;
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_text(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

struct Outcome {
    int status;
    std::string out, err;
};

// Runs a shell command in the scratch folder.
Outcome run(const std::string& command)
{
    const std::string& dir = scratch_dir();
    int raw = std::system(("cd " + dir + " && " + command + " >out.txt 2>err.txt").c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text(dir + "/out.txt"), read_text(dir + "/err.txt")};
}

// Compiles NAME.sl (written from `source`, or copied from the examples when it is empty).
void compile(const std::string& name, const std::string& source)
{
    std::string text = source.empty() ? read_text(std::string(EXAMPLES) + "/" + name + ".sl") : source;
    write_text(scratch_dir() + "/" + name + ".sl", text);
    Outcome r = run(std::string(KELVAC) + " " + name + ".sl");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

struct Png {
    unsigned width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const
    {
        return &rgb[3 * (static_cast<size_t>(y) * width + x)];
    }
};

Png read_png(const std::string& name)
{
    Png result;
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    std::string path = scratch_dir() + "/" + name;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        ADD_FAILURE() << "cannot read " << path;
        return result;
    }
    png.format = PNG_FORMAT_RGB;
    result.rgb.resize(PNG_IMAGE_SIZE(png));
    EXPECT_TRUE(png_image_finish_read(&png, nullptr, result.rgb.data(), 0, nullptr));
    result.width = png.width;
    result.height = png.height;
    return result;
}

// The value of the line "NAME = VALUE" in kvorun's output; empty when there is none.
std::string line_value(const std::string& out, const std::string& name)
{
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + " = ", 0) == 0)
            return line.substr(name.size() + 3);
    return "";
}

std::string bytes(const uint8_t* rgb)
{
    return "(" + std::to_string(rgb[0]) + ", " + std::to_string(rgb[1]) + ", " + std::to_string(rgb[2]) + ")";
}

TEST(PixelRoundTrip, KvorunShadesWhatKvorenderDrawsAtEachPixel)
{
    struct Case {
        const char* shader;   // an example
        const char* options;  // scene options given to both tools
        std::vector<std::pair<int, int>> pixels;
    } cases[] = {
        {"plastic", "--size 31x23", {{15, 11}, {9, 6}, {21, 16}, {11, 17}, {20, 5}}},
        {"plastic", "--size 20x20 --scene plane --param Kd=0.9", {{10, 10}, {3, 12}, {13, 14}, {8, 7}}},
        {"wood", "--size 31x23", {{15, 11}, {10, 8}, {19, 14}, {13, 16}}},
        {"wood", "--size 24x24 --scene=plane", {{12, 12}, {3, 16}, {21, 15}, {6, 9}, {17, 10}}},
        {"toon", "--size=17x17 --param ink=0,0,1", {{8, 8}, {4, 4}, {12, 6}}},
        // Every other option that changes a pixel, at one sample a pixel.
        {"wood",
         "--size 21x19 --orbit 60,10 --distance 3 --fov 50 --up z --time 0.5 --background gradient "
         "--set Cs=0.5,0.8,1 --lights rig.json",
         {{10, 9}, {6, 7}, {14, 12}}},
        {"plastic",
         "--size 15x15 --scene plane --orbit -30,50 --background 0.2,0.4,0.6 --lights rig.json",
         {{7, 7}, {3, 9}, {11, 8}}},
    };
    write_text(scratch_dir() + "/rig.json",
               R"({"lights": [{"kind": "ambient", "intensity": 0.1},
                              {"kind": "spot", "position": [2, 3, -2], "direction": [-2, -3, 2], "cone": 40},
                              {"kind": "point", "position": [-2, 1, -3], "color": [1, 0.5, 0.2]}]})");
    for (const Case& c : cases) {
        compile(c.shader, "");
        std::string name = c.shader;
        Outcome r =
            run(std::string(KVORENDER) + " " + name + ".kvo -o " + name + ".png --threads 3 " + c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        Png png = read_png(name + ".png");
        for (auto [x, y] : c.pixels) {
            std::string where = name + " " + c.options + " at " + std::to_string(x) + "," + std::to_string(y);
            Outcome k = run(std::string(KVORUN) + " " + name + ".kvo --pixel " + std::to_string(x) + "," +
                            std::to_string(y) + " " + c.options);
            ASSERT_EQ(k.status, 0) << where << ": " << k.err;
            EXPECT_EQ(line_value(k.out, "pixel"), bytes(png.at(x, y))) << where;
        }
    }
}

TEST(PixelRoundTrip, ValuesWorkedOutByHand)
{
    compile("flat", "surface flat() { Oi = 1; Ci = color(0.25, 0.5, 1); }");
    // sRGB: 1.055 x 0.25^(1/2.4) - 0.055 = 0.5371, 137 of 255; 0.5 gives 0.7354, 188.
    Outcome r = run(std::string(KVORUN) + " flat.kvo --pixel 2,2 --size 5x5");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Ci = (0.25, 0.5, 1)\nOi = (1, 1, 1)\npixel = (137, 188, 255)\n");
    // The centre ray of an odd-sized image runs through the origin: on the plane, s = t = 0.5
    // (P is the origin up to rounding); on the sphere (radius 1, eye 3.5 away) P is 2.5 from the eye.
    compile("where", "surface where() { Ci = 0; }");
    r = run(std::string(KVORUN) + " where.kvo --pixel 3,3 --size 7x7 --scene plane --print s,t,N");
    EXPECT_EQ(r.out, "s = 0.5\nt = 0.5\nN = (0, 1, 0)\npixel = (0, 0, 0)\n") << r.err;
    // With --aa 4 the point is the pixel's centre and du, dv a quarter of the pixel's: the plane
    // 3.5 away, 2 tan(22.5 degrees) / 7 of it a pixel, a quarter of that, over |dP/du| = 2.
    r = run(std::string(KVORUN) + " where.kvo --pixel 3,3 --size 7x7 --scene plane --aa 4 --print s,du,dv");
    EXPECT_EQ(r.out, "s = 0.5\ndu = 0.0517767\ndv = 0.0517767\npixel = (0, 0, 0)\n") << r.err;
    // From the camera at azimuth 90 the centre ray meets the sphere at (1, 0, 0).
    compile("side", "surface side() { Oi = 1; Ci = xcomp(transform(\"shader\", P)); }");
    r = run(std::string(KVORUN) + " side.kvo --pixel 16,16 --size 33x33 --orbit 90,0 --print Ci");
    EXPECT_EQ(r.out, "Ci = (1, 1, 1)\npixel = (255, 255, 255)\n") << r.err;
    // The run at the pixel keeps its printf output, which the renderer's runs drop.
    compile("said", "surface said() { printf(\"s=%f\\n\", s); Ci = s; }");
    r = run(std::string(KVORUN) + " said.kvo --pixel 4,4 --size 9x9 --scene plane");
    EXPECT_EQ(r.out, "s=0.500000\nCi = (0.5, 0.5, 0.5)\nOi = (1, 1, 1)\npixel = (188, 188, 188)\n") << r.err;
    r = run(std::string(KVORUN) + " where.kvo --pixel 3,3 --size 7x7 --print E,I,Oi");
    EXPECT_EQ(r.out, "E = (0, 1.75, -3.03109)\nI = (0, -1.25, 2.16506)\nOi = (1, 1, 1)\npixel = (0, 0, 0)\n")
        << r.err;
}

TEST(PixelRoundTrip, PixelsThatShowNoHitOrLieOutside)
{
    compile("where", "surface where() { Ci = 0; }");
    struct Case {
        const char* args;
        const char* message;  // the one line on standard error
    } cases[] = {
        {"--pixel 0,0 --size 5x5",
         "kvorun: pixel (0, 0) shows the background: the ray through its centre hits "
         "nothing\n"},
        {"--pixel 5,0 --size 5x5", nullptr},
        {"--pixel 1,-1", nullptr},
        {"--pixel 1", nullptr},
        {"--scene plane", "kvorun: --scene describes the preview's scene: give --pixel X,Y with it\n"},
    };
    for (const Case& c : cases) {
        Outcome r = run(std::string(KVORUN) + " where.kvo " + c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        if (c.message) {
            EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.message) << c.args;
        }
    }
}

TEST(FaultReport, NamesTheFirstFaultingPixelAndTheCommandThatReproducesIt)
{
    // Every hit faults. At 5x5 a pixel's centre is 0.1657 x (column - 2, 2 - row) off the axis at
    // unit distance and the sphere spans 0.2981 (tan of asin(1 / 3.5)): row 0 misses, and (1, 1)
    // is the first hit in row order. There the ray meets the sphere at (-0.45260, 0.77612,
    // -0.43908): s = 0.5 + atan2(x, -z) / 2 pi = 0.372587, t = 0.5 + asin(y) / pi = 0.782815.
    compile("faulty", "surface faulty(float k = 1) { float a[2] = {0, 1}; Ci = a[k + 3]; }");
    Outcome r = run(std::string(KVORENDER) + " faulty.kvo -o f.png --size 5x5 --param 'k=2'");
    EXPECT_EQ(r.status, 1);
    std::istringstream lines(r.err);
    std::string first, second, third;
    std::getline(lines, first);
    std::getline(lines, second);
    std::getline(lines, third);
    EXPECT_NE(first.find("index 5 is outside the array of 2 elements"), std::string::npos) << r.err;
    EXPECT_EQ(second,
              "kvorender: the first is pixel (1, 1): s = 0.372587, t = 0.782815, P = (-0.452601, 0.77612, "
              "-0.439078)");
    const std::string prefix = "kvorender: reproduce it with: kvorun";
    EXPECT_EQ(third, prefix + " faulty.kvo --pixel 1,1 --size=5x5 --param=k=2");
    Outcome k = run(std::string(KVORUN) + third.substr(prefix.size()));
    EXPECT_EQ(k.status, 1);
    EXPECT_NE(k.err.find("index 5 is outside the array of 2 elements"), std::string::npos) << k.err;

    // Words a shell would split or expand are quoted; the command still reproduces the fault.
    r = run("cp faulty.kvo \"it's here.kvo\" && " + std::string(KVORENDER) +
            " \"it's here.kvo\" -o f.png --size 5x5 \"--param=k=2\"");
    std::string line = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
    EXPECT_EQ(line, prefix + " 'it'\\''s here.kvo' --pixel 1,1 --size=5x5 --param=k=2\n");
    k = run(std::string(KVORUN) + line.substr(prefix.size(), line.size() - prefix.size() - 1));
    EXPECT_EQ(k.status, 1) << k.err;
}

// A colour PFM as kvorender writes it: "PF", the size, a negative scale for little-endian
// floats, then the rows from the bottom.
struct Pfm {
    int width = 0, height = 0;
    std::vector<float> rgb;  // rows from the top, as the PNG
    const float* at(int x, int y) const
    {
        return &rgb[3 * (static_cast<size_t>(y) * width + x)];
    }
};

Pfm read_pfm(const std::string& name)
{
    Pfm result;
    std::ifstream in(scratch_dir() + "/" + name, std::ios::binary);
    std::string magic, scale;
    in >> magic >> result.width >> result.height >> scale;
    in.get();
    EXPECT_EQ(magic, "PF");
    EXPECT_EQ(scale, "-1.0");
    std::vector<float> bottom_up(3 * static_cast<size_t>(result.width) * result.height);
    in.read(reinterpret_cast<char*>(bottom_up.data()),
            static_cast<std::streamsize>(bottom_up.size() * sizeof(float)));
    EXPECT_TRUE(in.good()) << name;
    result.rgb.resize(bottom_up.size());
    size_t row = 3 * static_cast<size_t>(result.width);
    for (int y = 0; y < result.height; y++)
        std::copy(bottom_up.begin() + (result.height - 1 - y) * row,
                  bottom_up.begin() + (result.height - y) * row, result.rgb.begin() + y * row);
    return result;
}

// On the plane y = 0, s = (x + 1) / 2. In the middle row of a 9x9 image a pixel's ray has no
// upward part: it meets the plane 3.5 / cos 30 away along the axis, so x = 3.5 sx with sx =
// (column + 0.5 - 4.5) x 2/9 x tan 22.5 degrees. Columns 2, 4, 5, 6 give s = 0.177834, 0.5,
// 0.661083, 0.822166: grey 45, 128, 169, 210 over 0:1.
TEST(ShowVariable, SOnThePlaneAsGreyAndInTheFloatImage)
{
    compile("flat", "surface flat(float Kd = 0.5) { Oi = 1; Ci = color(0.25, 2, -1); }");
    Outcome r = run(std::string(KVORENDER) +
                    " flat.kvo -o s.png --float s.pfm --size 9x9 --scene plane --show s " + "--range 0:1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Png png = read_png("s.png");
    Pfm pfm = read_pfm("s.pfm");
    struct Case {
        int column;
        int grey;
        float s;
    } cases[] = {{2, 45, 0.177834f}, {4, 128, 0.5f}, {5, 169, 0.661083f}, {6, 210, 0.822166f}};
    for (const Case& c : cases) {
        EXPECT_EQ(bytes(png.at(c.column, 4)), bytes(std::vector<uint8_t>(3, c.grey).data())) << c.column;
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(pfm.at(c.column, 4)[k], c.s, 1e-5) << c.column;
        // kvorun draws the same pixel over the same range.
        Outcome k =
            run(std::string(KVORUN) + " flat.kvo --size 9x9 --scene plane --show s --range 0:1 --pixel " +
                std::to_string(c.column) + ",4 --print s");
        EXPECT_EQ(line_value(k.out, "pixel"), bytes(png.at(c.column, 4))) << k.err;
    }
    // The top left corner sees the sky over the plane: the checkerboard as a Ci image shows it,
    // and its linear grey in the float image.
    r = run(std::string(KVORENDER) + " flat.kvo -o ci.png --float ci.pfm --size 9x9 --scene plane");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bytes(png.at(0, 0)), bytes(read_png("ci.png").at(0, 0)));
    float sky = pfm.at(0, 0)[0];
    EXPECT_TRUE(sky == 0.5f || sky == 0.2f) << sky;
    // Ci's float image holds the values unclamped; the PNG clamps them.
    Pfm ci = read_pfm("ci.pfm");
    EXPECT_EQ(std::vector<float>(ci.at(4, 4), ci.at(4, 4) + 3), (std::vector<float>{0.25f, 2, -1}));
    EXPECT_EQ(bytes(read_png("ci.png").at(4, 4)), "(137, 255, 0)");
}

TEST(ShowVariable, RangesTriplesAndRepeatedNames)
{
    compile("flat", "surface flat(float Kd = 0.5) { Oi = 1; Ci = color(0.25, 0.5, 1); }");
    // A constant parameter: its own range is one value, drawn mid grey.
    Outcome r = run(std::string(KVORENDER) + " flat.kvo -o kd.png --size 9x9 --scene plane --show Kd");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "kvorender: Kd ranges over 0.5:0.5 (black to white)\n");
    EXPECT_EQ(bytes(read_png("kd.png").at(4, 4)), "(128, 128, 128)");
    // A normal from -1:1, a colour from 0:1.
    struct Case {
        const char* name;
        const char* pixel;
    } cases[] = {{"N", "(128, 255, 128)"}, {"Ci", "(64, 128, 255)"}};
    for (const Case& c : cases) {
        r = run(std::string(KVORENDER) + " flat.kvo -o t.png --size 9x9 --scene plane --show " + c.name);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(bytes(read_png("t.png").at(4, 4)), c.pixel) << c.name;
        Outcome k =
            run(std::string(KVORUN) + " flat.kvo --pixel 4,4 --size 9x9 --scene plane --show " + c.name);
        EXPECT_EQ(line_value(k.out, "pixel"), c.pixel) << c.name << k.err;
    }
    // Two variables x, told apart as kvorun names them.
    compile("rep", "surface rep() { float x = 0.75; if (s > -1) { float x = 0.25; Ci = x; } }");
    struct Repeat {
        const char* label;
        const char* pixel;  // 0.75 x 255 = 191.25, 0.25 x 255 = 63.75
    } repeats[] = {{"x@1", "(191, 191, 191)"}, {"x@2", "(64, 64, 64)"}};
    for (const Repeat& c : repeats) {
        r = run(std::string(KVORENDER) + " rep.kvo -o x.png --size 9x9 --show " + c.label + " --range=0:1");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(bytes(read_png("x.png").at(4, 4)), c.pixel) << c.label;
    }
}

TEST(ShowVariable, NotANumberIsMagentaAndLeftOutOfTheRange)
{
    // Right of x = 0.2 on the plane (s > 0.6) v is infinity minus infinity. The shader's v is
    // shown, not the built-in v.
    compile("nan",
            "surface nan() { float big = 1e30 * 1e30; float v = s; if (s > 0.6) v = big - big; Ci = 0; }");
    Outcome r = run(std::string(KVORENDER) + " nan.kvo -o v.png --size 9x9 --scene plane --show v");
    EXPECT_EQ(r.status, 0);
    Png png = read_png("v.png");
    EXPECT_EQ(bytes(png.at(6, 4)), "(255, 0, 255)");
    const std::string prefix = "kvorender: v ranges over ";
    ASSERT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
    float lo = 0, hi = 0;
    ASSERT_EQ(std::sscanf(r.err.c_str() + prefix.size(), "%f:%f", &lo, &hi), 2) << r.err;
    EXPECT_GE(lo, 0.0f);
    EXPECT_LE(hi, 0.6f);
    // The middle pixel, s = 0.5, lies in that range; column 2 (s = 0.177834) is darker.
    EXPECT_LT(png.at(2, 4)[0], png.at(4, 4)[0]);
    EXPECT_EQ(png.at(4, 4)[0], png.at(4, 4)[2]);
}

TEST(ShowVariable, WhatCannotBeDrawnIsRefused)
{
    compile("kinds", "surface kinds(float Kd = 1; float arr[2] = {1, 2}; string label = \"x\") { Ci = Kd; }");
    struct Case {
        const char* name;
        const char* message;
    } cases[] = {
        {"nosuch",
         "kvorender: --show: the shader has no variable nosuch; it has Kd, arr, label, Cs, Os, P, N, Ng, "
         "I, Ci, Oi, s, t, u, v, du, dv, time, E, Cl, L, As, iso_val\n"},
        {"label", "kvorender: --show: label is a string; only floats and triples can be drawn\n"},
        {"arr", "kvorender: --show: arr is an array; only single floats and triples can be drawn\n"},
    };
    for (const Case& c : cases) {
        Outcome r = run(std::string(KVORENDER) + " kinds.kvo -o refused.png --size 4x4 --show " + c.name);
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_EQ(r.err, c.message);
        EXPECT_NE(access((scratch_dir() + "/refused.png").c_str(), F_OK), 0) << c.name;
    }
    Outcome r = run(std::string(KVORUN) + " kinds.kvo --pixel 2,2 --size 5x5 --show Kd");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "kvorun: --show Kd of a float is drawn over the range of the whole image: give it as --range "
              "LO:HI (kvorender prints it)\n");
    r = run(std::string(KVORUN) + " kinds.kvo --print Ci,nosuch");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kvorun: the shader has no variable nosuch\n");
    r = run(std::string(KVORUN) + " kinds.kvo --print Oi --print Kd,Ci");
    EXPECT_EQ(r.out, "Oi = (0, 0, 0)\nKd = 1\nCi = (1, 1, 1)\n") << r.err;
}

}  // namespace
