surface s() { string str; I = vtransform("world", str); }
