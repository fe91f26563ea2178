color f() { return "x"; }
