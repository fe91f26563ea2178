// The machine's own operation codes, shared by the loader that decodes an object file and the
// interpreter that runs it. Decoded instructions keep the object file's opcode where it needs no
// change; an index prefix and the access it indexes become one fused operation, and the back jump
// of a light loop becomes a jump that resumes that loop. Also what the two forms that run the
// decoded code, the straightforward interpreter and the fast form, offer each other.
#ifndef KELVAC_MACHINE_PROGRAM_H
#define KELVAC_MACHINE_PROGRAM_H

#include <cstdint>
#include <memory>
#include <vector>

#include "machine.h"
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

// How a stretch of running ended.
enum KvmExit {
    KVM_EXIT_FAULT,  // a fault: the state holds it
    KVM_EXIT_END,    // end or endinit
    KVM_EXIT_STEP,   // one instruction ran (kvm_execute_one)
};

// The straightforward interpreter (run.cpp): runs from decoded instruction `pc` with `sp` slots
// on the stack to the end of the phase; st->steps counts the steps taken before `pc`.
KvmExit kvm_execute_from(KvmState* st, int pc, int sp);
// Runs the one instruction at *pc and leaves the next instruction and stack height in *pc, *sp.
KvmExit kvm_execute_one(KvmState* st, int* pc, int* sp);

// One pass of a light loop: `pc` is its head (illum1, illum3) or its back jump. Visits the next
// light and returns the body's first instruction, or drops the loop's operands from the stack
// and returns the instruction after the head; -1 after a fault. st->steps must be up to date.
int kvm_light_pass(KvmState* st, int pc, int* sp);

// The fast form (fast.cpp): the decoded code translated once more at load, with the same results.
// One instruction of it: `charge` is the steps it counts (the decoded instructions it covers),
// `orig` the decoded instruction where it starts.
struct KvmFastInsn {
    uint16_t op;      // fast operation (fast.cpp)
    uint16_t charge;  // steps
    int32_t orig;     // decoded instruction
    int32_t a, b, c;  // operands; c is a jump's fast target
    int32_t d;        // a fourth operand
};

struct KvmFastCode {
    std::vector<KvmFastInsn> code;  // the instructions, the decoded code's order kept
    std::vector<int> at;            // fast instruction of each decoded one that may be entered, else -1
};

// Translates a decoded program into its fast form.
std::shared_ptr<const KvmFastCode> kvm_translate_fast(const KvmProgram& program);
// Runs a phase from decoded instruction `pc` with an empty stack.
KvmExit kvm_execute_fast(KvmState* st, int pc);

#endif
