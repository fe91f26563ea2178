/* A helper whose index is given by its caller. */
#define BAD_INDEX 7

float element(float n)
{
    float e[2] = {1, 2};
    float v = e[n];
    return v;
}
