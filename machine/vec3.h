// Vector arithmetic on any record with fields x, y and z: the float KvmVec3 of the machine's
// interface and the renderer, and the double vectors the shading library computes in. Each
// operation works in the precision of its operands, so a float caller rounds at every step as
// before and the shading library still rounds to float only at its end.
#ifndef KELVAC_MACHINE_VEC3_H
#define KELVAC_MACHINE_VEC3_H

template <typename V>
V kvm_add(const V& a, const V& b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

template <typename V>
V kvm_sub(const V& a, const V& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

// The factor takes the vector's own precision: a double factor scales a KvmVec3 as a float.
template <typename V>
V kvm_scale(const V& a, decltype(V::x) k)
{
    return {a.x * k, a.y * k, a.z * k};
}

template <typename V>
decltype(V::x) kvm_dot(const V& a, const V& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

template <typename V>
V kvm_cross(const V& a, const V& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

#endif
