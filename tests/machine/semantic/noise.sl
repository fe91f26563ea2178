// Noise properties, not values: 1D and 3D noise stay in [0, 1], vary, and change little between
// points 0.005 apart; pnoise repeats with its period; cellnoise is constant inside a unit cell and
// differs between cells; colour noise stays in [0, 1]; random() lies in [0, 1).
// expect: in_range = 1
// expect: varies = 1
// expect: smooth = 1
// expect: in_range3 = 1
// expect: smooth3 = 1
// expect: periodic = 1
// expect: periodic3 = 1
// expect: cell_const = 1
// expect: cell_varies = 1
// expect: colour_range = 1
// expect: random_range = 1
surface noisy()
{
    float k, n, x, lo = 1, hi = 0, jump = 0, prev = noise(0);
    for (k = 1; k <= 2000; k += 1) {
        x = k * 0.005;
        n = noise(x);
        lo = min(lo, n);
        hi = max(hi, n);
        jump = max(jump, abs(n - prev));
        prev = n;
    }
    float in_range = lo >= 0 && hi <= 1 ? 1 : 0;
    float varies = hi - lo > 0.3 ? 1 : 0;
    float smooth = jump < 0.05 ? 1 : 0;

    point q = (0.3, 0.7, 1.1);
    float lo3 = 1, hi3 = 0, jump3 = 0, prev3 = noise(q);
    for (k = 1; k <= 1000; k += 1) {
        n = noise(q + k * 0.005);
        lo3 = min(lo3, n);
        hi3 = max(hi3, n);
        jump3 = max(jump3, abs(n - prev3));
        prev3 = n;
    }
    float in_range3 = lo3 >= 0 && hi3 <= 1 ? 1 : 0;
    float smooth3 = jump3 < 0.05 ? 1 : 0;

    float worst = 0;
    for (k = 0; k < 50; k += 1) {
        x = k * 0.173;
        worst = max(worst, abs(pnoise(x, 4) - pnoise(x + 4, 4)));
        worst = max(worst, abs(pnoise(x, 4) - pnoise(x + 8, 4)));
    }
    float periodic = worst < 0.00001 ? 1 : 0;
    point period = (2, 3, 4);
    worst = 0;
    for (k = 0; k < 50; k += 1) {
        point pk = q * k;
        worst = max(worst, abs(pnoise(pk, period) - pnoise(pk + point (2, 6, 4), period)));
    }
    float periodic3 = worst < 0.00001 ? 1 : 0;

    float cell_const = 1, cell_varies = 0;
    for (k = 0; k < 10; k += 1) {
        if (cellnoise(k + 0.1) != cellnoise(k + 0.9))
            cell_const = 0;
        if (cellnoise(k + 0.5) != cellnoise(k + 1.5))
            cell_varies = 1;
    }

    float colour_range = 1, random_range = 1;
    color c;
    for (k = 0; k < 200; k += 1) {
        c = noise(q * k);
        if (comp(c, 0) < 0 || comp(c, 1) < 0 || comp(c, 2) < 0 || comp(c, 0) > 1 || comp(c, 1) > 1 || comp(c, 2) > 1)
            colour_range = 0;
        n = random();
        if (n < 0 || n >= 1)
            random_range = 0;
    }
}
