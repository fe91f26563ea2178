surface s() { string str; Ci = mix(Cs, str, 0.5); }
