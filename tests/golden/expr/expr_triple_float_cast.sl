surface s() { float f = float (1, 2, 3); }
