surface sh(float s = 1) { Ci = s; }
