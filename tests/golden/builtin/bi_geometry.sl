surface s() {
    float f;
    f = length(I);
    f = distance(normalize(I), I);
    f = distance(P, normalize(I));
    P = reflect(I, N);
    P = refract(I, N, 1.3);
}
