surface s() { du = float Cs; }
