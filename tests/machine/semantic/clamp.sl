// clamp(x, lo, hi) is min(max(x, lo), hi), per component for triples: inside the range x stays,
// outside it the nearer end; with lo > hi the result is hi wherever x is (max gives at least lo,
// which min then lowers to hi). The operands are parameters, so the machine computes every case.
// expect: inside = 0.25
// expect: below = 0
// expect: above = 1
// expect: crossed = 0
// expect: crossed_above = 0
// expect: per_component = (1, 0, 0.5)
// expect: crossed3 = (0, 0, 0)
surface clamp_cases(float x = -5, lo = 3, hi = 0, quarter = 0.25, zero = 0, one = 1;
                    color c = color(0, 10, -1), clo = color(3, 2, 0.5), chi = 0, mixed = color(2, -1, 0.5))
{
    float inside = clamp(quarter, zero, one);
    float below = clamp(-one, zero, one);
    float above = clamp(x * -one, zero, one);
    float crossed = clamp(x, lo, hi);
    float crossed_above = clamp(-x, lo, hi);
    color per_component = clamp(mixed, color(zero), color(one));
    color crossed3 = clamp(c, clo, chi);
    Ci = crossed3;
}
