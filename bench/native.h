/* The machine benchmark's kernels in C (bench/native.c). */
#ifndef KELVAC_BENCH_NATIVE_H
#define KELVAC_BENCH_NATIVE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The distant lights of a light rig: travelling along `direction`, with colour `color`. */
typedef struct {
    int count;
    float direction[8][3];
    float color[8][3];
    double unit[8][3]; /* the unit directions, worked out once by native_prepare_lights */
    double away[8][3]; /* and the unit ways to the lights */
} NativeLights;

float native_loop_kernel(void);
void native_prepare_lights(NativeLights* lights);
/* `angle`: the cone's half angle, pi / 2, which the shader computes at run time. */
void native_plastic_kernel(const NativeLights* lights, const float* n, const float* i, const float* cs,
                           float kd, float ks, float roughness, float angle, float* ci);

#ifdef __cplusplus
}
#endif

#endif
