// The preview renderer: draws a compiled shader on a sphere or a square plane (a surface shader) or
// as the zero crossing of its field (an iso_function shader), lit by a key, fill and rim light plus
// ambient, composited over a checkerboard, and written as an 8-bit sRGB PNG. Runs on the shader
// machine (machine/machine.h); kvorender.cpp is the command over it. docs/machine.md
// describes the scene and every formula.
#ifndef KELVAC_RENDER_RENDER_H
#define KELVAC_RENDER_RENDER_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "machine.h"
#include "vec3.h"

enum RenderShape {
    RENDER_SPHERE,  // unit sphere at the origin
    RENDER_PLANE,   // the square [-1, 1] x [-1, 1] of the plane y = 0, facing up
};

// The camera: on a circle of this radius around the origin, raised by this elevation, looking at
// the origin, so that a ring lying in the xz plane shows its hole.
constexpr float RENDER_CAMERA_DISTANCE = 3.5f;
constexpr float RENDER_CAMERA_ELEVATION = 0.5235987756f;  // 30 degrees
constexpr float RENDER_FOV = 0.7853981634f;               // 45 degrees across the shorter side
// An iso_function field is searched inside this ball around the origin.
constexpr float RENDER_ISO_RADIUS = 2.0f;
constexpr int RENDER_ISO_STEPS = 128;      // samples along the longest chord of the ball
constexpr int RENDER_ISO_BISECTIONS = 20;  // halvings of the bracket around a sign change
constexpr float RENDER_ISO_GRADIENT_STEP = 1e-3f;
// Squares of the background checkerboard: two greys (linear) on the faces of a cube around the
// scene, a square spanning this fraction of the face's half width.
constexpr float RENDER_CHECK_SIZE = 0.125f;
constexpr float RENDER_CHECK_LIGHT = 0.5f;
constexpr float RENDER_CHECK_DARK = 0.2f;
// Instructions one run at one shading point may execute: far more than a preview shader needs,
// and few enough that a shader caught in an endless loop faults at every pixel in seconds.
// A traced ray's runs take their steps out of what the run that traced has left, so a run and
// the rays it traces share this limit.
constexpr long long RENDER_STEP_LIMIT = 1000000;
// Instructions all the runs of one pixel may execute together (an iso_function field is sampled
// some 150 times a ray, and each sample may trace): the default of --pixel-steps.
constexpr long long RENDER_PIXEL_STEPS = 10000000;
constexpr int RENDER_TRACE_DEPTH = 4;        // traced rays deeper than this see the checkerboard only
constexpr float RENDER_RAY_EPSILON = 1e-4f;  // traced rays start this far out, past their own surface

struct RenderRay {
    KvmVec3 origin;     // where the ray starts
    KvmVec3 direction;  // unit length
};

// What a ray hits on the shape: the values of the surface built-ins there.
struct RenderHit {
    float distance;  // along the ray
    KvmVec3 p;       // P
    KvmVec3 n;       // N and Ng: unit, pointing out of the shape
    float u, v;      // surface parameters, also s and t
    float dpdu;      // |dP/du| and |dP/dv|, for du and dv
    float dpdv;
};

// A parameter override, applied after the parameter defaults of every shading point.
struct RenderParam {
    std::string name;   // parameter name
    std::string value;  // VALUE text as for kvorun
};

// The key, fill and rim lights and the ambient light.
std::vector<KvmLight> render_lights();

struct RenderOptions {
    int width = 256;
    int height = 256;
    RenderShape shape = RENDER_SPHERE;
    int threads = 0;  // 0: one per core
    long long pixel_steps = RENDER_PIXEL_STEPS;
    std::vector<RenderParam> params;
    std::vector<KvmLight> lights = render_lights();
    // When set, the render stops at the next row once it turns true (render_image then fails
    // with the message "the render was cancelled"); an interactive preview sets it for a render
    // a newer one replaces.
    const std::atomic<bool>* cancel = nullptr;
};

// The rendered image: linear RGB, row by row from the top, and the pixels whose shading faulted.
struct RenderImage {
    int width = 0, height = 0;
    std::vector<float> rgb;        // 3 floats per pixel
    std::vector<uint8_t> faulted;  // 1 where a run faulted (the pixel is magenta)
    long long fault_count = 0;     // faulted pixels
    std::string first_fault;       // the message of one of them
};

// Geometry and scene (geometry.cpp).
KvmVec3 render_normalize(const KvmVec3& a);
KvmCamera render_camera(int width, int height);
KvmVec3 render_eye(const KvmCamera& camera);
// The ray through the centre of pixel (x, y), row 0 at the top.
RenderRay render_camera_ray(const KvmCamera& camera, float x, float y);
bool render_intersect(RenderShape shape, const RenderRay& ray, float t_min, RenderHit* hit);
// The background seen along a direction: the checkerboard on the faces of a cube.
KvmVec3 render_background(const KvmVec3& direction);
KvmScene render_scene(int width, int height);

// Pixels (image.cpp).
uint8_t render_srgb8(float linear);
// Compositing of a premultiplied colour over the background: Ci + (1 - Oi) x background.
KvmVec3 render_composite(const KvmVec3& ci, const KvmVec3& oi, const KvmVec3& background);
// Writes the image to `path` with render_write_file; on failure *error says why.
bool render_write_png(const RenderImage& image, const std::string& path, std::string* error);

// Output files (output_file.cpp). A file is written whole: `write` fills the stream (false with
// a reason on failure). A regular or absent target, symbolic links followed, gets a temporary
// file in its folder, renamed over it once complete; on failure nothing is left behind. A
// target that is no regular file (a FIFO, a device, /dev/stdout) is written directly and never
// replaced. False with *error saying why.
bool render_write_file(const std::string& path, const std::function<bool(FILE*, std::string*)>& write,
                       std::string* error);
// Whether an output file can be created at `path`, checked before any work: its folder exists
// and may be written (a target that is written directly always passes).
bool render_check_output(const std::string& path, std::string* error);
// The temporary file being written, for a signal handler to remove; empty when there is none.
const char* render_pending_file();

// Rendering (render.cpp). Checks the parameter overrides first: false with *error for an
// unknown parameter or a value that does not fit it. `rows_done` (may be null) counts finished
// rows for a progress display on another thread.
bool render_image(const KvmProgram& program, const RenderOptions& options, RenderImage* image,
                  std::string* error, std::atomic<int>* rows_done);

#endif
