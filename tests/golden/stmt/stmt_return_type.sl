float f(color c) { return c; }
