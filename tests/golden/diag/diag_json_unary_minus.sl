surface s()
{
    color c = Cs;
    Ci = -c;
}
