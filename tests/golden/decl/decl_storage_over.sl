surface s() { float a[32725]; }
