surface s()
{
    float x;
    float y;
    float z;
    float w;
    float v;
    float u;
    float t;
    x = 1
    /* the next statement */

    if (x > 0)
        Ci = Cs;
}
