// Colour conversions: hexcone hsv and hsl, CIE xyz of linear sRGB (D65), xyY, NTSC YIQ, the
// conversion back from hsv, and a colour cast from a named space.
// expect: hsv_red = (0, 1, 1)
// expect: hsv_cyan = (0.5, 1, 0.5)
// expect: hsl_red = (0, 1, 0.5)
// expect: from_hsv = (0, 1, 1)
// expect: yiq = (0.299, 0.596, 0.211)
// expect: xyz = (0.412456, 0.212673, 0.0193339)
// expect: xyy = (0.3, 0.6, 0.715152)
// expect: cast = (1, 0, 0)
surface colours()
{
    color hsv_red = ctransform("hsv", color (1, 0, 0));
    color hsv_cyan = ctransform("hsv", color (0, 0.5, 0.5));
    color hsl_red = ctransform("hsl", color (1, 0, 0));
    color from_hsv = ctransform("hsv", "rgb", color (0.5, 1, 1));
    color yiq = ctransform("YIQ", color (1, 0, 0));
    color xyz = ctransform("xyz", color (1, 0, 0));
    color xyy = ctransform("xyY", color (0, 1, 0));
    color cast = color "hsv" (0, 1, 1);
}
