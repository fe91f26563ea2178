#include "missing.h"
surface s() {}
