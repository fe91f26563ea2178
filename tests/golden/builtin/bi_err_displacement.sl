surface s() { P = displacement("bump", P); }
