float f() { }
