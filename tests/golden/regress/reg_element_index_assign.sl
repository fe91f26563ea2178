float f(float x) { float y = x; return y; }
surface s()
{
    float a[2];
    du = f(a[dv = 1]);
}
