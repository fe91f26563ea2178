surface s() { N = calculatenormal(P); }
