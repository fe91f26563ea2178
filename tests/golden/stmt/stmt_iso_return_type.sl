iso_function s() {
    return P;
}
