// The server's own reading of a document's tokens and nesting.
#include "scan.h"

#include <algorithm>
#include <cctype>
#include <set>

static bool is_letter(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

static bool is_digit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

std::vector<text_token> scan_text(const std::string& text)
{
    std::vector<text_token> tokens;
    size_t at = 0, line_start = 0;
    int line = 1;
    bool line_begins = true;  // nothing but this position since the line's start
    auto new_line = [&](size_t after) {
        line++;
        line_start = after;
        line_begins = true;
    };
    while (at < text.size()) {
        char c = text[at];
        if (c == '\n') {
            new_line(++at);
            continue;
        }
        if (c == '#' && line_begins) {
            while (at < text.size() && text[at] != '\n')
                at++;
            continue;
        }
        line_begins = false;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\b') {
            at++;
            continue;
        }
        if (text.compare(at, 2, "//") == 0) {
            while (at < text.size() && text[at] != '\n')
                at++;
            continue;
        }
        if (text.compare(at, 2, "/*") == 0) {
            size_t end = text.find("*/", at + 2);
            end = end == std::string::npos ? text.size() : end + 2;
            for (size_t i = at; i < end; i++)
                if (text[i] == '\n')
                    new_line(i + 1);
            // A comment that ends a line leaves the next line's start intact.
            line_begins = false;
            if (end > 0 && text[end - 1] == '\n')
                line_begins = true;
            at = end;
            continue;
        }
        text_token t;
        t.offset = at;
        t.line = line;
        t.column = static_cast<int>(at - line_start) + 1;
        size_t end = at + 1;
        if (is_letter(c)) {
            t.kind = text_token::identifier;
            while (end < text.size() && (is_letter(text[end]) || is_digit(text[end]) || text[end] == '_'))
                end++;
        } else if (is_digit(c) || (c == '.' && at + 1 < text.size() && is_digit(text[at + 1]))) {
            t.kind = text_token::number;
            while (end < text.size() && (is_digit(text[end]) || text[end] == '.'))
                end++;
            if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
                size_t exp = end + 1;
                if (exp < text.size() && (text[exp] == '+' || text[exp] == '-'))
                    exp++;
                if (exp < text.size() && is_digit(text[exp])) {
                    end = exp;
                    while (end < text.size() && is_digit(text[end]))
                        end++;
                }
            }
        } else if (c == '"') {
            t.kind = text_token::string;
            while (end < text.size() && text[end] != '"' && text[end] != '\n') {
                if (text[end] == '\\' && end + 1 < text.size() && text[end + 1] != '\n')
                    end++;
                end++;
            }
            if (end < text.size() && text[end] == '"')
                end++;
        } else {
            static const char* const pairs[] = {"==", "!=", "<=", ">=", "||", "&&", "+=", "-=", "*=", "/="};
            for (const char* p : pairs)
                if (text.compare(at, 2, p) == 0)
                    end = at + 2;
        }
        t.text = text.substr(at, end - at);
        tokens.push_back(t);
        at = end;
    }
    return tokens;
}

bool text_context::in_loop() const
{
    for (auto it = blocks.rbegin(); it != blocks.rend() && it->kind != open_block::function; ++it)
        if (it->kind == open_block::loop)
            return true;
    return false;
}

bool text_context::in_illuminance() const
{
    for (const open_block& b : blocks)
        if (b.kind == open_block::illuminance)
            return true;
    return false;
}

const open_block* text_context::function_body() const
{
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        if (it->kind == open_block::function)
            return &*it;
    return nullptr;
}

// The words before a name that make "NAME(" the start of a definition.
static bool starts_definition(const std::string& word)
{
    static const std::set<std::string> words = {"float",  "color", "point",   "vector",      "normal",
                                                "string", "void",  "surface", "iso_function"};
    return words.count(word) != 0;
}

text_context context_at(const std::vector<text_token>& tokens, size_t offset)
{
    struct paren {
        open_call call;
        bool named = false;  // a call or definition, not a grouping or a statement's condition
    };
    text_context context;
    std::vector<paren> parens;
    paren closed;          // the parenthesis closed last
    size_t closed_at = 0;  // the index of its ')' plus one, 0 for none
    for (size_t i = 0; i < tokens.size() && tokens[i].offset < offset; i++) {
        const text_token& t = tokens[i];
        if (t.text == "(") {
            paren p;
            if (i > 0 && tokens[i - 1].kind == text_token::identifier) {
                p.named = true;
                p.call.name = tokens[i - 1].text;
                p.call.definition = i > 1 && starts_definition(tokens[i - 2].text);
                p.call.shader =
                    i > 1 && (tokens[i - 2].text == "surface" || tokens[i - 2].text == "iso_function");
            }
            parens.push_back(p);
        } else if (t.text == ")" && !parens.empty()) {
            closed = parens.back();
            closed_at = i + 1;
            parens.pop_back();
        } else if (t.text == "," && !parens.empty()) {
            parens.back().call.argument++;
        } else if (t.text == "{") {
            open_block b;
            b.brace = t.offset;
            if (closed_at == i && closed.named) {
                const std::string& name = closed.call.name;
                if (closed.call.definition) {
                    b.kind = open_block::function;
                    b.name = name;
                    b.shader = closed.call.shader;
                } else if (name == "illuminance") {
                    b.kind = open_block::illuminance;
                } else if (name == "for" || name == "while") {
                    b.kind = open_block::loop;
                }
            }
            context.blocks.push_back(b);
            // An unclosed parenthesis does not reach into a block.
            parens.clear();
        } else if (t.text == "}" && !context.blocks.empty()) {
            context.blocks.pop_back();
            parens.clear();
        } else if (t.text == ";" && !parens.empty() && parens.back().call.definition) {
            parens.back().call.argument++;  // the next parameter
        } else if (t.text == ";" && !parens.empty() && parens.back().call.name != "for") {
            // A statement ends every parenthesis a slip left open; a for and a parameter list
            // hold semicolons of their own.
            parens.clear();
        }
    }
    context.in_parentheses = !parens.empty();
    for (const paren& p : parens)
        if (p.named)
            context.calls.push_back(p.call);
    return context;
}
