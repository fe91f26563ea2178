surface s()
{
    = 1;
}
