surface s() {
    illuminance(Cs, 1, P) ;
}
