/* A matte surface: the surface colour under the ambient light and the diffuse light of
   every lamp, with no highlight. The normal is turned towards the eye first, so that the
   back of a thin sheet is lit like its front. */
surface matte(float Ka = 1; float Kd = 1)
{
    normal Nf = faceforward(normalize(N), I);

    Oi = Os;
    Ci = Os * Cs * (Ka * ambient() + Kd * diffuse(Nf));
}
