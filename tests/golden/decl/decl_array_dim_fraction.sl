surface s() { float a[2.9], b; b = a[1]; }
