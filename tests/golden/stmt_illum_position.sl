surface s() {
    illuminance(Cs) ;
}
