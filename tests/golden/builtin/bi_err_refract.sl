surface s() { P = refract(I, N, P); }
