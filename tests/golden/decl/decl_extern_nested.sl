surface s(float a = 1) {
    float f() { extern float a = 2; a += 1; }
}
