void set(output float o) { o = 1; }
void g(float x) { set(x); }
