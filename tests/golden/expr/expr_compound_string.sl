surface s() { string a = "x"; a += a; }
