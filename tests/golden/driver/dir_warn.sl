// a shader that needs a preprocessor
#include "lib.h"
#define X 1
surface s() { }
