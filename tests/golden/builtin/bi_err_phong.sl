surface s() { Ci = phong(N, I, P); }
