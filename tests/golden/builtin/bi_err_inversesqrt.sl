surface s() { float f = inversesqrt(Cs); }
