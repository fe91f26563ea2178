// kvorun's VALUE forms: a number, a triple as three numbers, a float for a triple (all three
// components), an array as its elements, a string's text; built-ins set before the run; the
// variables printed in storage order, a repeated name as NAME@BLOCK.
// run: --param f=0.25 --param c=0.5,-0.25,1e1 --param g=3 --param arr=1,2,3 --param name=oak
// run: --set u=0.75 --set Cs=0,0.5,1
// expect: f = 0.25
// expect: c = (0.5, -0.25, 10)
// expect: g = (3, 3, 3)
// expect: arr = [1, 2, 3]
// expect: name = "oak"
// expect: uu = 0.75
// expect: x@1 = 1.25
// expect: x@2 = 2
// expect: Ci = (0, 0.5, 1)
// expect: Oi = (0, 0, 0)
surface values(float f = 1; color c = 0; color g = 0; float arr[3] = {0, 0, 0}; string name = "x")
{
    float uu = u;
    float x = f + 1;
    {
        float x = 2;
    }
    Ci = Cs;
}
