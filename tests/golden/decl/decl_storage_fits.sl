surface s() { float a[32724]; a[32723] = du; }
