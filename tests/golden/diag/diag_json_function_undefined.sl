surface s()
{
    Ci = foo(1,
             2);
}
