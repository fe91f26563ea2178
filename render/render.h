// The preview renderer: draws a compiled shader on a sphere or a square plane (a surface shader) or
// as the zero crossing of its field (an iso_function shader), lit by a key, fill and rim light plus
// ambient, composited over a background (a checkerboard by default), and written as an 8-bit sRGB PNG. Runs
// on the shader machine (machine/machine.h); kvorender.cpp is the command over it. docs/machine.md describes
// the scene and every formula.
#ifndef KELVAC_RENDER_RENDER_H
#define KELVAC_RENDER_RENDER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "machine.h"
#include "vec3.h"

class KvoOptions;

enum RenderShape {
    RENDER_SPHERE,  // unit sphere at the origin
    RENDER_PLANE,   // the square [-1, 1] x [-1, 1] of the plane y = 0, facing up
};

// The camera's default place (RenderView): on a circle of this radius around the origin, raised
// by this elevation, looking at the origin, so that a ring lying in the xz plane shows its hole.
constexpr float RENDER_CAMERA_DISTANCE = 3.5f;
constexpr float RENDER_CAMERA_ELEVATION = 30;  // degrees
constexpr float RENDER_FOV = 45;               // degrees across the shorter side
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
// The gradient background: linear from this colour straight down to this one straight up.
constexpr KvmVec3 RENDER_GRADIENT_BOTTOM = {0.1f, 0.1f, 0.1f};
constexpr KvmVec3 RENDER_GRADIENT_TOP = {0.5f, 0.6f, 0.8f};
constexpr int RENDER_MAX_AA = 16;  // samples along each side of a pixel: 256 a pixel at most
// Mixed into every pixel's jitter, so that the samples are a fixed function of the pixel.
constexpr uint64_t RENDER_JITTER_SEED = 0x6b76a5e2c0de1234ull;
// The PNG stream: the zlib level (6, zlib's own default: on plastic at 512x512 levels 3 and 1
// save a millisecond on four threads, and the files grow by 36 and 58 percent), bands of rows of
// at least this many filtered bytes compressed in parallel, and the most bytes one IDAT chunk holds.
constexpr int RENDER_PNG_LEVEL = 6;
constexpr size_t RENDER_PNG_BAND_BYTES = 32768;
constexpr size_t RENDER_PNG_CHUNK_BYTES = 1 << 20;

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

// A parameter override (applied after the parameter defaults of every shading point) or a
// built-in's starting value (applied before them).
struct RenderParam {
    std::string name;   // parameter or built-in name
    std::string value;  // VALUE text as for kvorun
};

// Where the camera is, in degrees and world units: on a sphere around the origin, looking at it.
struct RenderView {
    float azimuth = 0;                          // around the vertical axis: 0 on -z, 90 on +x
    float elevation = RENDER_CAMERA_ELEVATION;  // above the xz plane, strictly between -90 and 90
    float distance = RENDER_CAMERA_DISTANCE;    // from the origin, above 0
    float fov = RENDER_FOV;                     // across the image's shorter side, in (0, 180)
};

// Which axis of object space is up: the object (with object and shader space) is turned so that
// this axis points up the world's y; the camera, the lights and world space stay.
enum RenderUp {
    RENDER_UP_Y,  // object space is world space
    RENDER_UP_Z,  // object (x, y, z) is world (x, z, -y): +z up, +y towards the default camera
};

// What a ray that meets nothing sees, as a function of its direction.
enum RenderBackgroundKind {
    RENDER_BACKGROUND_CHECKER,   // the checkerboard on the faces of a cube
    RENDER_BACKGROUND_COLOR,     // one colour everywhere
    RENDER_BACKGROUND_GRADIENT,  // RENDER_GRADIENT_BOTTOM to RENDER_GRADIENT_TOP by height
};

struct RenderBackground {
    RenderBackgroundKind kind = RENDER_BACKGROUND_CHECKER;
    KvmVec3 color = {0, 0, 0};  // RENDER_BACKGROUND_COLOR's colour, linear
};

// The key, fill and rim lights and the ambient light.
std::vector<KvmLight> render_lights();

// The scene settings: everything that decides what a pixel shows, as plain values. kvorender and
// kvorun --pixel fill them from the same command-line options (render_scene_option), so that
// kvorun shades the very point kvorender shows at a pixel; a program that renders in process
// fills them itself.
struct RenderOptions {
    int width = 256;
    int height = 256;
    RenderShape shape = RENDER_SPHERE;
    int threads = 0;  // 0: one per core (no effect on any pixel)
    int aa = 1;       // N x N samples a pixel, 1 to RENDER_MAX_AA; 1 is the pixel's centre
    RenderView view;
    RenderUp up = RENDER_UP_Y;
    RenderBackground background;
    std::vector<RenderParam> params;    // parameter overrides, after the defaults
    std::vector<RenderParam> builtins;  // built-ins set at every point, before the defaults run
    bool has_time = false;              // time is `time`, over any value `builtins` gives it
    float time = 0;
    std::vector<KvmLight> lights = render_lights();
    std::string lights_file;                     // the rig file `lights` came from, if any
    long long step_limit = RENDER_STEP_LIMIT;    // instructions one run at one point may execute
    long long pixel_steps = RENDER_PIXEL_STEPS;  // all the runs of one sample's ray tree together
    std::string show;                            // --show: the variable drawn instead of Ci; empty for Ci
    bool range_given = false;                    // --range LO:HI, the values drawn from black to white
    float range_lo = 0, range_hi = 1;
    // When set, the render stops at the next row once it turns true (render_image then fails
    // with the message "the render was cancelled"); an interactive preview sets it for a render
    // a newer one replaces.
    const std::atomic<bool>* cancel = nullptr;
};

// The scene options kvorender and kvorun --pixel share: --size, --scene, --param, --aa, --orbit,
// --distance, --fov, --up, --time, --background, --lights, --pixel-steps, --show, --range.
// render_scene_option applies one,
// with its value, to *options: false with *error (naming the option) when the value is wrong.
// render_take_scene_option takes the current argument of a tool's command line when it is one:
// RENDER_OPTION_OTHER when it is not (nothing changed), else its name in *name and
// RENDER_OPTION_TAKEN, or RENDER_OPTION_BAD with *error.
enum RenderOptionStatus { RENDER_OPTION_OTHER, RENDER_OPTION_TAKEN, RENDER_OPTION_BAD };
bool render_scene_option(const std::string& option, const std::string& value, RenderOptions* options,
                         std::string* error);
RenderOptionStatus render_take_scene_option(KvoOptions& args, RenderOptions* options, const char** name,
                                            std::string* error);
// A count from 1 to `max`, in decimal digits only.
bool render_parse_count(const std::string& text, int max, int* out);
// The kvorun options that give `options` back (the scene options, and --set and --steps), for
// the command that reproduces a pixel: only those that differ from the defaults.
std::vector<std::string> render_scene_arguments(const RenderOptions& options);
// A word for a POSIX shell: itself when it holds only safe characters, else in single quotes.
std::string render_shell_quote(const std::string& word);

// The first faulted pixel in row order, and where its camera ray met the scene.
struct RenderFault {
    int x = -1, y = -1;     // the pixel; -1 when no pixel faulted
    float s = 0, t = 0;     // s and t at the hit (0 for an iso_function shader)
    KvmVec3 p = {0, 0, 0};  // P of the run that faulted at depth 0
    std::string message;    // the machine's message: "position N (mnemonic): what"
    int position = -1;      // code position of the faulting instruction
};

// An allocator whose vectors leave the elements that resize(n) adds uninitialised: the image's
// buffers are written first, and so faulted into memory, by the threads that render its rows,
// instead of being cleared by one thread before the render (a millisecond or two at 512x512).
template <class T>
struct RenderUninitialized : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = RenderUninitialized<U>;
    };
    RenderUninitialized() = default;
    template <class U>
    RenderUninitialized(const RenderUninitialized<U>&) noexcept
    {
    }
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// The rendered image: linear RGB, row by row from the top, and the pixels whose shading faulted.
// With --show, rgb holds what the PNG shows without sRGB encoding (a value view), and `values`
// the variable's own values. render_image writes every element of rgb, faulted and (with --show)
// values; after a cancelled render some are never written.
using RenderFloats = std::vector<float, RenderUninitialized<float>>;
struct RenderImage {
    int width = 0, height = 0;
    RenderFloats rgb;                  // 3 floats per pixel
    bool display = false;              // rgb is already display values (--show): no sRGB encoding
    RenderFloats values;               // --show: the variable's value, 3 floats per pixel (a float thrice);
                                       // the linear background where nothing is hit, magenta after a fault
    std::vector<uint8_t> shown;        // --show: 1 where the pixel has a value (hit, no fault)
    bool range_auto = false;           // --show of a float without --range: drawn over the image's own range
    bool range_found = false;          // which its finite values
    float range_lo = 0, range_hi = 0;  // span this range
    std::vector<uint8_t, RenderUninitialized<uint8_t>> faulted;  // 1 where a run faulted (magenta)
    long long fault_count = 0;                                   // faulted pixels
    std::string first_fault;  // the message of the first of them in row order
    RenderFault fault;        // and where it is
};

// Geometry and scene (geometry.cpp).
KvmVec3 render_normalize(const KvmVec3& a);
KvmCamera render_camera(int width, int height, const RenderView& view = RenderView());
KvmVec3 render_eye(const KvmCamera& camera);
// The ray through the centre of pixel (x, y), row 0 at the top.
RenderRay render_camera_ray(const KvmCamera& camera, float x, float y);
// The ray through the point (fx, fy) of the image, in pixels from its top left corner.
RenderRay render_camera_ray_at(const KvmCamera& camera, float fx, float fy);
bool render_intersect(RenderShape shape, const RenderRay& ray, float t_min, RenderHit* hit);
// The background seen along a direction (a zero direction sees the checkerboard's dark grey,
// the gradient's middle, or the one colour).
KvmVec3 render_background(const KvmVec3& direction, const RenderBackground& background = RenderBackground());
// The object-to-world matrix of an up axis (also shader to world).
void render_object_to_world(RenderUp up, float m[4][4]);
KvmScene render_scene(const RenderOptions& options);

// Pixels (png.cpp, image.cpp).
// The 8-bit sRGB code of a linear value: the formula, and the same through a table.
uint8_t render_srgb8_formula(float linear);
uint8_t render_srgb8(float linear);
// Threads for `requested` (0: one per core).
int render_thread_count(int requested);
// Runs work(i) for each i in [0, count) on `threads` threads of the renderer's pool (the caller
// waits), all started together; the threads are kept for the next call, with their machine
// states. A thread other than the caller makes the memory a task writes come from that thread's
// allocator arena, never from the cache lines of data that every thread reads.
void render_parallel(int count, int threads, const std::function<void(int)>& work);
// The PNG file of the image, encoded on `threads` threads (0: one per core); the bytes do not
// depend on the number of threads.
bool render_encode_png(const RenderImage& image, int threads, std::vector<uint8_t>* png, std::string* error);

// The PNG stream of an image in bands (fixed by the image's size), encoded while its rows are
// rendered: a band is filtered once its rows and the row above it are in the image, and
// compressed once the bands its dictionary reaches into are filtered, by whichever thread asks
// for work. render_encode_png is this over a finished image; the bytes are the same whatever the
// threads and the order in which the rows come.
struct RenderPngBand {
    int first_row = 0, rows = 0;
    size_t offset = 0, size = 0;    // of its filtered bytes in the whole stream of them
    std::vector<uint8_t> filtered;  // its rows filtered, by the thread that filtered them
    int dictionary_band = 0;        // the first band of the 32 KB before it (the deflate window)
    int rows_missing = 0;           // of its rows and the row above, those not yet in the image
    int unfiltered = 0;             // bands from dictionary_band to this one not yet filtered
    int readers = 0;                // compressions that still read `filtered` (its own and later ones)
    unsigned long adler = 0;        // Adler-32 of its filtered bytes
    std::vector<uint8_t> deflated;  // its piece of the zlib stream, without header or trailer
    bool ok = false;                // zlib compressed it
};

struct RenderPngStream {
    const RenderImage* image = nullptr;
    int band_rows = 1;  // rows a band, but the last
    std::vector<RenderPngBand> bands;
    std::mutex lock;                // over what follows
    std::condition_variable ready;  // a task became ready
    std::vector<int> to_filter;     // bands ready to be filtered
    std::vector<int> to_deflate;    // bands ready to be compressed
    int tasks_left = 0;             // tasks not yet taken, two a band
};

// Sets up `stream` for `image`, whose size is set (its pixels come later).
void render_png_start(const RenderImage& image, RenderPngStream* stream);
// Row y's pixels are in the image.
void render_png_row_done(RenderPngStream* stream, int y);
// Runs one task that is ready and is true; false when none is. With `wait` it waits for one
// while tasks are left untaken: a thread may call it until it is false once every row it waits
// for has been taken by some thread (rows taken are always finished, even in a cancelled render).
bool render_png_work(RenderPngStream* stream, bool wait);
// Once every task has run: the PNG file's bytes.
bool render_png_finish(RenderPngStream* stream, std::vector<uint8_t>* png, std::string* error);
// Compositing of a premultiplied colour over the background: Ci + (1 - Oi) x background.
KvmVec3 render_composite(const KvmVec3& ci, const KvmVec3& oi, const KvmVec3& background);
// Writes the image to `path` with render_write_file, encoded on `threads` threads; on failure
// *error says why.
bool render_write_png(const RenderImage& image, const std::string& path, int threads, std::string* error);
// Writes bytes already encoded (render_image's PNG) to `path` with render_write_file.
bool render_write_bytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);
// Writes the unclamped linear values (Ci composited, or the --show values) as a colour PFM, rows
// from the bottom, 32-bit floats of the machine's byte order, through render_write_file.
bool render_write_pfm(const RenderImage& image, const std::string& path, std::string* error);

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
// Frame file names: a pattern holds one %d or %0Nd (N from 1 to 9) where the frame number goes
// and %% for a percent sign. render_frame_pattern checks one (false with *error saying what is
// wrong); render_frame_name builds frame `frame`'s name from a checked pattern.
bool render_frame_pattern(const std::string& pattern, std::string* error);
std::string render_frame_name(const std::string& pattern, int frame);

// A variable set by name, worked out once: the slots (or the string) it leaves.
struct RenderOverride {
    const KvmSymbol* symbol;
    std::vector<float> slots;  // the values from the symbol's first slot on
    std::string text;          // a string variable's value
};

// Everything the shading of any pixel shares, read-only: the program, the settings, the scene
// with its trace callback. Filled by render_prepare; stays where it is (the scene points at it).
struct RenderJob {
    const KvmProgram* program = nullptr;
    const RenderOptions* options = nullptr;
    KvmScene scene;
    float pixel_angle = 0;  // the width of one sample's share of a pixel at unit distance, for du and dv
    std::vector<RenderOverride> params, builtins;
    const KvmSymbol* show = nullptr;  // --show: the variable drawn
    RenderJob() = default;
    RenderJob(const RenderJob&) = delete;
    RenderJob& operator=(const RenderJob&) = delete;
};

// Prepares `job` for `program` and `options` (both must outlive it). Checks the parameter and
// built-in settings and the variable to show: false with *error for an unknown name, a value that
// does not fit, or a variable that cannot be drawn.
bool render_prepare(const KvmProgram& program, const RenderOptions& options, RenderJob* job,
                    std::string* error);

// One pixel as kvorender shades it: the ray through its centre (or its samples), the shading,
// and the result.
struct RenderPixel {
    bool hit = false;       // the ray met the shape (or the field's surface)
    KvmVec3 color;          // linear, composited over the background; magenta after a fault
    bool faulted = false;   // a run faulted, this pixel's traced rays included
    RenderFault fault;      // then the first of them (x and y are the pixel's)
    const KvmState* state;  // the run at the hit (depth 0), valid until the thread's next pixel
};

// Shades pixel (x, y), row 0 at the top. With `keep_point` (kvorun --pixel) only the ray through
// the pixel's centre is shaded, with du and dv of the sample spacing, and an iso_function shader
// is run once more at the surface point found, so that `state` shows that point; without it a
// pixel of N x N samples is their mean.
void render_pixel(const RenderJob& job, int x, int y, bool keep_point, RenderPixel* pixel);

// The variable NAME as kvorun writes it (NAME, or NAME@BLOCK when the name repeats); a variable
// of the shader wins over a built-in of the same name, as kvorun prints the shader's. Null when
// there is none.
const KvmSymbol* render_find_variable(const KvmProgram& program, const std::string& name);
// --show: the value of the shown variable in `state` (a float in all three components).
KvmVec3 render_shown_value(const RenderJob& job, const KvmState& state);
// The range a shown variable of `type` takes without --range: 0:1 for a colour, -1:1 for a point,
// vector or normal; false for a float, whose range is the image's own.
bool render_default_range(int type, float* lo, float* hi);
// A shown value as the PNG shows it, 0 to 1 without sRGB encoding: LO black, HI white, clamped;
// every value mid grey when LO equals HI; magenta when a component is NaN or infinite.
KvmVec3 render_show_display(const KvmVec3& value, float lo, float hi);

// Rendering (render.cpp). Checks the settings first (render_prepare). `rows_done` (may be null)
// counts finished rows for a progress display on another thread. With `png` the image's PNG file
// is encoded too, its bands on the render's threads as soon as their rows are done: the bytes
// of render_encode_png, and a failure to encode fails the render.
bool render_image(const KvmProgram& program, const RenderOptions& options, RenderImage* image,
                  std::string* error, std::atomic<int>* rows_done, std::vector<uint8_t>* png = nullptr);

#endif
