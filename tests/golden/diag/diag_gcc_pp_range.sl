#define CC color(Cs)
surface s()
{
    Ci = clamp(CC, 0, 1);
}
