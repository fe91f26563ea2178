surface plastic()
{
    float x;
    x = 1
    Ci = Cs;
}
