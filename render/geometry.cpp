// The preview scene: the camera, the two shapes and their ray intersections with the surface
// parameters the shader sees, the light rig and the checkerboard behind everything. All of it is
// in world space, which the machine also takes as the shader's "current" space.
#include <cmath>

#include "render.h"

namespace {

constexpr float PI = 3.14159265358979f;
constexpr double PI_DOUBLE = 3.14159265358979323846;

}  // namespace

// A vector whose length is 0 or NaN comes back as it is, where the shading library's normalize
// gives zero: the preview keeps a damaged direction visible rather than dropping it.
KvmVec3 render_normalize(const KvmVec3& a)
{
    float l = std::sqrt(kvm_dot(a, a));
    return l > 0 ? kvm_scale(a, 1 / l) : a;
}

KvmCamera render_camera(int width, int height, const RenderView& view)
{
    KvmCamera camera;
    // Degrees to radians in double, so that 30 and 45 give the nearest floats to pi/6 and pi/4.
    float azimuth = static_cast<float>(view.azimuth * PI_DOUBLE / 180);
    float elevation = static_cast<float>(view.elevation * PI_DOUBLE / 180);
    float d = view.distance, level = d * std::cos(elevation);
    KvmVec3 eye = {level * std::sin(azimuth), d * std::sin(elevation), -level * std::cos(azimuth)};
    // Camera space is left-handed (+z ahead, +x right, +y up), like world space seen from -z, so
    // right = up x ahead and the camera's up = ahead x right.
    KvmVec3 ahead = render_normalize(kvm_scale(eye, -1));
    KvmVec3 right = render_normalize(kvm_cross({0, 1, 0}, ahead));
    KvmVec3 up = kvm_cross(ahead, right);
    KvmVec3 columns[4] = {right, up, ahead, eye};
    for (int c = 0; c < 4; c++) {
        camera.camera_to_world[0][c] = columns[c].x;
        camera.camera_to_world[1][c] = columns[c].y;
        camera.camera_to_world[2][c] = columns[c].z;
        camera.camera_to_world[3][c] = c == 3 ? 1.0f : 0.0f;
    }
    camera.fov = static_cast<float>(view.fov * PI_DOUBLE / 180);
    camera.width = width;
    camera.height = height;
    return camera;
}

KvmVec3 render_eye(const KvmCamera& camera)
{
    return {camera.camera_to_world[0][3], camera.camera_to_world[1][3], camera.camera_to_world[2][3]};
}

RenderRay render_camera_ray(const KvmCamera& camera, float x, float y)
{
    return render_camera_ray_at(camera, x + 0.5f, y + 0.5f);
}

RenderRay render_camera_ray_at(const KvmCamera& camera, float fx, float fy)
{
    // Screen space spans [-1, 1] across the shorter side, the field of view across that side.
    float w = static_cast<float>(camera.width), h = static_cast<float>(camera.height);
    float half = std::tan(camera.fov / 2);
    float scale = 2 / (w < h ? w : h);
    float sx = (fx - w / 2) * scale * half;
    float sy = (h / 2 - fy) * scale * half;
    const float(*m)[4] = camera.camera_to_world;
    KvmVec3 d = {m[0][0] * sx + m[0][1] * sy + m[0][2], m[1][0] * sx + m[1][1] * sy + m[1][2],
                 m[2][0] * sx + m[2][1] * sy + m[2][2]};
    return {render_eye(camera), render_normalize(d)};
}

bool render_intersect(RenderShape shape, const RenderRay& ray, float t_min, RenderHit* hit)
{
    const KvmVec3& o = ray.origin;
    const KvmVec3& d = ray.direction;
    if (shape == RENDER_SPHERE) {
        float b = kvm_dot(o, d);
        float disc = b * b - (kvm_dot(o, o) - 1);
        if (!(disc >= 0))  // also a NaN from a damaged direction
            return false;
        float root = std::sqrt(disc);
        float t = -b - root;
        if (!(t >= t_min))
            t = -b + root;  // from inside the sphere (a refracted ray): its far side
        if (!(t >= t_min))
            return false;
        KvmVec3 p = kvm_add(o, kvm_scale(d, t));
        KvmVec3 n = render_normalize(p);
        hit->distance = t;
        hit->p = p;
        hit->n = n;
        // u runs once around the vertical axis, 0.5 at the point facing the camera's side (-z)
        // and growing to the right; v runs from the south pole (0) to the north pole (1).
        hit->u = 0.5f + std::atan2(n.x, -n.z) / (2 * PI);
        hit->v = 0.5f + std::asin(std::fmax(-1.0f, std::fmin(1.0f, n.y))) / PI;
        hit->dpdu = 2 * PI * std::sqrt(n.x * n.x + n.z * n.z);
        hit->dpdv = PI;
        return true;
    }
    if (d.y == 0)
        return false;
    float t = -o.y / d.y;
    if (!(t >= t_min))
        return false;
    KvmVec3 p = kvm_add(o, kvm_scale(d, t));
    if (!(std::fabs(p.x) <= 1 && std::fabs(p.z) <= 1))
        return false;
    p.y = 0;
    hit->distance = t;
    hit->p = p;
    hit->n = {0, 1, 0};
    hit->u = (p.x + 1) / 2;  // left to right
    hit->v = (p.z + 1) / 2;  // near edge to far edge
    hit->dpdu = 2;
    hit->dpdv = 2;
    return true;
}

std::vector<KvmLight> render_lights()
{
    // The rig is placed around the camera (ahead, right and up as in render_camera): the key
    // from the upper left in front, the fill from the right at the camera's height, the rim
    // from behind and above, outlining the top edge. Each direction is the way the light travels.
    KvmCamera camera = render_camera(1, 1);
    const float(*m)[4] = camera.camera_to_world;
    KvmVec3 right = {m[0][0], m[1][0], m[2][0]};
    KvmVec3 up = {m[0][1], m[1][1], m[2][1]};
    KvmVec3 ahead = {m[0][2], m[1][2], m[2][2]};
    auto towards = [&](float r, float u, float a) {
        KvmVec3 l = kvm_add(kvm_add(kvm_scale(right, r), kvm_scale(up, u)), kvm_scale(ahead, a));
        return kvm_scale(render_normalize(l), -1);
    };
    auto light = [](KvmLightKind kind, KvmVec3 direction, float intensity) {
        return KvmLight{kind, {0, 0, 0}, direction, {intensity, intensity, intensity}, 0, 0};
    };
    return {
        light(KVM_AMBIENT_LIGHT, {0, 0, 0}, 0.05f),
        light(KVM_DISTANT_LIGHT, towards(-1, 1, -1), 0.7f),     // key
        light(KVM_DISTANT_LIGHT, towards(1, 0, -0.5f), 0.25f),  // fill
        light(KVM_DISTANT_LIGHT, towards(0, 1, 1), 0.6f),       // rim
    };
}

KvmVec3 render_background(const KvmVec3& direction, const RenderBackground& background)
{
    if (background.kind == RENDER_BACKGROUND_COLOR)
        return background.color;
    if (background.kind == RENDER_BACKGROUND_GRADIENT) {
        // The height of the unit direction, 0 straight down to 1 straight up; the middle for a
        // zero or damaged direction.
        float length = std::sqrt(kvm_dot(direction, direction));
        float h = length > 0 && length < INFINITY ? (direction.y / length + 1) / 2 : 0.5f;
        if (!(h >= 0 && h <= 1))
            h = 0.5f;
        return kvm_add(kvm_scale(RENDER_GRADIENT_BOTTOM, 1 - h), kvm_scale(RENDER_GRADIENT_TOP, h));
    }
    // The face of the cube the direction points at is its largest component; the other two,
    // divided by it, are the coordinates on that face.
    float ax = std::fabs(direction.x), ay = std::fabs(direction.y), az = std::fabs(direction.z);
    float p, q;
    if (ax >= ay && ax >= az) {
        if (!(ax > 0))
            return {RENDER_CHECK_DARK, RENDER_CHECK_DARK, RENDER_CHECK_DARK};
        p = direction.y / ax, q = direction.z / ax;
    } else if (ay >= az) {
        p = direction.x / ay, q = direction.z / ay;
    } else {
        p = direction.x / az, q = direction.y / az;
    }
    // A NaN or infinite direction (from a shader's arithmetic) has no face: the dark grey.
    if (!(std::fabs(p) <= 1 && std::fabs(q) <= 1))
        return {RENDER_CHECK_DARK, RENDER_CHECK_DARK, RENDER_CHECK_DARK};
    long long cell = static_cast<long long>(std::floor(p / RENDER_CHECK_SIZE)) +
                     static_cast<long long>(std::floor(q / RENDER_CHECK_SIZE));
    float g = (cell & 1) ? RENDER_CHECK_DARK : RENDER_CHECK_LIGHT;
    return {g, g, g};
}

void render_object_to_world(RenderUp up, float m[4][4])
{
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            m[r][c] = r == c ? 1.0f : 0.0f;
    if (up == RENDER_UP_Z) {
        // A quarter turn about x: object z goes to world y, object y to world -z. A rotation,
        // not a mirror, so cross products keep their sense.
        m[1][1] = 0, m[1][2] = 1;
        m[2][1] = -1, m[2][2] = 0;
    }
}

KvmScene render_scene(const RenderOptions& options)
{
    KvmScene scene = kvm_default_scene();
    scene.camera = render_camera(options.width, options.height, options.view);
    scene.lights = options.lights;
    render_object_to_world(options.up, scene.object_to_world);
    render_object_to_world(options.up, scene.shader_to_world);
    // What the machine's trace gives without the renderer (past its depth limit): the
    // background's mean, which is the checkerboard's mean grey or the gradient's middle.
    float grey = (RENDER_CHECK_LIGHT + RENDER_CHECK_DARK) / 2;
    scene.background = {grey, grey, grey};
    if (options.background.kind != RENDER_BACKGROUND_CHECKER)
        scene.background = render_background({0, 0, 0}, options.background);
    return scene;
}
