surface s() {
    Ci = color "hsv" Cs;
    Ci = color "XYZ" 0.5;
    P = point "object" P;
    N = normal "shader" N;
    I = vector "NDC" I;
}
