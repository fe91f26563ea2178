// Loops: while and for, break and continue with levels, ?: as a value. Compiled with -v, so a
// check instruction stands before every statement and must change nothing.
// compile: -v
// expect: n = 9
// expect: i = 3
// expect: j = 3
// expect: w = 5
// expect: odd = 4
// expect: pick = 20
// expect: m = 12
surface loops()
{
    float i, j, n = 0;
    for (i = 0; i < 4; i += 1)
        for (j = 0; j < 4; j += 1) {
            if (j > i)
                continue;
            if (i + j > 5)
                break 2;
            n += 1;
        }
    float w = 0;
    while (w < 100) {
        w += 1;
        if (w >= 5)
            break;
    }
    float odd = 0, k, l;
    for (k = 0; k < 8; k += 1) {
        for (l = 0; l < 8; l += 1) {
            if (mod(k, 2) == 0)
                continue 2;
            odd += 1;
            break;
        }
    }
    float pick = w > 3 ? 20 : 10;
    float m = 0;
    for (k = 0; k < 3; k += 1)
        for (l = 0; l < 4; l += 1)
            m += 1;
}
