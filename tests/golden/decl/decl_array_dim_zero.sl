surface s() { float a[0]; }
