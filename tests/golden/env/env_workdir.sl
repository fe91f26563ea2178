surface s(float k = 0.5; float m = 1.5e-7)
{
    Ci = Cs * k * m;
}
