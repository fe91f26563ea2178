surface s() { P = P * Cs; }
