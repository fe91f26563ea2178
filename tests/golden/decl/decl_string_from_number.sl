surface s() { string a = 1; }
