surface s() { P = normalize(time); }
