// The scanner's interface to the parser and to the tests.
#ifndef KELVAC_TOKENS_H
#define KELVAC_TOKENS_H

#include <cstdio>
#include <string>

int yylex();
void yyrestart(FILE* input);

// Reads a line marker, "# 12 name" or "#line 12 name"; false when the line is none.
bool read_line_marker(const char* text, int* line, std::string* name);

#endif
