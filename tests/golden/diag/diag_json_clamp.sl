surface s()
{
    color c = Cs;
    Ci = clamp(c, 0, 1);
}
