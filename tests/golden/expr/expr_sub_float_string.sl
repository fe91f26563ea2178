surface s() { string a = "x"; du = 1 - a; }
