void f() { du = 1; }
