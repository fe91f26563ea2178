surface s(float x = 1)
{
    float y = 2;
    {
        float x = 3;
        y = x;
    }
}
