// The machine's own operation codes, shared by the loader that decodes an object file and the
// interpreter that runs it. Decoded instructions keep the object file's opcode where it needs no
// change; an index prefix and the access it indexes become one fused operation, and the back jump
// of a light loop becomes a jump that resumes that loop.
#ifndef KELVAC_MACHINE_PROGRAM_H
#define KELVAC_MACHINE_PROGRAM_H

#include "opcodes.h"

enum KvmOp {
    // 1 to NUM_OPCODES: the object file's opcodes (opcodes.h), with their operands as written.
    X_FIRST = NUM_OPCODES + 1,
    X_PUSH_I = X_FIRST,  // arr + push: a is the base offset, b the array's elements
    X_PUSH3_I,           // arr3 + push3
    X_ASSIGN_I,          // arr + assign
    X_ASSIGN3_I,         // arr3 + assign3
    X_ADDEQ_I,
    X_ADDEQ3_I,
    X_SUBEQ_I,
    X_SUBEQ3_I,
    X_MULEQ_I,
    X_MULEQ3_I,
    X_DIVEQ_I,
    X_DIVEQ3_I,
    X_SETCOMP_I,   // arr + setcomp: element of a triple array
    X_SETXCOMP_I,  // arr + setxcomp
    X_SETYCOMP_I,
    X_SETZCOMP_I,
    X_ILLUM_NEXT,  // jmp back to an illum1 or illum3: a is that instruction, which tries the next light
    X_OFF_END,     // the sentinel after the last instruction: running into it is a fault
    X_LAST
};

#endif
