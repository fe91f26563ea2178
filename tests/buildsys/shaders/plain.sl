/* Includes nothing. */
surface plain(float k = 1)
{
    Ci = Cs * k;
}
