surface s() { float f = length(Cs); }
