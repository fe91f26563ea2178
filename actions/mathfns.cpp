// Math, geometry and noise built-ins: the grammar's actions for this area of the language.
#include "actions.h"

tree* float_fn1(int /*op*/, tree* /*a*/)
{
    return nullptr;
}

tree* float_fn2(int /*op*/, tree* /*a*/, tree* /*b*/)
{
    return nullptr;
}

tree* min_max_fn(int /*op*/, tree* /*a*/, tree* /*b*/, tree* /*more*/)
{
    return nullptr;
}

tree* clamp_fn(tree* /*a*/, tree* /*lo*/, tree* /*hi*/)
{
    return nullptr;
}

tree* smoothstep_fn(tree* /*a*/, tree* /*b*/, tree* /*c*/)
{
    return nullptr;
}

tree* component_fn(int /*op*/, tree* /*a*/)
{
    return nullptr;
}

tree* comp_fn(tree* /*a*/, tree* /*index*/)
{
    return nullptr;
}

tree* length_fn(tree* /*a*/)
{
    return nullptr;
}

tree* distance_fn(tree* /*a*/, tree* /*b*/)
{
    return nullptr;
}

tree* normalize_fn(tree* /*a*/)
{
    return nullptr;
}

tree* faceforward_fn(tree* /*a*/, tree* /*b*/, tree* /*c*/)
{
    return nullptr;
}

tree* reflect_fn(tree* /*a*/, tree* /*b*/)
{
    return nullptr;
}

tree* refract_fn(tree* /*a*/, tree* /*b*/, tree* /*c*/)
{
    return nullptr;
}

tree* mix_fn(tree* /*a*/, tree* /*b*/, tree* /*t*/)
{
    return nullptr;
}

tree* noise_fn(int /*op*/, int /*context_type*/, tree* /*x*/, tree* /*y*/)
{
    return nullptr;
}

tree* pnoise_fn(int /*context_type*/, tree* /*p*/, tree* /*t*/, tree* /*q*/, tree* /*r*/)
{
    return nullptr;
}

tree* random_fn(int /*context_type*/)
{
    return nullptr;
}
