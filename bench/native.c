/* The machine benchmark's kernels written in C, for the ratios of scripts/bench.sh: compiled with
   -O2 and without -ffast-math, in float, with the same operations in the same order as the
   machine runs them (the light test in double, as the shading library does it). */
#include <math.h>

#include "native.h"

/* for (i = 0; i < 1000000; i += 1) { x = x * 0.5 + i; if (x > y) y = x; else y -= 1; } */
float native_loop_kernel(void)
{
    float x = 0, y = 0, i = 0;
    for (; !(i >= 1000000.0f); i += 1) {
        x = x * 0.5f + i;
        if (x <= y)
            y -= 1;
        else
            y = x;
    }
    return x + y;
}

static void normalize3(const float* a, float* out)
{
    float l = sqrtf(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    if (l > 0) {
        out[0] = a[0] / l, out[1] = a[1] / l, out[2] = a[2] / l;
    } else {
        out[0] = out[1] = out[2] = 0;
    }
}

static void normalize3d(const double* a, double* out)
{
    double l = sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    if (l > 0) {
        out[0] = a[0] * (1 / l), out[1] = a[1] * (1 / l), out[2] = a[2] * (1 / l);
    } else {
        out[0] = out[1] = out[2] = 0;
    }
}

static float powf_rule(float a, float b)
{
    return a < 0 && b != floorf(b) ? 0.0f : powf(a, b);
}

void native_prepare_lights(NativeLights* lights)
{
    for (int k = 0; k < lights->count; k++) {
        double d[3] = {lights->direction[k][0], lights->direction[k][1], lights->direction[k][2]};
        normalize3d(d, lights->unit[k]);
        double back[3] = {lights->unit[k][0] * -1, lights->unit[k][1] * -1, lights->unit[k][2] * -1};
        normalize3d(back, lights->away[k]);
    }
}

/* The plastic-like kernel of bench/plastic_kernel.sl at one shading point: Ci from N, I, Cs. */
void native_plastic_kernel(const NativeLights* lights, const float* n, const float* i, const float* cs,
                           float kd, float ks, float roughness, float angle, float* ci)
{
    float nn[3], v[3], d[3] = {0, 0, 0}, h[3] = {0, 0, 0};
    normalize3(n, nn);
    normalize3(i, v);
    v[0] = -v[0], v[1] = -v[1], v[2] = -v[2];
    double axis_in[3] = {nn[0], nn[1], nn[2]}, axis[3];
    normalize3d(axis_in, axis);
    double cos_angle = cos((double)angle);
    for (int k = 0; k < lights->count; k++) {
        const double* u = lights->unit[k];
        const double* ton = lights->away[k];
        double to[3] = {u[0] * -1, u[1] * -1, u[2] * -1};
        if (ton[0] * axis[0] + ton[1] * axis[1] + ton[2] * axis[2] < cos_angle)
            continue;
        float l[3] = {(float)to[0], (float)to[1], (float)to[2]};
        float cl[3] = {lights->color[k][0], lights->color[k][1], lights->color[k][2]};
        float ln[3], lv[3], hn[3];
        normalize3(l, ln);
        float nl = ln[0] * nn[0] + ln[1] * nn[1] + ln[2] * nn[2];
        lv[0] = ln[0] + v[0], lv[1] = ln[1] + v[1], lv[2] = ln[2] + v[2];
        normalize3(lv, hn);
        float nh = hn[0] * nn[0] + hn[1] * nn[1] + hn[2] * nn[2];
        for (int c = 0; c < 3; c++)
            d[c] += cl[c] * nl;
        float lobe = powf_rule(nh > 0 ? nh : 0, 1 / roughness);
        for (int c = 0; c < 3; c++)
            h[c] += cl[c] * lobe;
    }
    for (int c = 0; c < 3; c++)
        ci[c] = cs[c] * kd * d[c] + ks * h[c];
}
