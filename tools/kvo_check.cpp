// Checking an object file.
#include "kvo.h"
