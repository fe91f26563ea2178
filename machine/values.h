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
// `count` float slots (strings take none). Appends to state->output and returns the stack size
// after the arguments are removed, or -1 with a message in *error.
int kvm_printf(KvmState* state, const std::string& format, const float* stack, int sp, int count,
               std::string* error);

#endif
