iso_function s() {
    return "x";
}
