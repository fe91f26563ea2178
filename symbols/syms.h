// Symbols, scopes and loops.
#ifndef KELVAC_SYMS_H
#define KELVAC_SYMS_H

void enter_block();
void leave_block();

#endif
