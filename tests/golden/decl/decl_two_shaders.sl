surface a() { } surface b() { }
