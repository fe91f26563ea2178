iso_function f() { }
