surface s() {
    N = faceforward(N, I);
    N = faceforward(N, I, P);
}
