surface s() {
    P = transform("world", P);
    P = transform("object", "world", P);
    N = ntransform("camera", N);
    I = vtransform("shader", "raster", I);
    P = transform("current", "NDC", P);
    N = ntransform("screen", "camera", N);
}
