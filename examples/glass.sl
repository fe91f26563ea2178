/* Glass: fresnel splits the light between a reflected ray and a refracted one, and each
   ray is traced into the scene; the lamps add a small highlight on top. When the ray
   inside the glass cannot leave it (total internal reflection) the transmitted share is 0
   and no refraction ray is traced. */
surface glass(float eta = 1.5; float Ks = 0.5; float roughness = 0.05)
{
    vector In = normalize(I);
    vector Nf = faceforward(normalize(N), I);
    float Kr, Kt;
    vector R, T;

    fresnel(In, Nf, 1 / eta, Kr, Kt, R, T);

    Ci = Kr * trace(P, R);
    if (Kt > 0)
        Ci += Kt * trace(P, T);
    Ci += Ks * specular(Nf, -In, roughness);
    Oi = 1;
}
