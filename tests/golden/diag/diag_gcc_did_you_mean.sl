surface s()
{
    float x = 1;
    Ci = Cs * flor(x);
}
