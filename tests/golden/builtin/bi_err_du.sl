surface s() { float f = Du(time); }
