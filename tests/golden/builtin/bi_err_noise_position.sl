surface s() { string str; float f = noise(str); }
