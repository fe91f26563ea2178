/* A cartoon surface: the light that reaches the surface is cut into three flat bands, and
   where the surface turns away from the eye, at the silhouette, it is drawn in ink. */
surface toon(float bright = 0.6; float dim = 0.2; float rim = 0.3; color ink = 0)
{
    vector Nf = faceforward(normalize(N), I);
    vector V = -normalize(I);
    float lit = 0;
    color band;

    illuminance(P, Nf, PI / 2) {
        vector Ln = normalize(L);
        lit += Nf . Ln;
    }

    if (lit > bright)
        band = Cs;
    else if (lit > dim)
        band = 0.6 * Cs;
    else
        band = 0.25 * Cs;

    Oi = Os;
    Ci = Nf . V < rim ? ink : Os * band;
}
