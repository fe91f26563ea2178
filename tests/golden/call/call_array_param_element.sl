float first(float v[]) { return v[0]; }
surface s() { float a[3], r; r = first(a[1]); }
