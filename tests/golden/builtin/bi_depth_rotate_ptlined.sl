surface s() {
    float f = depth(P);
    P = rotate(P, 0.5, N, I);
    f = ptlined(P, N, I);
}
