float f(float a)
{
    if (a > 0)
        return 1;
    else
        return a;
}
surface s()
{
    Ci = Cs * f(1);
}
