surface s() {
    float f;
    f = sin(time);
    f = inversesqrt(du);
    f = atan(du);
    f = atan(du, dv);
    f = log(time);
    f = log(time, 2);
    f = pow(time, 2);
}
