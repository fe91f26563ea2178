surface s() { du = Cs . P; }
