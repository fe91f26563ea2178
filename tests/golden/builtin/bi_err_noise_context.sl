surface s() { string str = noise(P); }
