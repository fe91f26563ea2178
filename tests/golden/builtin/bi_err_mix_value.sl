surface s() { Ci = mix(Cs, Os, P); }
