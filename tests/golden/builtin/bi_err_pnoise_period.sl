surface s() { float f = pnoise(1, P); }
