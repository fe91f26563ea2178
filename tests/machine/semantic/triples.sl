// Triples: the constructor's component order, dot and cross products, float promotion,
// components read and set with constant and computed indexes, triple comparison.
// expect: d = 32
// expect: c = (-3, 6, -3)
// expect: sum = (9, 12, 15)
// expect: x = 624
// expect: len = 5
// expect: nq = (0, 0, 1)
// expect: dist = 4
// expect: g = 0.2
// expect: g2 = 0.3
// expect: col = (0.1, 0.2, 0.9)
// expect: p = (7, 2, 3)
// expect: neg = (-7, -2, -3)
// expect: scaled = (0.2, 0.4, 1.8)
// expect: same = 1
// expect: differ = 1
surface triples()
{
    point p = (1, 2, 3);
    vector q = (4, 5, 6);
    float d = p . q;
    vector c = p ^ q;
    point sum = p + q * 2;
    float x = xcomp(q) + ycomp(p) * 10 + zcomp(q) * 100;
    vector three = (3, 4, 0);
    float len = length(three);
    vector nq = normalize(vector (0, 0, 5));
    point far = (1, 2, 7);
    float dist = distance(p, far);
    color col = (0.1, 0.2, 0.3);
    float g = comp(col, 1);
    float idx = 2;
    float g2 = comp(col, idx);
    setcomp(col, idx, 0.9);
    setxcomp(p, 7);
    point neg = -p;
    color two = 2;
    color scaled = col * two;
    float same = 0;
    float differ = 0;
    if (p == point (7, 2, 3))
        same = 1;
    if (p != point (7, 2, 4))
        differ = 1;
}
