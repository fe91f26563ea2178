surface s() { string a = "x"; du = a / 2; }
