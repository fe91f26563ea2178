surface s() { P = transform(time, P); }
