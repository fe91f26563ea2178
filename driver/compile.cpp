// One compile from the scanner's input stream to the object file: the built-in variables, the
// parse that runs every action, then the fix-ups and the writers of the object file. The
// fix-ups change the code in place, so the writers see only final values.
#include "actions.h"
#include "driver.h"
#include "gener.h"
#include "gram.hpp"
#include "lines.h"
#include "outline.h"
#include "s_dump.h"
#include "shdrglob.h"
#include "syms.h"

void compile_input()
{
    sym_initialize();
    yyparse();
    s_fixcode(code, get_dot());
    s_fixvars(code, get_dot());
    dumpsyms();
    if (cflag != 0)
        s_dumpobj(code, get_dot());
    s_dumpcode(code, get_dot());
    write_outline();
}

void reset_compiler()
{
    syms_init();
    scopes_init();
    funcs_init();
    inline_init();
    gener_init();
    s_dump_init();
    decls_init();
    exprs_init();
    stmts_init();
    lines_init();
    lineno = 1;
}
