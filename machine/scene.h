// What the shader machine sees of the world around a shading point: the lights, the camera that
// defines the named spaces, and the ray caster behind `trace`. A caller (kvorun, the preview
// renderer, the tests) fills one KvmScene and shares it, read-only, among any number of runs.
// Every position and direction here is in world space, which is also the shader's "current" space.
#ifndef KELVAC_MACHINE_SCENE_H
#define KELVAC_MACHINE_SCENE_H

#include <cstddef>
#include <string>
#include <vector>

struct KvmVec3 {
    float x, y, z;
};

enum KvmLightKind {
    KVM_AMBIENT_LIGHT,  // no direction: only ambient() sees it, illuminance never visits it
    KVM_DISTANT_LIGHT,  // parallel rays along `direction`
    KVM_POINT_LIGHT,    // from `position` in every direction
    KVM_SPOT_LIGHT,     // from `position` within `cone_angle` of `direction`
};

struct KvmLight {
    KvmLightKind kind;  // what kind of light
    KvmVec3 position;   // point and spot lights: where the light is
    KvmVec3 direction;  // distant and spot lights: the way the light travels, unit length
    KvmVec3 color;      // colour times intensity, as it arrives at unit distance
    float cone_angle;   // spot lights: half angle of the cone in radians
    float falloff;      // exponent of the distance attenuation: 0 none, 2 inverse square
};

// What the lights' test of a shading point needs of a light, worked out once for a scene (the
// machine's state keeps it while its scene's lights stay the same): the unit direction and the
// unit way back, and for a spot light the cosine of its cone's half angle.
struct KvmLightPrep {
    double dir[3];    // the unit direction the light travels
    double away[3];   // the unit vector against dir: the way to a distant light
    double cos_cone;  // cos(cone_angle)
};

// An illuminance statement's cone, worked out once when its loop starts: the unit axis and the
// cosine of the half angle; `every` for an angle of pi or more (or NaN), which accepts every light.
struct KvmCone {
    double axis[3];    // unit axis
    double cos_angle;  // cos(half angle)
    bool every;        // the cone takes every direction
};

// A pinhole camera in the usual shading convention: camera space has the eye at the origin,
// looking down +z, with +x to the right and +y up (a left-handed frame). Screen space is the
// perspective projection, the image spanning [-aspect, aspect] x [-1, 1] for a wide image
// (or [-1, 1] x [-1/aspect, 1/aspect] for a tall one); NDC maps the image to [0, 1] x [0, 1]
// with y down; raster is NDC in pixels.
struct KvmCamera {
    float camera_to_world[4][4];  // row-major, points as column vectors: world = M * camera
    float fov;                    // full field of view across the image's shorter side, radians
    int width, height;            // image size in pixels
};

struct KvmScene;

// Follows a ray for `trace`: returns the colour seen from `from` along `dir` (world space).
// `depth` is the depth of the new ray (1 for a ray traced from a camera hit). The callee may
// run shaders itself; it must return the background colour when it does not follow the ray.
// `*steps` holds the instructions the tracing run has left: the callee takes what its own runs
// execute out of it (and gives them no more), so that a whole ray tree shares one budget.
using KvmTraceFn = KvmVec3 (*)(const KvmScene& scene, const KvmVec3& from, const KvmVec3& dir, int depth,
                               long long* steps, void* user);

struct KvmScene {
    std::vector<KvmLight> lights;  // every light, ambient ones included
    KvmCamera camera;              // defines "camera", "screen", "NDC" and "raster"
    float object_to_world[4][4];   // defines "object"
    float shader_to_world[4][4];   // defines "shader"
    KvmVec3 background;            // what trace returns when nothing follows the ray
    KvmTraceFn trace = nullptr;    // null: trace returns `background`
    void* trace_user = nullptr;    // handed to `trace` unchanged
    int max_trace_depth = 4;       // rays deeper than this return `background`
};

// A scene with the documented defaults of kvorun: identity object and shader spaces, a camera
// at (0, 0, -5) looking at the origin, 45 degrees, 256 x 256, a black background, and the
// default light rig (one ambient light and a key, fill and rim light).
KvmScene kvm_default_scene();

// A light rig from its JSON text (docs/machine.md, "Light rigs"), replacing *lights; false with
// *error saying which light is wrong and why. kvm_read_lights reads the file `path` first (at
// most KVM_LIGHTS_FILE_BYTES: a larger file, or an endless one, is refused), and its messages
// start with the path.
constexpr size_t KVM_LIGHTS_FILE_BYTES = 1048576;
bool kvm_parse_lights(const std::string& text, std::vector<KvmLight>* lights, std::string* error);
bool kvm_read_lights(const std::string& path, std::vector<KvmLight>* lights, std::string* error);

#endif
