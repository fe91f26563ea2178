#define ONE 1
surface s()
{
    float x;
    x = ONE + x x;
}
