surface s() { float f = noise(P, P); }
