surface s() { float a[32724]; a[0] = 1; }
