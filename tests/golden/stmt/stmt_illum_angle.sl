surface s() {
    illuminance(P, N, P) ;
}
