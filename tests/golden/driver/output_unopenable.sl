surface s() { }
