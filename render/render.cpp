// Shading the preview: every camera ray is followed into the scene, a surface shader runs where it
// meets the shape and an iso_function shader is sampled along it; `trace` calls from the shader come
// back here through the scene's callback. Rows are handed to the threads through one atomic counter.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "render.h"
#include "shading.h"

namespace {

const KvmVec3 MAGENTA = {1, 0, 1};

// One machine state per ray depth, so that a trace callback never reuses the state of the run
// that called it; and the fault of the pixel being rendered, nested runs included.
struct ThreadStates {
    std::vector<std::unique_ptr<KvmState>> by_depth;
    bool faulted = false;
    RenderFault fault;
    KvmVec3 p = {0, 0, 0};    // the point being shaded at depth 0
    float s = 0, t = 0;       // and its s and t
    bool hit = false;         // the camera ray met the shape or the field's surface
    bool keep_point = false;  // run an iso_function shader once more at its surface point
    long long run_steps = 0;  // the limit of one run, and of one sample's ray tree, for messages
    long long pixel_steps = 0;
};

thread_local ThreadStates thread_states;

KvmState* state_for(int depth)
{
    ThreadStates& ts = thread_states;
    while (static_cast<int>(ts.by_depth.size()) <= depth) {
        ts.by_depth.push_back(std::make_unique<KvmState>());
        ts.by_depth.back()->straightforward = kvm_straightforward_from_environment();
    }
    return ts.by_depth[depth].get();
}

void note_fault(const KvmState& state)
{
    ThreadStates& ts = thread_states;
    if (!ts.faulted) {
        ts.fault.message = state.fault;
        // A run given less than its own limit stopped because its ray tree used up the steps.
        size_t what = state.fault.find("): ");
        if (state.steps > state.step_limit && state.step_limit < ts.run_steps && what != std::string::npos)
            ts.fault.message =
                state.fault.substr(0, what + 3) + "the step limit of the pixel's ray tree is reached (" +
                std::to_string(ts.run_steps) + " instructions a run with the rays it traces, " +
                std::to_string(ts.pixel_steps) + " a sample's whole ray tree)";
        ts.fault.position = state.fault_position;
        ts.fault.p = ts.p;
        ts.fault.s = ts.s;
        ts.fault.t = ts.t;
    }
    ts.faulted = true;
}

void apply(const RenderOverride& o, KvmState* st)
{
    if (o.symbol->type == KVO_STRING)
        st->strings[o.symbol->offset] = o.text;
    else
        for (size_t i = 0; i < o.slots.size(); i++)
            st->slots[o.symbol->offset + i] = o.slots[i];
}

// Runs the shader at one point whose built-ins the caller has set: built-in settings (and the
// time over them), defaults, parameter overrides, body. Its steps, traced rays included, are
// taken out of *steps_left.
bool run_point(const RenderJob& job, KvmState* st, long long* steps_left)
{
    for (const RenderOverride& o : job.builtins)
        apply(o, st);
    if (job.options->has_time)
        kvm_set_float(st, KVO_TIME, job.options->time);
    bool ok = kvm_run_init(st);
    if (ok) {
        for (const RenderOverride& o : job.params)
            apply(o, st);
        ok = kvm_run_body(st);
    }
    *steps_left -= st->steps;
    if (!ok)
        note_fault(*st);
    return ok;
}

void start_point(const RenderJob& job, KvmState* st, int depth, const RenderRay& ray, const KvmVec3& p,
                 long long steps_left)
{
    kvm_init_state(st, *job.program, job.scene);
    st->ray_depth = depth;
    st->step_limit = std::max(0LL, std::min(job.options->step_limit, steps_left));
    // The preview shows no printf output: it is counted against the limits, never kept (but for
    // the run kvorun --pixel prints).
    st->keep_output = depth == 0 && thread_states.keep_point;
    if (depth == 0)
        thread_states.p = p;
    kvm_set_triple(st, KVO_CS, {1, 1, 1});
    kvm_set_triple(st, KVO_OS, {1, 1, 1});
    // A shader that never sets Oi is opaque, as surface shaders are written: Oi starts as Os.
    kvm_set_triple(st, KVO_OI, {1, 1, 1});
    kvm_set_triple(st, KVO_P, p);
    kvm_set_triple(st, KVO_E, ray.origin);
    kvm_set_triple(st, KVO_I, kvm_sub(p, ray.origin));
}

KvmVec3 shade_ray(const RenderJob& job, const RenderRay& ray, int depth, long long* steps);

KvmVec3 trace_callback(const KvmScene&, const KvmVec3& from, const KvmVec3& dir, int depth, long long* steps,
                       void* user)
{
    const RenderJob& job = *static_cast<const RenderJob*>(user);
    KvmVec3 d = render_normalize(dir);
    // A zero direction (refract's answer to total internal reflection) goes nowhere: it sees
    // the background's colour for no direction, never its own starting point again.
    if (depth > RENDER_TRACE_DEPTH || !(kvm_dot(d, d) > 0))
        return render_background(d, job.options->background);
    return shade_ray(job, {from, d}, depth, steps);
}

KvmVec3 shade_surface(const RenderJob& job, const RenderRay& ray, const RenderHit& hit, int depth,
                      long long* steps)
{
    KvmState* st = state_for(depth);
    start_point(job, st, depth, ray, hit.p, *steps);
    kvm_set_triple(st, KVO_N, hit.n);
    kvm_set_triple(st, KVO_NG, hit.n);
    if (depth == 0)
        thread_states.s = hit.u, thread_states.t = hit.v;
    kvm_set_float(st, KVO_S, hit.u);
    kvm_set_float(st, KVO_T, hit.v);
    kvm_set_float(st, KVO_U, hit.u);
    kvm_set_float(st, KVO_V, hit.v);
    // du and dv: the parameter step of one sample's footprint at the hit, at most the whole range.
    float footprint = job.pixel_angle * hit.distance;
    kvm_set_float(st, KVO_DU, hit.dpdu > footprint ? footprint / hit.dpdu : 1.0f);
    kvm_set_float(st, KVO_DV, hit.dpdv > footprint ? footprint / hit.dpdv : 1.0f);
    if (!run_point(job, st, steps))
        return MAGENTA;
    return render_composite(kvm_get_triple(*st, KVO_CI), kvm_get_triple(*st, KVO_OI),
                            render_background(ray.direction, job.options->background));
}

bool sample_field(const RenderJob& job, const RenderRay& ray, int depth, long long* steps, const KvmVec3& p,
                  float* value)
{
    KvmState* st = state_for(depth);
    start_point(job, st, depth, ray, p, *steps);
    if (!run_point(job, st, steps))
        return false;
    *value = kvm_get_float(*st, KVO_ISO_VAL);
    return true;
}

KvmVec3 shade_iso(const RenderJob& job, const RenderRay& ray, int depth, long long* left)
{
    KvmVec3 background = render_background(ray.direction, job.options->background);
    // The part of the ray inside the ball that holds the field's surface.
    float b = kvm_dot(ray.origin, ray.direction);
    float disc = b * b - (kvm_dot(ray.origin, ray.origin) - RENDER_ISO_RADIUS * RENDER_ISO_RADIUS);
    if (!(disc > 0))  // also a NaN from a damaged direction
        return background;
    float root = std::sqrt(disc);
    float t0 = std::fmax(-b - root, RENDER_RAY_EPSILON), t1 = -b + root;
    if (!(t1 > t0))
        return background;
    // A fixed step: the field need not be a distance, so its value says nothing about how far
    // the surface is. Any sign change is a crossing, from either side.
    int steps = static_cast<int>(std::ceil(RENDER_ISO_STEPS * (t1 - t0) / (2 * RENDER_ISO_RADIUS)));
    if (steps < 2)
        steps = 2;
    float dt = (t1 - t0) / steps;
    auto at = [&](float t) { return kvm_add(ray.origin, kvm_scale(ray.direction, t)); };
    float prev_t = t0, prev_f;
    if (!sample_field(job, ray, depth, left, at(t0), &prev_f))
        return MAGENTA;
    for (int i = 1; i <= steps; i++) {
        float t = t0 + i * dt, f;
        if (!sample_field(job, ray, depth, left, at(t), &f))
            return MAGENTA;
        if (!((prev_f > 0) != (f > 0) && !std::isnan(f) && !std::isnan(prev_f))) {
            prev_t = t, prev_f = f;
            continue;
        }
        float lo = prev_t, hi = t, f_lo = prev_f;
        for (int k = 0; k < RENDER_ISO_BISECTIONS; k++) {
            float mid = (lo + hi) / 2, f_mid;
            if (!sample_field(job, ray, depth, left, at(mid), &f_mid))
                return MAGENTA;
            if ((f_mid > 0) == (f_lo > 0))
                lo = mid, f_lo = f_mid;
            else
                hi = mid;
        }
        KvmVec3 p = at((lo + hi) / 2);
        if (depth == 0)
            thread_states.hit = true;
        // The normal is the field's gradient by central differences, pointing to rising values:
        // out of a region where the field is negative.
        const float h = RENDER_ISO_GRADIENT_STEP;
        float g[3];
        for (int axis = 0; axis < 3; axis++) {
            KvmVec3 a = p, c = p;
            (&a.x)[axis] += h;
            (&c.x)[axis] -= h;
            float fa, fc;
            if (!sample_field(job, ray, depth, left, a, &fa) || !sample_field(job, ray, depth, left, c, &fc))
                return MAGENTA;
            g[axis] = (fa - fc) / (2 * h);
        }
        KvmVec3 n = render_normalize({g[0], g[1], g[2]});
        if (!(kvm_dot(n, n) > 0.5f))
            n = kvm_scale(ray.direction, -1);
        if (kvm_dot(n, ray.direction) > 0)
            n = kvm_scale(n, -1);
        // A white matte surface under the same lights as a surface shader.
        KvmVec3 ambient = kvm_ambient(job.scene);
        KvmVec3 diffuse = kvm_diffuse(job.scene, p, n);
        if (depth == 0 && thread_states.keep_point) {
            float value;
            if (!sample_field(job, ray, depth, left, p, &value))
                return MAGENTA;
        }
        return kvm_add(ambient, diffuse);
    }
    return background;
}

KvmVec3 shade_ray(const RenderJob& job, const RenderRay& ray, int depth, long long* steps)
{
    if (job.program->shadertype == 1)
        return shade_iso(job, ray, depth, steps);
    RenderHit hit;
    if (!render_intersect(job.options->shape, ray, depth == 0 ? 0.0f : RENDER_RAY_EPSILON, &hit))
        return render_background(ray.direction, job.options->background);
    if (depth == 0)
        thread_states.hit = true;
    return shade_surface(job, ray, hit, depth, steps);
}

// Renders rows until none is left; with `png`, encodes the bands of the PNG stream as they
// become ready (between rows, and once the rows are taken, until the stream is done).
void render_rows(const RenderJob& job, RenderImage* image, std::atomic<int>* next_row,
                 std::atomic<int>* rows_done, std::mutex* fault_lock, RenderPngStream* png)
{
    for (;;) {
        if (job.options->cancel && job.options->cancel->load(std::memory_order_relaxed))
            return;
        int y = next_row->fetch_add(1);
        if (y >= image->height)
            break;
        for (int x = 0; x < image->width; x++) {
            RenderPixel pixel;
            // A shown variable is read from the run at the pixel's centre.
            render_pixel(job, x, y, job.show != nullptr, &pixel);
            size_t i = static_cast<size_t>(y) * image->width + x;
            image->faulted[i] = pixel.faulted;
            if (job.show != nullptr) {
                // The linear background where nothing is hit, magenta after a fault: as drawn.
                KvmVec3 v = pixel.hit && !pixel.faulted ? render_shown_value(job, *pixel.state) : pixel.color;
                image->values[3 * i] = v.x;
                image->values[3 * i + 1] = v.y;
                image->values[3 * i + 2] = v.z;
                image->shown[i] = pixel.hit && !pixel.faulted;
            }
            if (pixel.faulted) {
                // The first faulted pixel in row order, so that the report does not depend on how
                // the rows fell to the threads.
                std::lock_guard<std::mutex> hold(*fault_lock);
                image->fault_count++;
                if (image->fault.y < 0 || y < image->fault.y || (y == image->fault.y && x < image->fault.x))
                    image->fault = pixel.fault;
            }
            image->rgb[3 * i] = pixel.color.x;
            image->rgb[3 * i + 1] = pixel.color.y;
            image->rgb[3 * i + 2] = pixel.color.z;
        }
        if (rows_done)
            rows_done->fetch_add(1);
        if (png) {
            render_png_row_done(png, y);
            while (render_png_work(png, false)) {
            }
        }
    }
    if (png)
        while (render_png_work(png, true)) {
        }
}

// The built-ins every hit sets from the geometry, which a starting value would never reach.
const char* const HIT_BUILTINS[] = {"P", "N", "Ng", "I", "E", "s", "t", "u", "v", "du", "dv"};

// Works out each setting once on a scratch state, which also checks the name and the value.
// Parameters are looked for only among the parameters, so that one named like a built-in can be
// set, and built-ins only among the built-ins.
bool prepare_settings(const std::vector<RenderParam>& settings, bool params, KvmState* scratch,
                      std::vector<RenderOverride>* out, std::string* error)
{
    for (const RenderParam& setting : settings) {
        if (!params)
            for (const char* name : HIT_BUILTINS)
                if (setting.name == name) {
                    *error = "--set " + setting.name +
                             ": the renderer sets P, N, Ng, I, E, s, t, u, v, du and dv at every hit";
                    return false;
                }
        const KvmSymbol* sym = params ? kvm_find_parameter(*scratch->program, setting.name) : nullptr;
        for (const KvmSymbol& candidate : scratch->program->symbols)
            if (!params && !sym && candidate.builtin && candidate.name == setting.name)
                sym = &candidate;
        if (!sym) {
            *error = params ? "the shader has no parameter " + setting.name
                            : "--set " + setting.name + ": not a built-in variable";
            return false;
        }
        if (!kvm_set_value(scratch, *sym, setting.value, error)) {
            *error = (params ? "--param " : "--set ") + *error;
            return false;
        }
        RenderOverride o = {sym, {}, {}};
        if (sym->type == KVO_STRING) {
            o.text = scratch->strings[sym->offset];
        } else {
            int n = kvo_slots_of(sym->type) * sym->dim;
            o.slots.assign(scratch->slots.begin() + sym->offset, scratch->slots.begin() + sym->offset + n);
        }
        out->push_back(o);
    }
    return true;
}

uint64_t mix_bits(uint64_t z)
{
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// The mean in linear light of pixel (x, y)'s N x N samples, one in each cell of an even grid
// over the pixel, at a place in the cell drawn from the pixel's own seed. A fault in any sample
// makes the pixel magenta, so the rest are skipped.
KvmVec3 shade_samples(const RenderJob& job, int x, int y)
{
    int n = job.options->aa;
    uint64_t seed =
        mix_bits(RENDER_JITTER_SEED ^ (static_cast<uint64_t>(y) << 32 | static_cast<uint32_t>(x)));
    KvmVec3 sum = {0, 0, 0};
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++) {
            uint64_t bits = mix_bits(seed + static_cast<uint64_t>(j * n + i));
            float jx = static_cast<float>(bits >> 40) * (1.0f / 16777216);
            float jy = static_cast<float>((bits >> 16) & 0xFFFFFF) * (1.0f / 16777216);
            float fx = static_cast<float>(x) + (static_cast<float>(i) + jx) / static_cast<float>(n);
            float fy = static_cast<float>(y) + (static_cast<float>(j) + jy) / static_cast<float>(n);
            long long left = job.options->pixel_steps;
            sum = kvm_add(sum, shade_ray(job, render_camera_ray_at(job.scene.camera, fx, fy), 0, &left));
            if (thread_states.faulted)
                return MAGENTA;
        }
    return kvm_scale(sum, 1.0f / static_cast<float>(n * n));
}

// The options a caller may have filled in out of range; kvorender checks its own first, with
// messages in its terms.
bool check_options(const RenderOptions& o, std::string* error)
{
    const RenderView& v = o.view;
    if (o.width < 1 || o.height < 1)
        *error = "the image needs at least one pixel";
    else if (o.aa < 1 || o.aa > RENDER_MAX_AA)
        *error = "--aa needs 1 to " + std::to_string(RENDER_MAX_AA) + " samples along a side";
    else if (!(std::fabs(v.azimuth) < 1e6f && std::fabs(v.elevation) < 90))
        *error = "--orbit needs a finite azimuth and an elevation strictly between -90 and 90 degrees";
    else if (!(v.distance > 0 && v.distance < 1e6f))
        *error = "--distance needs a distance above 0";
    else if (!(v.fov > 0 && v.fov < 180))
        *error = "--fov needs an angle strictly between 0 and 180 degrees";
    else if (!std::isfinite(o.time))
        *error = "--time needs a finite time";
    else
        return true;
    return false;
}

bool prepare_show(const KvmProgram& program, const std::string& name, const KvmSymbol** show,
                  std::string* error)
{
    const KvmSymbol* sym = render_find_variable(program, name);
    if (sym == nullptr) {
        // The shader's own variables first, then the built-ins.
        std::string names;
        for (int builtin = 0; builtin < 2; builtin++)
            for (const KvmSymbol& s : program.symbols)
                if (s.builtin == (builtin == 1))
                    names += (names.empty() ? "" : ", ") + s.label;
        *error = "--show: the shader has no variable " + name + "; it has " + names;
        return false;
    }
    if (sym->type == KVO_STRING) {
        *error = "--show: " + name + " is a string; only floats and triples can be drawn";
        return false;
    }
    if (sym->dim != 1) {
        *error = "--show: " + name + " is an array; only single floats and triples can be drawn";
        return false;
    }
    *show = sym;
    return true;
}

// The --show image from the values: a float over --range or the image's own finite range, a
// triple over --range or its type's range; magenta where a value is NaN or infinite.
void draw_values(const RenderOptions& options, const KvmSymbol& show, RenderImage* image)
{
    size_t pixels = image->shown.size();
    float lo = options.range_lo, hi = options.range_hi;
    image->range_auto = !options.range_given && !render_default_range(show.type, &lo, &hi);
    image->range_found = false;
    if (image->range_auto) {
        for (size_t i = 0; i < pixels; i++) {
            float v = image->values[3 * i];
            if (!image->shown[i] || !std::isfinite(v))
                continue;
            if (!image->range_found || v < image->range_lo)
                image->range_lo = v;
            if (!image->range_found || v > image->range_hi)
                image->range_hi = v;
            image->range_found = true;
        }
        lo = image->range_lo, hi = image->range_hi;
    }
    image->display = true;
    for (size_t i = 0; i < pixels; i++) {
        KvmVec3 c = {image->values[3 * i], image->values[3 * i + 1], image->values[3 * i + 2]};
        if (image->shown[i]) {
            c = render_show_display(c, lo, hi);
        } else if (!image->faulted[i]) {
            // The background as the PNG of Ci shows it.
            c = {render_srgb8(c.x) / 255.0f, render_srgb8(c.y) / 255.0f, render_srgb8(c.z) / 255.0f};
        }
        image->rgb[3 * i] = c.x;
        image->rgb[3 * i + 1] = c.y;
        image->rgb[3 * i + 2] = c.z;
    }
}

}  // namespace

const KvmSymbol* render_find_variable(const KvmProgram& program, const std::string& name)
{
    for (const KvmSymbol& s : program.symbols)
        if (!s.builtin && s.label == name)
            return &s;
    return kvm_find_symbol(program, name);
}

KvmVec3 render_shown_value(const RenderJob& job, const KvmState& state)
{
    if (job.show->type == KVO_FLOAT) {
        float v = kvm_get_float(state, job.show->offset);
        return {v, v, v};
    }
    return kvm_get_triple(state, job.show->offset);
}

bool render_default_range(int type, float* lo, float* hi)
{
    if (type == KVO_FLOAT)
        return false;
    *lo = type == KVO_COLOR ? 0.0f : -1.0f;
    *hi = 1.0f;
    return true;
}

KvmVec3 render_show_display(const KvmVec3& value, float lo, float hi)
{
    if (!std::isfinite(value.x) || !std::isfinite(value.y) || !std::isfinite(value.z))
        return MAGENTA;
    auto map = [&](float v) {
        if (!(hi > lo))
            return 0.5f;
        float g = (v - lo) / (hi - lo);
        return g < 0 ? 0.0f : g > 1 ? 1.0f : g;
    };
    return {map(value.x), map(value.y), map(value.z)};
}

bool render_prepare(const KvmProgram& program, const RenderOptions& options, RenderJob* job,
                    std::string* error)
{
    if (!check_options(options, error))
        return false;
    job->program = &program;
    job->options = &options;
    job->scene = render_scene(options);
    job->scene.trace = trace_callback;
    job->scene.trace_user = job;
    // The machine asks for one depth more than is followed, so that the deepest rays see the
    // checkerboard along their direction rather than one flat colour.
    job->scene.max_trace_depth = RENDER_TRACE_DEPTH + 1;
    int shorter = options.width < options.height ? options.width : options.height;
    job->pixel_angle = 2 * std::tan(job->scene.camera.fov / 2) / shorter;
    if (options.aa > 1)
        job->pixel_angle /= static_cast<float>(options.aa);
    job->params.clear();
    job->builtins.clear();
    job->show = nullptr;
    if (!options.show.empty() && !prepare_show(program, options.show, &job->show, error))
        return false;
    // A scratch state clears a stack of 256 KB: not worth it when there is nothing to check.
    if (options.builtins.empty() && options.params.empty())
        return true;
    KvmState scratch;
    kvm_init_state(&scratch, program, job->scene);
    return prepare_settings(options.builtins, false, &scratch, &job->builtins, error) &&
           prepare_settings(options.params, true, &scratch, &job->params, error);
}

void render_pixel(const RenderJob& job, int x, int y, bool keep_point, RenderPixel* pixel)
{
    ThreadStates& ts = thread_states;
    ts.faulted = false;
    ts.hit = false;
    ts.keep_point = keep_point;
    ts.p = {0, 0, 0};
    ts.s = ts.t = 0;
    ts.run_steps = job.options->step_limit;
    ts.pixel_steps = job.options->pixel_steps;
    KvmVec3 c;
    long long left = job.options->pixel_steps;
    if (job.options->aa == 1 || keep_point)
        c = shade_ray(job, render_camera_ray(job.scene.camera, static_cast<float>(x), static_cast<float>(y)),
                      0, &left);
    else
        c = shade_samples(job, x, y);
    pixel->hit = ts.hit;
    pixel->faulted = ts.faulted;
    pixel->color = ts.faulted ? MAGENTA : c;
    pixel->fault = RenderFault();
    if (ts.faulted) {
        pixel->fault = ts.fault;
        pixel->fault.x = x;
        pixel->fault.y = y;
    }
    pixel->state = state_for(0);
}

bool render_image(const KvmProgram& program, const RenderOptions& options, RenderImage* image,
                  std::string* error, std::atomic<int>* rows_done, std::vector<uint8_t>* png)
{
    RenderJob job;
    if (!render_prepare(program, options, &job, error))
        return false;

    image->width = options.width;
    image->height = options.height;
    size_t pixels = static_cast<size_t>(options.width) * options.height;
    // Left unwritten here: each pixel's thread writes it (and so first touches the memory).
    image->rgb.clear();
    image->rgb.resize(3 * pixels);
    image->faulted.clear();
    image->faulted.resize(pixels);
    image->fault = RenderFault();
    image->fault_count = 0;
    image->display = false;
    image->range_auto = false;
    image->values.assign(job.show != nullptr ? 3 * pixels : 0, 0.0f);
    image->shown.assign(job.show != nullptr ? pixels : 0, 0);
    // A value view is drawn from the whole image's values once the rows are done, so only
    // Ci's image is encoded during the render.
    RenderPngStream stream;
    bool encode_rows = png && job.show == nullptr;
    if (encode_rows)
        render_png_start(*image, &stream);

    int threads = render_thread_count(options.threads);
    if (threads > options.height)
        threads = options.height;
    std::atomic<int> next_row(0);
    std::mutex fault_lock;
    render_parallel(threads, threads, [&](int) {
        render_rows(job, image, &next_row, rows_done, &fault_lock, encode_rows ? &stream : nullptr);
    });
    if (options.cancel && options.cancel->load()) {
        *error = "the render was cancelled";
        return false;
    }
    if (encode_rows && !render_png_finish(&stream, png, error))
        return false;

    image->first_fault = image->fault.message;
    if (job.show != nullptr)
        draw_values(options, *job.show, image);
    return !png || encode_rows || render_encode_png(*image, threads, png, error);
}
