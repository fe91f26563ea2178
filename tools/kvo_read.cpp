// Reading an object file.
#include "kvo.h"
