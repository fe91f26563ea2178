surface s() { float f = mix(1, Cs, 0.5); }
