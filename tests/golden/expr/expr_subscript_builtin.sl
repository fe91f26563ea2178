surface s() { du = P[0]; }
