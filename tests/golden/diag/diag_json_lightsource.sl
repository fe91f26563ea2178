surface s()
{
    lightsource("x", Ci);
    Ci = Cs;
}
