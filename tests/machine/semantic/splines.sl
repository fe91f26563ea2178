// Splines at their knots and midpoints with the usual basis matrices: catmull-rom and linear run
// from the second to the last but one point, bezier and hermite through their end points, the
// uniform cubic b-spline between the weighted averages; t is clamped to [0, 1]; control points
// from lists and from arrays, floats and triples; the basis named at run time.
// expect: cr0 = 2
// expect: cr1 = 5
// expect: crmid = 3.25
// expect: crlow = 2
// expect: crhigh = 5
// expect: cr5 = 4
// expect: lin = 15
// expect: bez0 = 0
// expect: bez1 = 5
// expect: bezmid = 1.75
// expect: bs0 = 6
// expect: bs1 = 12
// expect: her = 7
// expect: arrmid = 3.25
// expect: col = (2, 20, 200)
// expect: named = 1.75
// expect: fromcols = (2, 4, 6)
surface splines(string basis = "bezier")
{
    float cr0 = spline(0, 1, 2, 5, 10);
    float cr1 = spline(1, 1, 2, 5, 10);
    float crmid = spline(0.5, 1, 2, 5, 10);
    float crlow = spline(-1, 1, 2, 5, 10);
    float crhigh = spline(2, 1, 2, 5, 10);
    float cr5 = spline(0.5, 0, 1, 4, 9, 16);
    float lin = spline("linear", 0.5, 0, 10, 20, 40);
    float bez0 = spline("bezier", 0, 0, 1, 2, 5);
    float bez1 = spline("bezier", 1, 0, 1, 2, 5);
    float bezmid = spline("bezier", 0.5, 0, 1, 2, 5);
    float bs0 = spline("bspline", 0, 0, 6, 12, 18);
    float bs1 = spline("bspline", 1, 0, 6, 12, 18);
    float her = spline("hermite", 1, 3, 1, 7, 1);
    float arr[4] = {1, 2, 5, 10};
    float arrmid = spline(0.5, arr);
    color col = spline(0, color (1, 10, 100), color (2, 20, 200), color (3, 30, 300), color (4, 40, 400));
    float named = spline(basis, 0.5, 0, 1, 2, 5);
    color cols[4] = {0, 1, color (2, 4, 6), 3};
    color fromcols = spline(1, cols);
}
