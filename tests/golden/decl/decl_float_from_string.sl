surface s() { float f = "x"; }
