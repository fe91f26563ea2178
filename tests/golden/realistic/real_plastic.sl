/* Plastic lit lamp by lamp: a diffuse term and a highlight for every lamp in the
   hemisphere around the normal faced forward. */
surface plastic(float Ks = 0.5; float roughness = 0.1)
{
    vector Nf = faceforward(normalize(N), I);
    vector V = -normalize(I);
    color C = 0;

    illuminance(P, Nf, PI / 2) {
        vector Ln = normalize(L);
        vector H = normalize(Ln + V);
        C += Cl * (Nf . Ln + Ks * pow(max(0, Nf . H), 1 / roughness));
    }
    Ci = Cs * C;
}
