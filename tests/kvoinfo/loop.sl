float twice(float x)
{
    return x * 2;
}

surface loop(float n = 3)
{
    float i;
    for (i = 0; i < n; i += 1)
        Ci += twice(i);
}
