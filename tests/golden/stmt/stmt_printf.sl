surface s() {
    float x;
    string f = "v";
    printf("%f %p\n", x, P);
    printf(f, f);
    printf("done");
}
