// The line table. Every token the parser reads is logged with where it stood; every tree node
// remembers the first token of the rule that built it; every byte of code, as it is emitted,
// takes the statement around it and the innermost node being emitted. Code copied by an inlined
// helper call keeps the helper's places and adds the call to their "inlined from" chain. After
// the fix-ups the written instructions are walked once: an entry where the statement changes,
// and one for each instruction that can fault.
#include "lines.h"

#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "diag.h"
#include "gener.h"
#include "opcodes.h"
#include "s_dump.h"
#include "shdrglob.h"
#include "tokens.h"

bool lines_enabled = false;
int rule_first_token = 0;

namespace {

struct logged_token {
    const char* file;  // as the line marker names it
    int line;
    int column;  // as scanned
    std::string text;
};

// A place in the source: a token, and the chain of inlined calls it was copied through.
struct site {
    int token = -1;  // -1: nowhere
    int chain = 0;   // 0: not inlined, else 1 + an index of links
    bool operator==(const site& o) const
    {
        return token == o.token && chain == o.chain;
    }
    bool operator!=(const site& o) const
    {
        return !(*this == o);
    }
};

// One call in an "inlined from" chain, innermost first.
struct chain_link {
    int call_token;  // the call's first token
    int parent;      // the chain of the call itself
};

enum frame_kind {
    stmt_frame,  // a statement of a statement list
    decl_frame,  // a declaration, which the next statement or declaration ends
    body_frame,  // the statement of a body, which its if, loop or illuminance ends
};

struct frame {
    site at;
    frame_kind kind;
};

int token_count = 0;
std::vector<logged_token> tokens;
std::vector<chain_link> links;
std::map<std::pair<int, int>, int> link_ids;
std::vector<int> node_first;             // by node serial
std::vector<site> byte_stmt, byte_expr;  // by code position
std::vector<frame> stmts;
std::vector<site> exprs;
int current_chain = 0;
std::vector<int> saved_chains;

int link(int call_token, int parent)
{
    auto key = std::make_pair(call_token, parent);
    auto found = link_ids.find(key);
    if (found != link_ids.end())
        return found->second;
    links.push_back({call_token, parent});
    int id = static_cast<int>(links.size());
    link_ids[key] = id;
    return id;
}

// The chain `chain` continued by `outer`: the calls of the copied code, then the call copying it.
int append(int chain, int outer)
{
    if (chain == 0)
        return outer;
    chain_link l = links[chain - 1];
    return link(l.call_token, append(l.parent, outer));
}

int first_of(const tree* t)
{
    return t != nullptr && t->ind >= 0 && t->ind < static_cast<int>(node_first.size()) ? node_first[t->ind]
                                                                                       : -1;
}

void grow_bytes(int pos)
{
    if (pos >= static_cast<int>(byte_stmt.size())) {
        byte_stmt.resize(pos + 1024);
        byte_expr.resize(pos + 1024);
    }
}

// The instructions that can end a run with a fault other than the stack and step checks
// (docs/machine.md lists them); the access after an index prefix faults for its index.
bool can_fault(int op, int previous_op)
{
    if (previous_op == oARR || previous_op == oARR3)
        return true;
    switch (op) {
    case oASSIGNS:
    case oCALCULATENORMAL:
    case oCELLNOISE:
    case oCELLNOISE3:
    case oNOISE:
    case oNOISE3:
    case oPNOISE:
    case oPNOISE3:
    case oCOMP:
    case oSETCOMP:
    case oCTRANSFORM:
    case oTRANSFORM:
    case oNTRANSFORM:
    case oVTRANSFORM:
    case oDERIV:
    case oDERIV3:
    case oDU:
    case oDU3:
    case oDV:
    case oDV3:
    case oAREA:
    case oEQS:
    case oNES:
    case oILLUM1:
    case oILLUM3:
    case oPRINTF:
    case oSPLINE:
    case oSPLINE3: return true;
    default: return false;
    }
}

nlohmann::ordered_json place(int token)
{
    const logged_token& t = tokens[token];
    source_position at = source_token_position(t.file, t.line, t.column, t.text);
    nlohmann::ordered_json p;
    p["file"] = at.file;
    p["line"] = at.line;
    p["column"] = at.column;
    return p;
}

}  // namespace

void lines_note_token()
{
    token_count++;
    if (!lines_enabled)
        return;
    token_span span = last_token();
    tokens.push_back({cur_input_file != nullptr ? cur_input_file : "", lineno, span.column,
                      std::string(span.text, span.length)});
}

int lines_token_count()
{
    return token_count;
}

void lines_init()
{
    token_count = 0;
    rule_first_token = 0;
    tokens.clear();
    links.clear();
    link_ids.clear();
    node_first.clear();
    byte_stmt.clear();
    byte_expr.clear();
    stmts.clear();
    exprs.clear();
    current_chain = 0;
    saved_chains.clear();
}

void lines_note_node(const tree* t)
{
    if (!lines_enabled || t->ind < 0)
        return;
    if (t->ind >= static_cast<int>(node_first.size()))
        node_first.resize(t->ind + 1024, -1);
    node_first[t->ind] = rule_first_token;
}

void lines_copy_node(const tree* from, const tree* to)
{
    if (!lines_enabled || to->ind < 0)
        return;
    if (to->ind >= static_cast<int>(node_first.size()))
        node_first.resize(to->ind + 1024, -1);
    node_first[to->ind] = first_of(from);
}

// Ends the frame of kind `kind` on top, after a declaration still open above it.
static void end_frame(frame_kind kind)
{
    if (!lines_enabled)
        return;
    if (!stmts.empty() && stmts.back().kind == decl_frame)
        stmts.pop_back();
    if (kind != decl_frame && !stmts.empty() && stmts.back().kind == kind)
        stmts.pop_back();
}

static void begin_frame(frame_kind kind)
{
    if (!lines_enabled)
        return;
    end_frame(decl_frame);
    stmts.push_back({{rule_first_token, current_chain}, kind});
}

void lines_begin_stmt()
{
    begin_frame(stmt_frame);
}

void lines_end_stmt()
{
    end_frame(stmt_frame);
}

void lines_begin_decl()
{
    begin_frame(decl_frame);
}

void lines_end_decl()
{
    end_frame(decl_frame);
}

void lines_begin_body()
{
    begin_frame(body_frame);
}

void lines_end_body()
{
    end_frame(body_frame);
}

lines_node_scope::lines_node_scope(const tree* t) : pushed(false)
{
    int first = lines_enabled ? first_of(t) : -1;
    if (first >= 0) {
        exprs.push_back({first, current_chain});
        pushed = true;
    }
}

lines_node_scope::~lines_node_scope()
{
    if (pushed)
        exprs.pop_back();
}

void lines_note_byte(int pos)
{
    if (!lines_enabled)
        return;
    grow_bytes(pos);
    byte_stmt[pos] = stmts.empty() ? site() : stmts.back().at;
    byte_expr[pos] = exprs.empty() ? site() : exprs.back();
}

void lines_begin_inline(const tree* call)
{
    if (!lines_enabled)
        return;
    saved_chains.push_back(current_chain);
    current_chain = link(first_of(call), current_chain);
}

void lines_end_inline()
{
    if (!lines_enabled)
        return;
    current_chain = saved_chains.back();
    saved_chains.pop_back();
}

void lines_begin_return(const tree* value)
{
    if (!lines_enabled)
        return;
    stmts.push_back({{first_of(value), current_chain}, stmt_frame});
}

void lines_end_return()
{
    if (!lines_enabled)
        return;
    stmts.pop_back();
}

void lines_copy_code(int from, int to, int size)
{
    if (!lines_enabled)
        return;
    grow_bytes(to + size);
    for (int i = 0; i < size; i++) {
        site s = byte_stmt[from + i], e = byte_expr[from + i];
        byte_stmt[to + i] = s.token < 0 ? s : site{s.token, append(s.chain, current_chain)};
        byte_expr[to + i] = e.token < 0 ? e : site{e.token, append(e.chain, current_chain)};
    }
}

std::string lines_table(const unsigned char* code, int size, const std::string& object,
                        const std::string& fingerprint)
{
    grow_bytes(size);
    std::vector<char> cwd(4096);
    std::string directory = getcwd(cwd.data(), cwd.size()) != nullptr ? cwd.data() : "";
    std::map<int, nlohmann::ordered_json> places;  // by token
    auto entry = [&](int written, const char* kind, site at) {
        nlohmann::ordered_json e;
        e["position"] = written;
        e["kind"] = kind;
        if (at.token >= 0 && at.token < static_cast<int>(tokens.size())) {
            if (!places.count(at.token))
                places[at.token] = place(at.token);
            for (auto& item : places[at.token].items())
                e[item.key()] = item.value();
            if (at.chain != 0) {
                nlohmann::ordered_json from = nlohmann::ordered_json::array();
                for (int c = at.chain; c != 0; c = links[c - 1].parent) {
                    int call = links[c - 1].call_token;
                    if (call >= 0 && call < static_cast<int>(tokens.size())) {
                        if (!places.count(call))
                            places[call] = place(call);
                        from.push_back(places[call]);
                    }
                }
                e["inlined_from"] = from;
            }
        }
        return e.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    };
    auto quoted = [](const std::string& text) {
        return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    std::string text = "{\"version\": 1, \"object\": " + quoted(object) + ", \"fingerprint\": \"" +
                       fingerprint + "\", \"directory\": " + quoted(directory) + ", \"entries\": [";
    bool first = true;
    auto add = [&](const std::string& e) {
        text += (first ? "\n" : ",\n") + e;
        first = false;
    };
    int written = 0;
    site previous;
    previous.token = -2;
    int previous_op = 0;
    for (int pos : written_instructions(code, size)) {
        int op = code[pos];
        site s = byte_stmt[pos];
        if (s != previous)
            add(entry(written, s.token < 0 ? "none" : "statement", s));
        if (can_fault(op, previous_op))
            add(entry(written, "fault", byte_expr[pos].token >= 0 ? byte_expr[pos] : s));
        previous = s;
        previous_op = op;
        written += get_op(op)->size;
    }
    return text + "\n]}\n";
}
