// Transforms between the default camera's spaces: the eye at (0, 0, -5) looking along +z,
// 45 degrees across a 256 x 256 image. World (1, 1, 0) is camera (1, 1, 5); on the screen
// x = y = (1 / tan 22.5 degrees) / 5 = 0.482843; NDC x = (1 + 0.482843) / 2, y = (1 - 0.482843) / 2;
// raster is NDC times 256. depth is (5 - 0.1) / (1000 - 0.1) with the library's planes.
// Spaces named by string parameters come off the stack from-space first.
// expect: pc = (0, 0, 5)
// expect: back = (1, 2, -5)
// expect: vc = (1, 2, 3)
// expect: nc = (0, 0, -1)
// expect: sx = 0.482843
// expect: nx = 0.741421
// expect: ny = 0.258579
// expect: rx = 189.804
// expect: ry = 66.1961
// expect: dep = 0.00490049
// expect: named = (0, 0, 5)
// expect: both_named = (1, 2, -5)
// expect: hsv_named = (0, 1, 1)
surface spaces(string space = "camera"; string w = "world"; string csp = "hsv")
{
    point pc = transform("camera", P);
    point back = transform("camera", "world", point (1, 2, 0));
    vector vc = vtransform("camera", vector (1, 2, 3));
    normal nc = ntransform("camera", normal (0, 0, -1));
    point q = (1, 1, 0);
    float sx = xcomp(transform("screen", q));
    point qn = transform("NDC", q);
    float nx = xcomp(qn);
    float ny = ycomp(qn);
    point qr = transform("raster", q);
    float rx = xcomp(qr);
    float ry = ycomp(qr);
    float dep = depth(P);
    point named = transform(space, P);
    point both_named = transform(space, w, point (1, 2, 0));
    color hsv_named = ctransform(csp, color (1, 0, 0));
}
