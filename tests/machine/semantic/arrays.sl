// Arrays with computed indexes: a fractional index is truncated, compound stores and component
// setters reach the element the index names (element i of a triple array, not float slot i),
// also in the inlined body of a helper whose output parameter is an element with a computed index.
// expect: fa = [1, 2, 13, 4]
// expect: picked = 3
// expect: pa = [(0, 0, 0), (9, 2, 3), (5, 8, 6)]
// expect: ca = [(1, 1, 1), (0.5, 0.5, 0.5)]
// expect: total = 20
// expect: qa = [(0, 0, 0), (0, 0, 0), (4, 0, 7)]
void setx(output point q; float x) { setxcomp(q, x); }
void setz(output point q; float z) { setcomp(q, 2, z); }
surface arrays()
{
    float fa[4] = {1, 2, 3, 4};
    point pa[3];
    color ca[2] = {1, 0};
    float i;
    for (i = 0; i < 3; i += 1)
        pa[i] = (i, i * 2, i * 3);
    float one = 1;
    float j = 2;
    setxcomp(pa[one], 9);
    setycomp(pa[j], 8);
    setcomp(pa[j], 0, 5);
    float k = 2.7;
    float picked = fa[k];
    fa[k] += 10;
    ca[one] = ca[one - 1] * 0.5;
    float total = 0;
    for (i = 0; i < 4; i += 1)
        total += fa[i];
    point qa[3];
    setx(qa[j], 4);
    setz(qa[j], 7);
}
