surface s()
{
    color c = Cs;
    Ci = Cs * -c;
}
