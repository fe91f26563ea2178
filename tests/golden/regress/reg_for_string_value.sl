surface s(string q = "a")
{
    for (q; u < 1; u += 1) ;
}
