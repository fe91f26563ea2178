// The machine's arithmetic where the instruction set leaves the meaning open (docs/machine.md,
// "Arithmetic"): one definition that the straightforward interpreter and the fast form share, so
// that both compute the same bits. Inline functions rather than a source file of their own: the
// fast form's fused instructions would otherwise pay a call for every addition.
#ifndef KELVAC_MACHINE_ARITH_H
#define KELVAC_MACHINE_ARITH_H

#include <cmath>

#include "scene.h"

// Division by zero gives 0.
inline float kvm_div(float a, float b)
{
    return b == 0 ? 0.0f : a / b;
}

inline float kvm_max(float a, float b)
{
    return a > b ? a : b;
}

inline float kvm_min(float a, float b)
{
    return a < b ? a : b;
}

// clamp(x, lo, hi) is min(max(x, lo), hi): with lo > hi it gives hi.
inline float kvm_clamp(float x, float lo, float hi)
{
    return kvm_min(kvm_max(x, lo), hi);
}

// The square root of a negative number is 0.
inline float kvm_sqrt(float x)
{
    return x > 0 ? std::sqrt(x) : 0.0f;
}

inline float kvm_mix(float a, float b, float t)
{
    return a * (1 - t) + b * t;
}

// A negative base with a fractional exponent has no real power: 0, like the other domain errors.
inline float kvm_pow(float a, float b)
{
    return a < 0 && b != std::floor(b) ? 0.0f : std::pow(a, b);
}

inline float kvm_length(const KvmVec3& a)
{
    return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}

// The zero vector normalizes to itself.
inline KvmVec3 kvm_normalize(const KvmVec3& a)
{
    float l = kvm_length(a);
    return l > 0 ? KvmVec3{a.x / l, a.y / l, a.z / l} : KvmVec3{0, 0, 0};
}

#endif
