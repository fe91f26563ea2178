// The shading library of the shader machine: the pure functions behind the noise, spline,
// space, colour, geometry and lighting instructions. The interpreter pops the operands, calls
// one of these and pushes the result; nothing here knows about the stack, storage or code.
// Every choice of formula is written down in docs/machine.md.
#ifndef KELVAC_MACHINE_SHADING_H
#define KELVAC_MACHINE_SHADING_H

#include <cstdint>

#include "scene.h"

// Noise. `dim` is the instruction's dimension operand, 1 to 4; `x` holds that many
// coordinates in the order the position was written (a triple position's x, y, z first, then
// the second position argument). Values lie in [0, 1]; noise is continuous, cellnoise constant
// on each unit cell, pnoise periodic in each coordinate with the matching `period` (a period
// below 1 is taken as 1 after rounding to the nearest integer).
float kvm_noise(int dim, const float* x);
KvmVec3 kvm_noise3(int dim, const float* x);
float kvm_cellnoise(int dim, const float* x);
KvmVec3 kvm_cellnoise3(int dim, const float* x);
float kvm_pnoise(int dim, const float* x, const float* period);
KvmVec3 kvm_pnoise3(int dim, const float* x, const float* period);

// random(): a uniform value in [0, 1) from a generator whose state the machine seeds from the
// shading point, so the same point gives the same sequence in every run.
uint64_t kvm_random_seed(const KvmVec3& p, float s, float t);
float kvm_random(uint64_t* state);

// Splines. `basis` is the instruction's basis code (1 catmull-rom, 2 bezier, 3 bspline,
// 4 hermite, 5 linear); `t` is clamped to [0, 1]; `points` are the n control values in source
// order. Returns false (and leaves *out alone) for an unknown basis or a count the basis cannot
// use (fewer than 4, or for bezier and hermite a count that does not fit the basis' step).
bool kvm_spline(int basis, float t, const float* points, int n, float* out);
bool kvm_spline3(int basis, float t, const KvmVec3* points, int n, KvmVec3* out);
int kvm_spline_basis_code(const char* name);  // "catmull-rom" ... "linear"; 0 for an unknown name

// Colour spaces: codes 1 rgb, 2 hsv, 3 hsl, 4 xyz, 5 xyY, 6 YIQ. Converts c from `from` to
// `to`; returns false for a code outside 1..6.
bool kvm_ctransform(int to, int from, const KvmVec3& c, KvmVec3* out);
int kvm_color_space_code(const char* name);  // "rgb" ... "YIQ"; 0 for an unknown name

// Point spaces: codes 1 raster, 2 screen, 3 camera, 4 world (also "current"), 5 object,
// 6 shader, 7 NDC, all defined by the scene. Converts from `from` to `to`; returns false for a
// code outside 1..7. Points take the whole projective transform (with the division), vectors
// only its linear part, normals the inverse transpose of the linear part.
bool kvm_transform_point(const KvmScene& scene, int to, int from, const KvmVec3& p, KvmVec3* out);
bool kvm_transform_vector(const KvmScene& scene, int to, int from, const KvmVec3& v, KvmVec3* out);
bool kvm_transform_normal(const KvmScene& scene, int to, int from, const KvmVec3& n, KvmVec3* out);
int kvm_point_space_code(const char* name);  // "current" ... "NDC"; 0 for an unknown name

// Geometry, with the usual shading conventions: I points towards the surface, N away from it.
KvmVec3 kvm_reflect(const KvmVec3& i, const KvmVec3& n);
KvmVec3 kvm_refract(const KvmVec3& i, const KvmVec3& n, float eta);  // 0 at total internal reflection
KvmVec3 kvm_faceforward(const KvmVec3& n, const KvmVec3& i, const KvmVec3& nref);
// Fresnel reflection and transmission coefficients and directions for eta = n1 / n2.
void kvm_fresnel(const KvmVec3& i, const KvmVec3& n, float eta, float* kr, float* kt, KvmVec3* r, KvmVec3* t);
KvmVec3 kvm_rotate(const KvmVec3& p, float angle, const KvmVec3& a, const KvmVec3& b);
float kvm_ptlined(const KvmVec3& a, const KvmVec3& b, const KvmVec3& p);
float kvm_depth(const KvmScene& scene, const KvmVec3& p);  // camera-space z mapped to [0, 1]

// Lights. For illuminance: whether `light` shines on `p` from within the cone around `axis`
// of half angle `angle` (angle >= PI accepts every direction; the one-argument form passes
// PI), and if so its L (from p to the light; for a distant light minus its direction) and Cl
// (attenuated colour). Ambient lights are never visited.
bool kvm_light_visits(const KvmLight& light, const KvmVec3& p, const KvmVec3& axis, float angle, KvmVec3* l,
                      KvmVec3* cl);
// The same test with the light and the cone prepared beforehand: the same results.
KvmLightPrep kvm_prepare_light(const KvmLight& light);
KvmCone kvm_prepare_cone(const KvmVec3& axis, float angle);
// The same with cos(angle) given, as std::cos of the angle in double computes it.
KvmCone kvm_prepare_cone(const KvmVec3& axis, float angle, double cos_angle);
bool kvm_light_visits_prepared(const KvmLight& light, const KvmLightPrep& prep, const KvmVec3& p,
                               const KvmCone& cone, KvmVec3* l, KvmVec3* cl);
KvmVec3 kvm_ambient(const KvmScene& scene);
// `preps`: the scene's lights prepared, one per light (a machine state keeps them), or null to
// prepare them here.
KvmVec3 kvm_diffuse(const KvmScene& scene, const KvmVec3& p, const KvmVec3& n,
                    const KvmLightPrep* preps = nullptr);
KvmVec3 kvm_specular(const KvmScene& scene, const KvmVec3& p, const KvmVec3& n, const KvmVec3& v,
                     float roughness, const KvmLightPrep* preps = nullptr);
KvmVec3 kvm_phong(const KvmScene& scene, const KvmVec3& p, const KvmVec3& n, const KvmVec3& v, float size,
                  const KvmLightPrep* preps = nullptr);
// One light's specular weight, as a grey colour: the same lobe as kvm_specular for that light.
KvmVec3 kvm_specularbrdf(const KvmVec3& l, const KvmVec3& n, const KvmVec3& v, float roughness);

#endif
