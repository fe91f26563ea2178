surface s(float a[2]) { }
