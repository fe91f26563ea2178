/* For kvoinfo --json: an iso_function without parameters reads P and writes iso_val. */
iso_function sphere()
{
    return length(P) - 1;
}
