float f(float a)
{
    float b = a;
}
surface s() { Ci = f(1); }
