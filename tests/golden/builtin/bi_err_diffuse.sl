surface s() { Ci = diffuse(Cs); }
