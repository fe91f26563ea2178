surface s() { Ci = atmosphere("fog", Cs); }
