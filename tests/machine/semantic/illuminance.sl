// Light loops over the default rig (ambient 0.1; distant lights of 0.8 travelling (1,-1,1)/sqrt 3,
// 0.3 travelling (-1,0,1)/sqrt 2 and 0.5 travelling (0,-1,-1)/sqrt 2) at P = 0 with N = (0,0,-1):
// every directional light without a cone, only the lights within the cone around the axis with
// one, Cl and L per light, and many passes of a light loop inside a loop, which must not fill the
// stack. L of a distant light is minus its direction, so a zero component is written -0.
// expect: all = 3
// expect: allcl = 1.6
// expect: half = 2
// expect: halfcl = 1.1
// expect: narrow = 1
// expect: lf = (0.707107, -0, -0.707107)
// expect: passes = 9000
// expect: dif = (0.674012, 0.674012, 0.674012)
// expect: amb = (0.1, 0.1, 0.1)
surface lights()
{
    float all = 0, half = 0, narrow = 0, passes = 0, k;
    color allc = 0, halfc = 0;
    vector lf = 0;
    illuminance (P) {
        all += 1;
        allc += Cl;
        if (comp(Cl, 0) < 0.4)
            lf = L;
    }
    float allcl = comp(allc, 0);
    illuminance (P, N, PI / 2) {
        half += 1;
        halfc += Cl;
    }
    float halfcl = comp(halfc, 0);
    illuminance (P, N, 0.9)
        narrow += 1;
    for (k = 0; k < 3000; k += 1)
        illuminance (P)
            passes += 1;
    color dif = diffuse(N);
    color amb = ambient();
}
