surface s() { string a[2]; }
