// Values between the machine and the world outside: string references on the stack, numbers
// written and read the same in every locale, printf. Shared by the interpreter and the state
// functions; not part of the public interface.
#ifndef KELVAC_MACHINE_VALUES_H
#define KELVAC_MACHINE_VALUES_H

#include <string>

#include "machine.h"

// A string on the stack is a reference to an entry of the string table, kept in a float slot as
// a NaN whose payload holds the index. Arithmetic never makes such a NaN from numbers, so printf
// and the string comparisons can tell a reference from a number.
float kvm_string_slot(int index);
int kvm_string_index(float slot);  // -1 when the slot holds no string reference

// A number as "%g" writes it in the C locale.
std::string kvm_format_number(double value);

// Runs printf with the format `format` over the stack `stack` of `sp` slots whose arguments fill
// `count` float slots (strings take none). Appends to state->output (or only counts the bytes
// when state->keep_output is false) and returns the stack size after the arguments are removed,
// or -1 with a message in *error. Every conversion is bounded before it is formatted: a width or
// precision that alone passes what is left of the 16 MB a run may print is the output fault.
// Each byte written costs one step of `budget`, the steps the run has left.
int kvm_printf(KvmState* state, const std::string& format, const float* stack, int sp, int count,
               long long* budget, std::string* error);

// trace(from, dir) of a run: the scene's callback (or its background), which takes the steps of
// the traced ray's runs out of `budget`, the steps the run has left. False when they are used up:
// the run then faults at its step limit.
bool kvm_trace(KvmState* state, const KvmVec3& from, const KvmVec3& dir, long long* budget, KvmVec3* color);

// The fault of a run that has executed its step limit.
std::string kvm_step_limit_text(const KvmState& state);

#endif
