/* The plastic-like kernel of the machine's benchmark: normalize, dot and pow over the lights. */
surface plastic_kernel(float Kd = 0.5, Ks = 0.5, roughness = 0.1)
{
    normal Nn = normalize(N);
    vector V = -normalize(I);
    color d = 0, h = 0;
    illuminance(P, Nn, PI / 2) {
        vector Ln = normalize(L);
        float nl = Ln . Nn;
        float nh = normalize(Ln + V) . Nn;
        d += Cl * nl;
        h += Cl * pow(max(nh, 0), 1 / roughness);
    }
    Ci = Cs * Kd * d + Ks * h;
}
