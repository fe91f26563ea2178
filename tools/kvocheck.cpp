// kvocheck: checks object files.
int main() { return 0; }
