// kvorun's default scene: a camera in front of the origin and a light rig of the usual
// four lights, so that a shader run at the default shading point sees light from several sides.
#include <cmath>

#include "scene.h"

namespace {

void identity(float m[4][4])
{
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            m[r][c] = r == c ? 1.0f : 0.0f;
}

KvmVec3 unit(float x, float y, float z)
{
    float l = std::sqrt(x * x + y * y + z * z);
    return {x / l, y / l, z / l};
}

KvmLight distant(KvmVec3 direction, float intensity)
{
    return {KVM_DISTANT_LIGHT, {0, 0, 0}, direction, {intensity, intensity, intensity}, 0, 0};
}

}  // namespace

KvmScene kvm_default_scene()
{
    KvmScene scene;
    // The eye at (0, 0, -5) looks along +z at the origin: camera space is world space moved back.
    identity(scene.camera.camera_to_world);
    scene.camera.camera_to_world[2][3] = -5;
    scene.camera.fov = 45.0f * 3.14159265358979f / 180.0f;
    scene.camera.width = 256;
    scene.camera.height = 256;
    identity(scene.object_to_world);
    identity(scene.shader_to_world);
    scene.background = {0, 0, 0};
    // Directions are the way the light travels. The key comes from the upper left in front,
    // the fill from the right, the rim from behind and above.
    scene.lights.push_back({KVM_AMBIENT_LIGHT, {0, 0, 0}, {0, 0, 0}, {0.1f, 0.1f, 0.1f}, 0, 0});
    scene.lights.push_back(distant(unit(1, -1, 1), 0.8f));
    scene.lights.push_back(distant(unit(-1, 0, 1), 0.3f));
    scene.lights.push_back(distant(unit(0, -1, -1), 0.5f));
    return scene;
}
