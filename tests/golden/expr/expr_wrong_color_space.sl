surface s() { Ci = color "HSV" Cs; }
