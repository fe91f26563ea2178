float pick(float c) { if (c < 0) return 1; else return 2; }
surface s(float k = 3) { float r = pick(k); }
