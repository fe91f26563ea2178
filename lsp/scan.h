// A lexical view of a document's text, read by the server itself without the compiler: the
// tokens as the compiler's scanner splits them (comments and line-marker lines left out), and what
// surrounds a place of the text (which body, block and call). It works on any text, also on one
// that has never compiled, so that completion, signature help and the name lookups of references
// and rename need no outline for their syntax.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct text_token {
    enum kind_type { identifier, number, string, other } kind = other;
    std::string text;
    size_t offset = 0;  // the first byte in the text
    int line = 1;       // lines and byte columns from 1, as the compiler counts them
    int column = 1;
};

// The tokens of TEXT. A line that starts with '#' is a directive or line marker and has none.
std::vector<text_token> scan_text(const std::string& text);

// A brace block open at a place: what opened it.
struct open_block {
    enum kind_type {
        function,     // the body of the shader or a helper function; NAME is its name
        illuminance,  // an illuminance statement's block
        loop,         // a for or while statement's block
        other,        // any other block
    } kind = other;
    std::string name;
    bool shader = false;  // a function body that is the shader's
    size_t brace = 0;     // the offset of its '{'
};

// An open call at a place: the callee and the argument the place is in (from 0).
struct open_call {
    std::string name;
    int argument = 0;         // in a parameter list, the parameter: names count as much as semicolons
    bool definition = false;  // a function's parameter list, not a call
    bool shader = false;      // the shader's parameter list
};

struct text_context {
    std::vector<open_block> blocks;  // outermost first
    std::vector<open_call> calls;    // outermost first
    bool in_parentheses = false;     // inside some '(' (a call, a condition, a parameter list)

    bool in_body() const
    {
        return !blocks.empty();
    }
    bool in_loop() const;
    bool in_illuminance() const;
    // The innermost function body, null at the top level.
    const open_block* function_body() const;
};

// What surrounds byte OFFSET of the text whose tokens are TOKENS.
text_context context_at(const std::vector<text_token>& tokens, size_t offset);
