// A continue inside a light loop goes on with the enclosing for loop's next pass; entering the
// light loop again starts it over, so every pass visits the default rig's first distant light,
// key (0.8), and the rest of the for body never runs. 5000 passes of a three-argument light loop
// left by continue leave 7 slots each, 35000 in all, which the stack of 65536 slots holds.
// Inside a light loop over the three distant lights, a for loop of two passes leaves an inner
// three-argument light loop by continue at its first light (key, 0.955 from N, inside the cone
// of 3): the outer loop still resumes with its next light and ends after three, so the inner
// body runs 3 x 2 = 6 times and the rest of the outer body 3 times.
// expect: j = 3
// expect: visits = 3
// expect: keys = 3
// expect: rest = 0
// expect: k = 5000
// expect: many = 5000
// expect: i = 2
// expect: inner = 6
// expect: outer = 3
surface light_continue()
{
    float j, visits = 0, keys = 0, rest = 0;
    for (j = 0; j < 3; j += 1) {
        illuminance (P) {
            visits += 1;
            if (comp(Cl, 0) > 0.7)
                keys += 1;
            continue;
        }
        rest += 1;
    }
    float k, many = 0;
    for (k = 0; k < 5000; k += 1)
        illuminance (P, N, PI) {
            many += 1;
            continue;
        }
    float i, inner = 0, outer = 0;
    illuminance (P) {
        for (i = 0; i < 2; i += 1)
            illuminance (P, N, 3) {
                inner += 1;
                continue;
            }
        outer += 1;
    }
}
