/* Includes nothing; PLAIN_K comes from the command line. */
surface plain(float k = PLAIN_K)
{
    Ci = Cs * k;
}
