surface s() { float f = smoothstep(0, 1, P); }
