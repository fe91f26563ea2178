surface s() { N = faceforward(N, I, Cs); }
