// printf: numbers, a triple as its three components, strings from a parameter and a variable,
// width and precision, an integer conversion, %% and backslash sequences; string assignment and
// comparison. The parameter is overridden after its default is set.
// run: --param name=oak
// expect: x=0.5 p=1.000000 2.000000 3.000000 name=oak
// expect:  3.14|7|%
// expect: it's "quoted"	tab
// expect: copy=plain same=1
// expect: name = "oak"
// expect: copy = "plain"
// expect: same = 1
// expect: differ = 1
surface printing(string name = "wood")
{
    float x = 0.5;
    point p = (1, 2, 3);
    printf("x=%g p=%p name=%s\n", x, p, name);
    printf("%5.2f|%d|%%\n", 3.14159, 7.9);
    printf("it\'s \"quoted\"\ttab\n");
    string other = "plain";
    string copy = other;
    float same = 0;
    if (copy == other)
        same = 1;
    float differ = 0;
    if (copy != name)
        differ = 1;
    printf("copy=%s same=%g\n", copy, same);
}
