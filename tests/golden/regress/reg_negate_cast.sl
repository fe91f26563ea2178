surface s()
{
    Cs = color -I;
}
