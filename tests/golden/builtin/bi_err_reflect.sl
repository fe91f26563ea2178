surface s() { P = reflect(I, Cs); }
