surface s() { float Ng; N = faceforward(N, I); }
