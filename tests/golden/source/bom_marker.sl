#line 7 other.sl
surface s() { z = 1; }
