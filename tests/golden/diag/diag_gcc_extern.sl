color tint()
{
    return Cs * 0.5;
}
surface s()
{
    Ci = tint();
}
