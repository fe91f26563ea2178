surface s() { string str; Ci = mix(str, Cs, 0.5); }
