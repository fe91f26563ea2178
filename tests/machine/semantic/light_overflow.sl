// Each pass that leaves a three-argument light loop by continue leaves its 7 slots on the stack.
// After 9362 passes they fill 65534 of the 65536 slots; the next pass's condition still fits
// (k and 10000 on top, then popped), but the light loop's position does not: a clean fault at
// the push of P, at position 22 (endinit 0; passes = 0 at 1 and k = 0 at 7, 6 bytes each;
// the condition's two pushes and ge at 13 to 21). The last body to run is the 9362nd pass's.
// expect: last pass 9362.000000
// status: 1
// expect-err: at position 22 (push3): stack overflow: the stack holds 65536 slots
surface light_overflow()
{
    float k, passes = 0;
    for (k = 0; k < 10000; k += 1)
        illuminance (P, N, PI) {
            passes += 1;
            if (passes > 9361)
                printf("last pass %f\n", passes);
            continue;
        }
}
