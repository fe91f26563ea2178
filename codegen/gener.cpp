// The code buffer: all generated code goes into one byte buffer at one write position.
#include "gener.h"

#include "shdrglob.h"
#include "shlimits.h"

unsigned char code[CODE_SIZE];
int dot = 0;

int get_dot()
{
    return dot;
}
