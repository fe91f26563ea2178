#define TWO 2

surface s() {
    u = TWO;
    v = ;
}
