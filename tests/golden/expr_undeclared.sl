surface s() { du = q; }
