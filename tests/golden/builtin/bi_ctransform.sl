surface s() {
    string cs;
    Ci = ctransform("hsv", Cs);
    Ci = ctransform("hsl", "xyY", Cs);
    Ci = ctransform("YIQ", "XYZ", Cs);
    Ci = ctransform("xyz", cs, Cs);
    Ci = ctransform(cs, "rgb", Cs);
}
