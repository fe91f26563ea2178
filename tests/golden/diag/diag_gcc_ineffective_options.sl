surface s()
{
    Ci = Cs;
}
