surface s()
{
    float width = 1;
    Ci = Cs * widht;
}
