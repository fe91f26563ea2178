surface s() { P = rotate(time, P, time, time); }
