surface s() { float f = lightsource("light", P); }
