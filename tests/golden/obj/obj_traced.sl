surface s(float k = 2) { Ci = Cs * k; }
