// Shading the preview: every camera ray is followed into the scene, a surface shader runs where it
// meets the shape and an iso_function shader is sampled along it; `trace` calls from the shader come
// back here through the scene's callback. Rows are handed to the threads through one atomic counter.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "render.h"
#include "shading.h"

namespace {

const KvmVec3 MAGENTA = {1, 0, 1};

// A parameter override as the slots (or the string) it leaves, worked out once.
struct Override {
    const KvmSymbol* symbol;
    std::vector<float> slots;  // the values from the symbol's first slot on
    std::string text;          // a string parameter's value
};

// What every thread shares, read-only.
struct Job {
    const KvmProgram* program;
    const RenderOptions* options;
    KvmScene scene;
    KvmVec3 eye;
    float pixel_angle;  // the width of a pixel at unit distance, for du and dv
    std::vector<Override> overrides;
    // The message of the first faulted pixel in reading order, so that the report does not
    // depend on how the rows fell to the threads.
    mutable std::mutex fault_lock;
    mutable size_t fault_index = SIZE_MAX;
};

// One machine state per ray depth, so that a trace callback never reuses the state of the run
// that called it; and the fault of the pixel being rendered, nested runs included.
struct ThreadStates {
    std::vector<std::unique_ptr<KvmState>> by_depth;
    bool faulted = false;
    std::string fault;
    long long pixel_steps = 0;  // the pixel's budget, for the fault message
};

thread_local ThreadStates thread_states;

KvmState* state_for(int depth)
{
    ThreadStates& ts = thread_states;
    while (static_cast<int>(ts.by_depth.size()) <= depth)
        ts.by_depth.push_back(std::make_unique<KvmState>());
    return ts.by_depth[depth].get();
}

void note_fault(const KvmState& state)
{
    if (!thread_states.faulted) {
        thread_states.fault = state.fault;
        // A run given less than its own limit stopped because its ray tree used up the steps.
        size_t what = state.fault.find("): ");
        if (state.steps > state.step_limit && state.step_limit < RENDER_STEP_LIMIT &&
            what != std::string::npos)
            thread_states.fault =
                state.fault.substr(0, what + 3) + "the step limit of the pixel's ray tree is reached (" +
                std::to_string(RENDER_STEP_LIMIT) + " instructions a run with the rays it traces, " +
                std::to_string(thread_states.pixel_steps) + " the whole pixel)";
    }
    thread_states.faulted = true;
}

// Runs the shader at one point whose built-ins the caller has set: defaults, overrides, body.
// Its steps, traced rays included, are taken out of *steps_left.
bool run_point(const Job& job, KvmState* st, long long* steps_left)
{
    bool ok = kvm_run_init(st);
    if (ok) {
        for (const Override& o : job.overrides) {
            if (o.symbol->type == KVO_STRING)
                st->strings[o.symbol->offset] = o.text;
            else
                for (size_t i = 0; i < o.slots.size(); i++)
                    st->slots[o.symbol->offset + i] = o.slots[i];
        }
        ok = kvm_run_body(st);
    }
    *steps_left -= st->steps;
    if (!ok)
        note_fault(*st);
    return ok;
}

void start_point(const Job& job, KvmState* st, int depth, const RenderRay& ray, const KvmVec3& p,
                 long long steps_left)
{
    kvm_init_state(st, *job.program, job.scene);
    st->ray_depth = depth;
    st->step_limit = std::max(0LL, std::min(RENDER_STEP_LIMIT, steps_left));
    // The preview shows no printf output: it is counted against the limits, never kept.
    st->keep_output = false;
    kvm_set_triple(st, KVO_CS, {1, 1, 1});
    kvm_set_triple(st, KVO_OS, {1, 1, 1});
    // A shader that never sets Oi is opaque, as surface shaders are written: Oi starts as Os.
    kvm_set_triple(st, KVO_OI, {1, 1, 1});
    kvm_set_triple(st, KVO_P, p);
    kvm_set_triple(st, KVO_E, ray.origin);
    kvm_set_triple(st, KVO_I, kvm_sub(p, ray.origin));
}

KvmVec3 shade_ray(const Job& job, const RenderRay& ray, int depth, long long* steps);

KvmVec3 trace_callback(const KvmScene&, const KvmVec3& from, const KvmVec3& dir, int depth, long long* steps,
                       void* user)
{
    const Job& job = *static_cast<const Job*>(user);
    KvmVec3 d = render_normalize(dir);
    if (depth > RENDER_TRACE_DEPTH)
        return render_background(d);
    return shade_ray(job, {from, d}, depth, steps);
}

KvmVec3 shade_surface(const Job& job, const RenderRay& ray, const RenderHit& hit, int depth, long long* steps)
{
    KvmState* st = state_for(depth);
    start_point(job, st, depth, ray, hit.p, *steps);
    kvm_set_triple(st, KVO_N, hit.n);
    kvm_set_triple(st, KVO_NG, hit.n);
    kvm_set_float(st, KVO_S, hit.u);
    kvm_set_float(st, KVO_T, hit.v);
    kvm_set_float(st, KVO_U, hit.u);
    kvm_set_float(st, KVO_V, hit.v);
    // du and dv: the parameter step of one pixel's footprint at the hit, at most the whole range.
    float footprint = job.pixel_angle * hit.distance;
    kvm_set_float(st, KVO_DU, hit.dpdu > footprint ? footprint / hit.dpdu : 1.0f);
    kvm_set_float(st, KVO_DV, hit.dpdv > footprint ? footprint / hit.dpdv : 1.0f);
    if (!run_point(job, st, steps))
        return MAGENTA;
    return render_composite(kvm_get_triple(*st, KVO_CI), kvm_get_triple(*st, KVO_OI),
                            render_background(ray.direction));
}

bool sample_field(const Job& job, const RenderRay& ray, int depth, long long* steps, const KvmVec3& p,
                  float* value)
{
    KvmState* st = state_for(depth);
    start_point(job, st, depth, ray, p, *steps);
    if (!run_point(job, st, steps))
        return false;
    *value = kvm_get_float(*st, KVO_ISO_VAL);
    return true;
}

KvmVec3 shade_iso(const Job& job, const RenderRay& ray, int depth, long long* left)
{
    KvmVec3 background = render_background(ray.direction);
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
        return kvm_add(ambient, diffuse);
    }
    return background;
}

KvmVec3 shade_ray(const Job& job, const RenderRay& ray, int depth, long long* steps)
{
    if (job.program->shadertype == 1)
        return shade_iso(job, ray, depth, steps);
    RenderHit hit;
    if (!render_intersect(job.options->shape, ray, depth == 0 ? 0.0f : RENDER_RAY_EPSILON, &hit))
        return render_background(ray.direction);
    return shade_surface(job, ray, hit, depth, steps);
}

void render_rows(const Job& job, RenderImage* image, std::atomic<int>* next_row, std::atomic<int>* rows_done)
{
    for (;;) {
        if (job.options->cancel && job.options->cancel->load(std::memory_order_relaxed))
            return;
        int y = next_row->fetch_add(1);
        if (y >= image->height)
            return;
        for (int x = 0; x < image->width; x++) {
            thread_states.faulted = false;
            thread_states.pixel_steps = job.options->pixel_steps;
            long long pixel_left = job.options->pixel_steps;
            RenderRay ray = render_camera_ray(job.scene.camera, static_cast<float>(x), static_cast<float>(y));
            KvmVec3 c = shade_ray(job, ray, 0, &pixel_left);
            size_t i = static_cast<size_t>(y) * image->width + x;
            if (thread_states.faulted) {
                c = MAGENTA;
                image->faulted[i] = 1;
                std::lock_guard<std::mutex> hold(job.fault_lock);
                if (i < job.fault_index) {
                    job.fault_index = i;
                    image->first_fault = thread_states.fault;
                }
            }
            image->rgb[3 * i] = c.x;
            image->rgb[3 * i + 1] = c.y;
            image->rgb[3 * i + 2] = c.z;
        }
        if (rows_done)
            rows_done->fetch_add(1);
    }
}

// Works out each override once on a scratch state, which also checks the name and the value.
bool prepare_overrides(Job* job, std::string* error)
{
    KvmState scratch;
    kvm_init_state(&scratch, *job->program, job->scene);
    for (const RenderParam& param : job->options->params) {
        const KvmSymbol* sym = kvm_find_parameter(*job->program, param.name);
        if (!sym) {
            *error = "the shader has no parameter " + param.name;
            return false;
        }
        if (!kvm_set_value(&scratch, *sym, param.value, error))
            return false;
        Override o = {sym, {}, {}};
        if (sym->type == KVO_STRING) {
            o.text = scratch.strings[sym->offset];
        } else {
            int n = kvo_slots_of(sym->type) * sym->dim;
            o.slots.assign(scratch.slots.begin() + sym->offset, scratch.slots.begin() + sym->offset + n);
        }
        job->overrides.push_back(o);
    }
    return true;
}

}  // namespace

bool render_image(const KvmProgram& program, const RenderOptions& options, RenderImage* image,
                  std::string* error, std::atomic<int>* rows_done)
{
    Job job;
    job.program = &program;
    job.options = &options;
    job.scene = render_scene(options.width, options.height);
    job.scene.lights = options.lights;
    job.scene.trace = trace_callback;
    job.scene.trace_user = &job;
    // The machine asks for one depth more than is followed, so that the deepest rays see the
    // checkerboard along their direction rather than one flat colour.
    job.scene.max_trace_depth = RENDER_TRACE_DEPTH + 1;
    job.eye = render_eye(job.scene.camera);
    int shorter = options.width < options.height ? options.width : options.height;
    job.pixel_angle = 2 * std::tan(job.scene.camera.fov / 2) / shorter;
    if (!prepare_overrides(&job, error))
        return false;

    image->width = options.width;
    image->height = options.height;
    size_t pixels = static_cast<size_t>(options.width) * options.height;
    image->rgb.assign(3 * pixels, 0.0f);
    image->faulted.assign(pixels, 0);
    image->first_fault.clear();

    int threads = options.threads;
    if (threads <= 0) {
        threads = static_cast<int>(std::thread::hardware_concurrency());
        if (threads <= 0)
            threads = 1;
    }
    if (threads > options.height)
        threads = options.height;
    std::atomic<int> next_row(0);
    std::vector<std::thread> workers;
    for (int i = 1; i < threads; i++)
        workers.emplace_back(render_rows, std::cref(job), image, &next_row, rows_done);
    render_rows(job, image, &next_row, rows_done);
    for (std::thread& w : workers)
        w.join();
    if (options.cancel && options.cancel->load()) {
        *error = "the render was cancelled";
        return false;
    }

    image->fault_count = 0;
    for (size_t i = 0; i < pixels; i++)
        image->fault_count += image->faulted[i];
    return true;
}
