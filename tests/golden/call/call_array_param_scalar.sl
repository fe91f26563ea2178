float first(float v[]) { return v[0]; }
surface s() { float a, r; r = first(a); }
