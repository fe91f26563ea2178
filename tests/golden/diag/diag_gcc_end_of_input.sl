surface s() {
