// kvoinfo: what a shader author asks of a compiled shader: its name and type, the storage and
// code it needs, and its parameters with their types and default values; on request also a
// disassembly with symbol names and the verifier's check, or all of it as one JSON object for
// tools that build shader interfaces. The defaults are read back from the code before
// endinit, which stores each parameter's default value.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kvo.h"
#include "kvo_lines.h"
#include "opcodes.h"
#include "options.h"

namespace {

// A value of the default-value code: a number, a triple, a string, or one that kvoinfo does not
// compute.
struct Value {
    enum Kind { NUMBER, TRIPLE, STRING, UNKNOWN } kind;
    double v[3];       // the number, or the triple's components in order
    std::string text;  // a string constant as written
};

Value unknown()
{
    return {Value::UNKNOWN, {0, 0, 0}, ""};
}

Value number(double x)
{
    return {Value::NUMBER, {x, 0, 0}, ""};
}

Value triple(double x, double y, double z)
{
    return {Value::TRIPLE, {x, y, z}, ""};
}

// The header names types from float to string, and void only as a function's return type.
const char* type_name(int type)
{
    const char* name = kvo_type_name(type);
    return name != nullptr ? name : "void";
}

std::string format_number(double x)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", x);
    return buf;
}

std::string format_value(const Value& v)
{
    switch (v.kind) {
    case Value::NUMBER: return format_number(v.v[0]);
    case Value::TRIPLE:
        return "(" + format_number(v.v[0]) + ", " + format_number(v.v[1]) + ", " + format_number(v.v[2]) +
               ")";
    case Value::STRING: return v.text;
    default: return "(computed)";
    }
}

// Names of storage operands and string indices, for the disassembly.
struct Names {
    const KvoFile& file;

    std::string storage(int offset) const
    {
        const KvoBuiltin* b = kvo_builtin_at(offset);
        if (b != nullptr && offset == b->offset)
            return b->name;
        for (const KvoSym& s : file.syms) {
            if (s.type == KVO_STRING)
                continue;
            long long size = kvo_slots_of(s.type);
            long long elements = s.dim > 1 ? s.dim : 1;
            if (offset >= s.offset && offset - static_cast<long long>(s.offset) < size * elements) {
                if (s.dim == 1)
                    return offset == s.offset ? s.name : "";
                return s.name + "[" + std::to_string((offset - s.offset) / size) + "]";
            }
        }
        for (const KvoConst& c : file.consts)
            if (!c.is_string && c.offset == offset)
                return "<" + format_number(c.value) + ">";
        return "";
    }

    std::string string_index(int index) const
    {
        for (const KvoSym& s : file.syms)
            if (s.type == KVO_STRING && s.offset == index)
                return s.name;
        for (const KvoConst& c : file.consts)
            if (c.is_string && c.offset == index)
                return c.text;
        return "";
    }
};

void disassemble(const KvoFile& file)
{
    Names names{file};
    std::printf("code:\n");
    for (size_t pos = 0; pos < file.code.size();) {
        int op = file.code[pos];
        int size = kvo_op_size(op);
        if (size == 0 || pos + size > file.code.size()) {
            std::printf("  %04zu  byte %d\n", pos, op);
            pos++;
            continue;
        }
        std::string line = kvo_mnemonic(op);
        if (size >= 3) {
            int a = kvo_operand(file.code, pos + 1);
            line += " " + std::to_string(a);
            if (size == 5)
                line += " " + std::to_string(kvo_operand(file.code, pos + 3));
            std::string name;
            if (kvo_is_branch(op))
                name = "-> " + std::to_string(a);
            else if (kvo_is_string_op(op))
                name = names.string_index(a);
            else if (kvo_is_storage_op(op))
                name = names.storage(a);
            if (!name.empty())
                line += std::string(line.size() < 22 ? 22 - line.size() : 1, ' ') + name;
        }
        std::printf("  %04zu  %s\n", pos, line.c_str());
        pos += size;
    }
}

// One parameter of the shader and the default value read for each of its elements.
struct Parameter {
    const KvoSym* sym;
    std::vector<Value> elements;  // one per element; UNKNOWN where the code sets none
    std::vector<bool> set;        // which elements the code assigns
    int first_store;              // code position of the first store into it, for the order
};

// The shader's parameters are the symbols of block 0, in file order, none of them set yet.
std::vector<Parameter> declared_parameters(const KvoFile& file)
{
    std::vector<Parameter> params;
    for (const KvoSym& s : file.syms) {
        if (s.block != 0)
            continue;
        int elements = s.dim > 1 ? s.dim : 1;
        params.push_back(
            {&s, std::vector<Value>(elements, unknown()), std::vector<bool>(elements, false), -1});
    }
    return params;
}

// Runs the default-value code on a stack of values. Numbers come from the constants, and
// arithmetic on known values is folded; at an instruction kvoinfo does not follow it stops,
// and the parameters it has not reached show "(computed)".
void fold_defaults(const KvoFile& file, std::vector<Parameter>& params)
{
    std::map<int, Parameter*> by_slot;  // storage slot or string index of each parameter element
    for (Parameter& p : params) {
        int elements = static_cast<int>(p.elements.size());
        int size = kvo_slots_of(p.sym->type);
        for (int i = 0; i < elements; i++)
            by_slot[p.sym->type == KVO_STRING ? -1 - p.sym->offset : p.sym->offset + i * size] = &p;
    }
    std::map<int, Value> slots;          // float slots whose value the code has set
    std::map<int, std::string> strings;  // string indices whose text the code has set
    std::vector<Value> stack;
    auto pop = [&]() {
        if (stack.empty())
            return unknown();
        Value v = stack.back();
        stack.pop_back();
        return v;
    };
    auto store = [&](int key, int element, const Value& v, int pos) {
        auto it = by_slot.find(key);
        if (it == by_slot.end())
            return;
        Parameter* p = it->second;
        p->elements[element] = v;
        p->set[element] = true;
        if (p->first_store < 0)
            p->first_store = pos;
    };
    auto element_of = [](const Parameter* p, int offset) {
        int size = kvo_slots_of(p->sym->type);
        return size > 0 ? (offset - p->sym->offset) / size : 0;
    };

    const std::vector<unsigned char>& code = file.code;
    bool following = true;
    for (size_t pos = 0; pos < code.size() && code[pos] != oENDINIT; pos += kvo_op_size(code[pos])) {
        int op = code[pos];
        if (kvo_op_size(op) == 0)
            break;
        int a = kvo_operand(code, pos + 1);
        if (!following) {
            // Still note which parameters the rest of the code sets, for their order.
            if (op == oASSIGN || op == oASSIGN3)
                store(a, by_slot.count(a) ? element_of(by_slot[a], a) : 0, unknown(), static_cast<int>(pos));
            else if (op == oASSIGNS)
                store(-1 - a, 0, unknown(), static_cast<int>(pos));
            continue;
        }
        switch (op) {
        case oPUSH: {
            bool constant = false;
            for (const KvoConst& c : file.consts)
                if (!c.is_string && c.offset == a) {
                    stack.push_back(number(c.value));
                    constant = true;
                }
            if (!constant)
                stack.push_back(slots.count(a) ? slots[a] : unknown());
            break;
        }
        case oPUSH3:
            if (slots.count(a) && slots.count(a + 1) && slots.count(a + 2) &&
                slots[a].kind == Value::NUMBER && slots[a + 1].kind == Value::NUMBER &&
                slots[a + 2].kind == Value::NUMBER)
                stack.push_back(triple(slots[a].v[0], slots[a + 1].v[0], slots[a + 2].v[0]));
            else
                stack.push_back(unknown());
            break;
        case oPUSHS: {
            Value v = unknown();
            for (const KvoConst& c : file.consts)
                if (c.is_string && c.offset == a)
                    v = {Value::STRING, {0, 0, 0}, c.text};
            if (strings.count(a))
                v = {Value::STRING, {0, 0, 0}, strings[a]};
            stack.push_back(v);
            break;
        }
        case oCF2T: {
            Value x = pop();
            stack.push_back(x.kind == Value::NUMBER ? triple(x.v[0], x.v[0], x.v[0]) : unknown());
            break;
        }
        case oNEGATE:
        case oNEGATE3: {
            Value x = pop();
            for (double& c : x.v)
                c = -c;
            stack.push_back(x.kind == Value::NUMBER || x.kind == Value::TRIPLE ? x : unknown());
            break;
        }
        case oADD:
        case oSUB:
        case oMUL:
        case oDIV:
        case oADD3:
        case oSUB3:
        case oMUL3:
        case oDIV3: {
            Value r = pop();
            Value l = pop();
            Value::Kind kind =
                op == oADD || op == oSUB || op == oMUL || op == oDIV ? Value::NUMBER : Value::TRIPLE;
            if (l.kind != kind || r.kind != kind) {
                stack.push_back(unknown());
                break;
            }
            for (int i = 0; i < 3; i++) {
                double x = l.v[i], y = r.v[i];
                l.v[i] = op == oADD || op == oADD3   ? x + y
                         : op == oSUB || op == oSUB3 ? x - y
                         : op == oMUL || op == oMUL3 ? x * y
                                                     : x / y;
            }
            stack.push_back(l);
            break;
        }
        case oASSIGN: {
            Value v = pop();
            slots[a] = v;
            if (by_slot.count(a))
                store(a, element_of(by_slot[a], a), v, static_cast<int>(pos));
            break;
        }
        case oASSIGN3: {
            // A triple constructor pushes its three components, the first one last.
            Value v = pop();
            if (v.kind == Value::NUMBER) {
                Value y = pop();
                Value z = pop();
                v = y.kind == Value::NUMBER && z.kind == Value::NUMBER ? triple(v.v[0], y.v[0], z.v[0])
                                                                       : unknown();
            }
            if (v.kind == Value::TRIPLE)
                for (int i = 0; i < 3; i++)
                    slots[a + i] = number(v.v[i]);
            if (by_slot.count(a))
                store(a, element_of(by_slot[a], a), v, static_cast<int>(pos));
            break;
        }
        case oASSIGNS: {
            Value v = pop();
            if (v.kind == Value::STRING)
                strings[a] = v.text;
            store(-1 - a, 0, v, static_cast<int>(pos));
            break;
        }
        default: following = false; break;
        }
    }
}

// The defaults are stored in declaration order, so the first store of each parameter gives
// that order; parameters the code never sets keep their file order after the others.
std::vector<Parameter> in_store_order(const std::vector<Parameter>& params)
{
    std::vector<Parameter> ordered;
    std::vector<bool> taken(params.size(), false);
    while (ordered.size() < params.size()) {
        size_t best = params.size();
        for (size_t i = 0; i < params.size(); i++)
            if (!taken[i] && (best == params.size() || (params[i].first_store >= 0 &&
                                                        (params[best].first_store < 0 ||
                                                         params[i].first_store < params[best].first_store))))
                best = i;
        taken[best] = true;
        ordered.push_back(params[best]);
    }
    return ordered;
}

std::vector<Parameter> read_parameters(const KvoFile& file)
{
    std::vector<Parameter> params = declared_parameters(file);
    fold_defaults(file, params);
    return in_store_order(params);
}

void print_parameters(const KvoFile& file)
{
    for (const Parameter& p : read_parameters(file)) {
        std::string line = std::string(type_name(p.sym->type)) + " " + p.sym->name;
        if (p.sym->dim != 1) {
            line += "[" + std::to_string(p.sym->dim) + "] = {";
            for (size_t i = 0; i < p.elements.size(); i++)
                line += (i > 0 ? ", " : "") + (p.set[i] ? format_value(p.elements[i]) : std::string("-"));
            line += "}";
        } else {
            line += " = " + (p.set[0] ? format_value(p.elements[0]) : std::string("-"));
        }
        std::printf("    %s\n", line.c_str());
    }
}

// The JSON form of the report; its keys and their meaning are a stable interface, described
// in the man page. Keys keep the order written here.
using Json = nlohmann::ordered_json;

Json json_number(double x)
{
    // JSON has no infinity or NaN; such a constant is given as the text kvoinfo prints.
    return std::isfinite(x) ? Json(x) : Json(format_number(x));
}

// A string default keeps its double quotes as written, so it never reads as "computed".
Json json_value(const Value& v, bool set)
{
    if (!set)
        return nullptr;
    switch (v.kind) {
    case Value::NUMBER: return json_number(v.v[0]);
    case Value::TRIPLE: return Json::array({json_number(v.v[0]), json_number(v.v[1]), json_number(v.v[2])});
    case Value::STRING: return v.text;
    default: return "computed";
    }
}

// The built-in variables the written code reads and writes, in storage order. A compound
// assignment (+= ...) both reads and writes its target.
Json builtin_uses(const KvoFile& file)
{
    bool reads[KVO_NUM_BUILTINS] = {};
    bool writes[KVO_NUM_BUILTINS] = {};
    const std::vector<unsigned char>& code = file.code;
    for (size_t pos = 0; pos < code.size(); pos += kvo_op_size(code[pos])) {
        int op = code[pos];
        if (kvo_op_size(op) == 0)
            break;
        KvoStorageUse use = kvo_storage_use(op);
        const KvoBuiltin* b = use != KVO_NO_STORAGE ? kvo_builtin_at(kvo_operand(code, pos + 1)) : nullptr;
        if (b == nullptr)
            continue;
        reads[b - kvo_builtins] |= use == KVO_READS || use == KVO_UPDATES;
        writes[b - kvo_builtins] |= use == KVO_WRITES || use == KVO_UPDATES;
    }
    Json r = Json::array(), w = Json::array();
    for (int i = 0; i < KVO_NUM_BUILTINS; i++) {
        if (reads[i])
            r.push_back(kvo_builtins[i].name);
        if (writes[i])
            w.push_back(kvo_builtins[i].name);
    }
    return Json{{"reads", r}, {"writes", w}};
}

std::string place_text(const KvoPlace& p)
{
    return p.file + ":" + std::to_string(p.line) + ":" + std::to_string(p.column);
}

const char* kind_name(KvoLineKind kind)
{
    return kind == KVO_LINE_FAULT ? "fault" : kind == KVO_LINE_STATEMENT ? "statement" : "none";
}

// The line table beside the object, one entry a line: code position, kind, place, the calls.
void print_lines(const std::string& name, const KvoLines& lines, const std::string& error)
{
    if (!error.empty()) {
        std::printf("line table: %s\n", error.c_str());
        return;
    }
    std::printf("line table: %s.lines, compiled in %s\n", name.c_str(), lines.directory.c_str());
    for (const KvoLineEntry& e : lines.entries) {
        std::string line = std::to_string(e.position) + " " + kind_name(e.kind);
        if (e.kind != KVO_LINE_NONE)
            line += " " + place_text(e.place);
        for (const KvoPlace& call : e.inlined_from)
            line += ", inlined from " + place_text(call);
        std::printf("    %s\n", line.c_str());
    }
}

Json json_place(const KvoPlace& p)
{
    return Json{{"file", p.file}, {"line", p.line}, {"column", p.column}};
}

Json json_lines(const KvoLines& lines)
{
    Json entries = Json::array();
    for (const KvoLineEntry& e : lines.entries) {
        Json entry;
        entry["position"] = e.position;
        entry["kind"] = kind_name(e.kind);
        if (e.kind != KVO_LINE_NONE) {
            Json at = json_place(e.place);
            entry.update(at);
        }
        if (!e.inlined_from.empty()) {
            Json calls = Json::array();
            for (const KvoPlace& call : e.inlined_from)
                calls.push_back(json_place(call));
            entry["inlined_from"] = calls;
        }
        entries.push_back(entry);
    }
    return Json{{"directory", lines.directory}, {"entries", entries}};
}

void print_json(const KvoFile& file, const KvoLines* lines)
{
    bool shader = file.shadername != "-";
    Json j;
    j["schema"] = 1;
    j["name"] = shader ? Json(file.shadername) : Json(nullptr);
    j["type"] = shader ? Json(file.shadertype == 1 ? "iso_function" : "surface") : Json(nullptr);
    j["storage"] = file.requires_slots;
    j["code_size"] = file.codesize;
    Json params = Json::array();
    // The functions mode writes no parameter defaults, only pre-relocation symbols.
    if (file.funcs.empty()) {
        for (const Parameter& p : read_parameters(file)) {
            Json param;
            param["name"] = p.sym->name;
            param["type"] = type_name(p.sym->type);
            param["array_length"] = p.sym->dim == 1 ? Json(nullptr) : Json(p.sym->dim);
            if (p.sym->dim == 1) {
                param["default"] = json_value(p.elements[0], p.set[0]);
            } else {
                Json elements = Json::array();
                for (size_t i = 0; i < p.elements.size(); i++)
                    elements.push_back(json_value(p.elements[i], p.set[i]));
                param["default"] = elements;
            }
            params.push_back(param);
        }
    }
    j["parameters"] = params;
    j["builtins"] = builtin_uses(file);
    if (lines != nullptr)
        j["lines"] = json_lines(*lines);
    // A string constant may hold bytes that are no UTF-8 (a source saved in Latin-1): each such
    // byte becomes U+FFFD, as the language server writes them.
    std::printf("%s\n", j.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
}

const char USAGE[] =
    "usage: kvoinfo [-p] [-d] [-c] FILE.kvo\n"
    "       kvoinfo --json FILE.kvo\n"
    "       kvoinfo --help | --version\n"
    "    -p  the parameters and their default values only\n"
    "    -d  also a disassembly of the code with symbol names\n"
    "    -c  also the object-file verifier's check (exit status 1 on a problem)\n"
    "    --json  the report as one JSON object (see kvoinfo(1))\n";

// The report of a file that passed the check; `lines` is the table beside it, if any.
void print_report(const KvoFile& file, bool disassembly, bool check, const std::string& name,
                  const KvoLines* lines, const std::string& lines_error)
{
    if (file.shadername == "-")
        std::printf("shader: none\n");
    else
        std::printf("shader: %s (%s)\n", file.shadername.c_str(),
                    file.shadertype == 1 ? "iso_function" : "surface");
    if (!file.funcs.empty()) {
        std::printf("functions mode: no code, storage offsets before relocation\n");
        for (const KvoFunc& f : file.funcs)
            std::printf("    %s %s, starts at %d\n", type_name(f.type), f.name.c_str(), f.start);
    }
    std::printf("storage: %d float slots\n", file.requires_slots);
    std::printf("code: %d bytes\n", file.codesize);
    std::printf("strings: %d\n", file.numstrings);
    std::printf("texture coordinates: %s\n", file.uvused ? "used" : "not used");
    if (file.funcs.empty()) {
        std::printf("parameters:\n");
        print_parameters(file);
    }
    if (lines != nullptr)
        print_lines(name, *lines, lines_error);
    if (disassembly)
        disassemble(file);
    if (check)
        std::printf("check: ok\n");
}

}  // namespace

int main(int argc, char** argv)
{
    bool params_only = false, disassembly = false, check = false, json = false;
    const char* name = nullptr;
    KvoOptions args("kvoinfo", USAGE, argc, argv);
    while (args.next()) {
        if (args.flag("-p"))
            params_only = true;
        else if (args.flag("-d"))
            disassembly = true;
        else if (args.flag("-c"))
            check = true;
        else if (args.flag("--json"))
            json = true;
        else if (!args.is_operand())
            args.unknown();
        else if (name != nullptr)
            args.usage_error("one object file at a time");
        else
            name = args.arg();
    }
    if (name == nullptr)
        args.usage_error("no object file");
    if (json && (params_only || disassembly || check))
        args.usage_error("--json stands alone: -p, -d and -c do not go with it");
    std::string text;
    if (!kvo_read_file(name, &text)) {
        std::fprintf(stderr, "kvoinfo: %s: cannot read the file\n", name);
        return 1;
    }
    if (kvo_looks_like_source(text)) {
        std::fprintf(stderr, "kvoinfo: %s\n", kvo_source_message(name).c_str());
        return 1;
    }
    KvoFile file = kvo_read(text);
    if (!file.header_ok) {
        std::fprintf(stderr, "kvoinfo: %s is not an object file of kelvac\n", name);
        return 1;
    }
    // Only a file that passes the check is described: its numbers are then all in range. Another
    // gets the check's lines (on the standard output with -c, else on standard error).
    std::vector<KvoProblem> problems = kvo_check(file);
    if (!problems.empty()) {
        for (const KvoProblem& p : problems)
            std::fprintf(check ? stdout : stderr, "%s: %s\n", check ? "check" : "kvoinfo",
                         kvo_problem_line(name, p).c_str());
        return kvo_stdout_written("kvoinfo") ? 1 : 2;
    }
    KvoLines lines;
    std::string lines_error;
    bool have_lines = kvo_load_lines(name, text, &lines, &lines_error);
    if (json)
        print_json(file, have_lines ? &lines : nullptr);
    else if (params_only)
        print_parameters(file);
    else
        print_report(file, disassembly, check, name, have_lines || !lines_error.empty() ? &lines : nullptr,
                     lines_error);
    return kvo_stdout_written("kvoinfo") ? 0 : 2;
}
