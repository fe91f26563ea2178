surface s() {
    float a;
    for (a; a < 1; a = a + 1, P) ;
}
