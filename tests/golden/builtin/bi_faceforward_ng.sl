surface s() {
    normal Ng;
    N = faceforward(N, I);
}
