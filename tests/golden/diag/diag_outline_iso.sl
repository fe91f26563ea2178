iso_function ball(float R = 1)
{
    return length(P) - R;
}
