// The diagnostics. Every compile error is one line naming the file and line the scanner has
// reached, and ends the run with status 1; warnings print only with "-w".
#include <cstdio>
#include <cstdlib>

#include "driver.h"
#include "shdrglob.h"

int lineno = 1;
char* cur_input_file = nullptr;

static const char* position_file()
{
    return cur_input_file != nullptr ? cur_input_file : "";
}

void yyerror(const char* message)
{
    std::fprintf(stderr, "<E>file %s: line %d: %s\n", position_file(), lineno, message);
    std::exit(1);
}

void undeclared(const char* name)
{
    std::fprintf(stderr, "<E>file %s: line %d: Undeclared indentifier: %s\n", position_file(), lineno, name);
    std::exit(1);
}

void warning(const char* text)
{
    if (warning_flag)
        std::fprintf(stderr, "<W> file %s: line %d: %s\n", position_file(), lineno, text);
}
