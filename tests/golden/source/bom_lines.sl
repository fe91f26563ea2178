surface s()
{
    y = 1;
}
