surface sh(float a = s; float s = 2) { }
