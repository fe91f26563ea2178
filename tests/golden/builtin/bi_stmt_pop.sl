surface s() {
    length(I);
    normalize(I);
}
