// two ways to shade
surface s()
{
#ifdef FAST
    Ci = Cs;
#else
    Ci = 0;
#endif
}
