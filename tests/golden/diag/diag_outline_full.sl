float sq(float a; output float r[])
{
    float t = a * a;
    r[0] = t;
    return t;
}

surface plastic(float Ka = 1, Kd = 0.5; color tint = color (1, 0.5, 0.25);
                string tex = "wood.tx"; float w[3] = {1, 2, 3})
{
    float k = sq(Ka, w);
    float inner(float b)
    {
        extern color tint, Ci;
        Ci = tint * b;
    }
    if (k > 0) {
        point p;
        inner(k);
    }
    Ci = Cs * k;
}
