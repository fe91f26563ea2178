surface s() { float a[2]; du = a[Cs]; }
