// The object file writer.
#include "shdrglob.h"
#include "s_dump.h"


void s_fixcode(unsigned char* /*code*/, int /*size*/)
{
}

void s_fixvars(unsigned char* /*code*/, int /*size*/)
{
}

void dumpsyms()
{
}

void s_dumpobj(unsigned char* /*code*/, int /*size*/)
{
}

void s_dumpcode(unsigned char* /*code*/, int /*size*/)
{
}

int calc_codesize(unsigned char* /*code*/, int /*size*/)
{
    return 0;
}

void s_dumpop(int /*byte*/)
{
}

const char* type_to_string(int /*type*/)
{
    return nullptr;
}
