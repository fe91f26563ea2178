surface s()
{
    fresnel(I, N, dv = du, u, v);
}
