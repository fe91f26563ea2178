/* A fault in helper code: pick is inlined into twice, twice into the body. */
float pick(float i)
{
    float t[3] = {1, 2, 3};
    return t[i] * 2;
}

float twice(float j)
{
    float r = 1 +
              pick(j);
    return r;
}

surface inlined(float k = 5)
{
    Ci = twice(k);
}
