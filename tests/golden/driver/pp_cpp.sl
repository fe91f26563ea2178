// ONE comes from the command line
surface s() {
    u = ONE;
}
