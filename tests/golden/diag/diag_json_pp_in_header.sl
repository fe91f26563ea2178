#include "inc.h"
surface s() { }
