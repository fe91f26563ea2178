surface s() {
    float kr, kt, k[2], i;
    vector R, T[2];
    fresnel(I, N, 1.5, kr, kt);
    fresnel(I, N, 1.5, kr, k[i], R, T[i]);
}
