// Geometry: reflect, refract at normal incidence, faceforward against Nref and against Ng,
// fresnel at normal incidence ((1 - 0.5) / (1 + 0.5)) squared = 1/9, rotate about an axis (the
// right-hand rule), the distance from a point to a segment inside and beyond its end; kvorun's
// scene follows no rays, so trace gives its black background.
// expect: refl = (1, 1, 0)
// expect: refr = (0, 0, 1)
// expect: ff_kept = (1, 2, 3)
// expect: ff_flipped = (-1, -2, -3)
// expect: kr = 0.111111
// expect: kt = 0.888889
// expect: R = (0, 0, -1)
// expect: T = (0, 0, 1)
// expect: rot_ok = 1
// expect: inside = 3
// expect: beyond = 5
// expect: traced = (0, 0, 0)
surface geometry()
{
    vector refl = reflect(vector (1, -1, 0), normal (0, 1, 0));
    vector refr = refract(vector (0, 0, 1), normal (0, 0, -1), 0.5);
    normal n123 = (1, 2, 3);
    vector in = (0, 0, 1);
    normal ff_kept = faceforward(n123, in);
    normal ff_flipped = faceforward(n123, in, in);
    float kr, kt;
    vector R, T;
    fresnel(in, normal (0, 0, -1), 0.5, kr, kt, R, T);
    point r = rotate(point (1, 0, 0), PI / 2, point (0, 0, 0), point (0, 0, 1));
    float rot_ok = distance(r, point (0, 1, 0)) < 0.000001 ? 1 : 0;
    float inside = ptlined(point (0, 0, 0), point (2, 0, 0), point (1, 3, 0));
    float beyond = ptlined(point (0, 0, 0), point (2, 0, 0), point (5, 4, 0));
    color traced = trace(P, I);
}
