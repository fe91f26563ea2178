// Arithmetic and precedence, and the machine's rules for the cases without one answer: division
// by zero gives 0, mod takes the divisor's sign, round takes halves away from zero, log(x, b) is
// the logarithm to base b, sqrt of a negative number gives 0.
// expect: a = 7
// expect: b = 9
// expect: c = 3
// expect: d = 0
// expect: e = 2
// expect: f = -1
// expect: g = 3
// expect: h = -3
// expect: lg = 3
// expect: sq = 0
// expect: pw = 1024
// expect: rounding = 2
// expect: minmax = 7
// expect: ramps = 1.5
// expect: mixed = 2.5
// expect: deg = 180
// expect: neg = -6
surface arithmetic()
{
    float a = 1 + 2 * 3;
    float b = (1 + 2) * 3;
    float c = 10 - 4 - 3;
    float d = 2 / 0;
    float e = mod(-1, 3);
    float f = mod(5, -3);
    float g = round(2.5);
    float h = round(-2.5);
    float lg = log(8, 2);
    float sq = sqrt(-4);
    float pw = pow(2, 10);
    float rounding = abs(-3) + sign(-2) + floor(-1.5) + ceil(1.2);
    float minmax = min(4, 2, 8, 3) + max(1, 5, 2);
    float ramps = clamp(5, 0, 1) + step(0.5, 0.25) + smoothstep(0, 2, 1);
    float mixed = mix(2, 4, 0.25);
    float deg = degrees(PI);
    float neg = -(a - 1);
}
