// The object file writer: jump fix-up, storage relocation, header, listing and code.
#ifndef KELVAC_S_DUMP_H
#define KELVAC_S_DUMP_H

#include <vector>

void s_dump_init();  // restarts the code section's byte counter
void s_fixcode(unsigned char* code, int size);
void s_fixvars(unsigned char* code, int size);
void dumpsyms();
void s_dumpobj(unsigned char* code, int size);
void s_dumpcode(unsigned char* code, int size);
int calc_codesize(unsigned char* code, int size);
// The position in `code` of each instruction that is written, in order.
std::vector<int> written_instructions(const unsigned char* code, int size);
void s_dumpop(int byte);
const char* type_to_string(int type);
// Writes into text (64 bytes) what printf's "%g" writes for value.
void s_format_g(double value, char* text);

#endif
