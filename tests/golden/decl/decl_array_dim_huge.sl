surface s() { float a[1e10]; }
