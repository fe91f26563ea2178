// Transform, shading and spline built-ins: the grammar's actions for this area of the language.
#include "actions.h"

tree* transform_fn(int /*op*/, tree* /*from*/, tree* /*to*/, tree* /*value*/)
{
    return nullptr;
}

tree* ctransform_fn(tree* /*from*/, tree* /*to*/, tree* /*value*/)
{
    return nullptr;
}

tree* ambient_fn()
{
    return nullptr;
}

tree* diffuse_fn(tree* /*a*/)
{
    return nullptr;
}

tree* shading_fn(int /*op*/, tree* /*a*/, tree* /*b*/, tree* /*c*/)
{
    return nullptr;
}

tree* specularbrdf_fn(tree* /*a*/, tree* /*b*/, tree* /*c*/, tree* /*d*/)
{
    return nullptr;
}

tree* trace_fn(tree* /*a*/, tree* /*b*/)
{
    return nullptr;
}

tree* spline_fn(tree* /*value*/, tree* /*points*/)
{
    return nullptr;
}

tree* spline_basis_fn(int /*basis_index*/, tree* /*value*/, tree* /*points*/)
{
    return nullptr;
}

tree* depth_fn(tree* /*a*/)
{
    return nullptr;
}

tree* rotate_fn(tree* /*a*/, tree* /*angle*/, tree* /*b*/, tree* /*c*/)
{
    return nullptr;
}

tree* ptlined_fn(tree* /*a*/, tree* /*b*/, tree* /*c*/)
{
    return nullptr;
}

tree* not_implemented(int /*op*/)
{
    return nullptr;
}

tree* lightsource_fn()
{
    return nullptr;
}
