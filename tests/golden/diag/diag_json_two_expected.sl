surface s()
{
    Ci = atan(u v);
}
