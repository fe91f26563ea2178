surface s() { float a[]; }
