/* Polished metal: no diffuse light at all, only highlights tinted with the surface colour.
   The illuminance loop runs its body once for every lamp that lies in the hemisphere
   around the normal faced forward; inside it, Cl is the lamp's colour and L the direction
   from the surface to the lamp. */
surface metal(float Ka = 1; float Ks = 1; float roughness = 0.1)
{
    vector Nf = faceforward(normalize(N), I);
    vector V = -normalize(I);
    color highlight = 0;

    illuminance(P, Nf, PI / 2) {
        /* The half-way vector between the lamp and the eye. */
        vector H = normalize(normalize(L) + V);
        highlight += Cl * pow(max(0, Nf . H), 1 / roughness);
    }

    Oi = Os;
    Ci = Os * Cs * (Ka * ambient() + Ks * highlight);
}
