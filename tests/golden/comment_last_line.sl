surface s() { }
// the end