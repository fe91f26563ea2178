// The line table: where in the source each instruction of the written code comes from, kept
// while the shader compiles and written beside the object as NAME.kvo.lines when KELVAC_LINES=1
// (docs/machine.md describes the format). Nothing here changes the object or the messages, and
// without KELVAC_LINES nothing here keeps anything.
#ifndef KELVAC_LINES_H
#define KELVAC_LINES_H

#include <string>

#include "shade.h"

extern bool lines_enabled;  // KELVAC_LINES=1

// The parser's part: every token read, and before each action the index of the first token
// of the rule being reduced (of an empty rule, the lookahead or the next token).
void lines_note_token();
int lines_token_count();  // tokens read so far: the index the next one gets
extern int rule_first_token;

void lines_init();  // forgets every earlier compile

// A new tree node starts at the first token of the rule that builds it; a copy where its original did.
void lines_note_node(const tree* t);
void lines_copy_node(const tree* from, const tree* to);

// Statements and declarations, as the actions meet them: their first token is the rule's.
void lines_begin_stmt();
void lines_end_stmt();
void lines_begin_decl();
void lines_end_decl();
void lines_begin_body();  // the statement of an if, else, loop or illuminance body
void lines_end_body();

// Emission: the node being emitted (innermost wins), each byte as it is emitted, and the
// helper-function calls being inlined, whose code keeps the helper's places.
struct lines_node_scope {
    explicit lines_node_scope(const tree* t);
    ~lines_node_scope();
    lines_node_scope(const lines_node_scope&) = delete;
    lines_node_scope& operator=(const lines_node_scope&) = delete;
    bool pushed;
};
void lines_note_byte(int pos);
void lines_begin_inline(const tree* call);
void lines_end_inline();
void lines_begin_return(const tree* value);  // the return expression of the helper being inlined
void lines_end_return();
void lines_copy_code(int from, int to, int size);  // a body instruction copied by an inlined call

// The table as JSON text, from the code after the fix-ups; `object` as kelvac names it.
// `fingerprint` is object_fingerprint() of the object written.
std::string lines_table(const unsigned char* code, int size, const std::string& object,
                        const std::string& fingerprint);

#endif
