// The scanner's interface to the parser and to the tests.
#ifndef KELVAC_TOKENS_H
#define KELVAC_TOKENS_H

#include <cstdio>
#include <string>

#include "shade.h"

int yylex();

// The token the scanner matched last: where it starts on its line and its text.
struct token_span {
    int column;        // from 1, in bytes
    int length;        // in bytes; 0 at the end of the input
    const char* text;  // the token as written, valid until the next call of yylex
    long offset;       // of its first byte in the input
};
token_span last_token();
source_range token_range();  // the same token as a range of the parser's location stack

// The token before the last one: the last token of a construct when the parser holds a lookahead.
int previous_token_line();
long previous_token_end();  // the offset just past it

struct identifier_site {
    int line;
    int column;
    long offset;  // of its first byte in the input
};
// Where the identifier whose token value is NAME stood, when it was among the recent ones.
bool identifier_position(const char* name, identifier_site* site);
void yyrestart(FILE* input);

// Reads a line marker, "# 12 name" or "#line 12 name"; false when the line is none.
bool read_line_marker(const char* text, int* line, std::string* name);

#endif
