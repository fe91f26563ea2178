// Loading an object file into a program: the verifier decides whether the file may run at all,
// then the code is decoded once into fixed-size instructions with jump targets as instruction
// indexes, index prefixes fused with their accesses and every array bound resolved, so that the
// interpreter never looks at bytes or symbols again.
#include <algorithm>
#include <unordered_map>

#include "kvo.h"
#include "machine.h"
#include "program.h"

namespace {

// A string constant's text as the shader sees it: the quotes taken off and the backslash
// sequences resolved as C resolves them (up to three octal digits after a backslash).
std::string unquote(const std::string& text)
{
    std::string out;
    size_t end = text.size() >= 2 ? text.size() - 1 : text.size();
    for (size_t i = 1; i < end; i++) {
        char c = text[i];
        if (c != '\\' || i + 1 >= end) {
            out += c;
            continue;
        }
        char e = text[++i];
        switch (e) {
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        default:
            if (e >= '0' && e <= '7') {
                int value = e - '0';
                for (int k = 0; k < 2 && i + 1 < end && text[i + 1] >= '0' && text[i + 1] <= '7'; k++)
                    value = value * 8 + (text[++i] - '0');
                out += static_cast<char>(value);
            } else {
                out += e;  // \" \' \? \\ \% stand for the character itself
            }
        }
    }
    return out;
}

// What the decoder asks of the storage layout, worked out once (so that decoding is linear in
// the code): for each slot, the end of the variable or constant that holds it (or of storage),
// and for each offset where arrays start, the longest of them.
struct Layout {
    std::vector<int> end_of;
    std::unordered_map<int, int> array_elements;

    explicit Layout(const KvoFile& f)
    {
        int slots = std::max(f.requires_slots, 0);
        std::vector<bool> held(slots, false);
        end_of.assign(slots, slots);
        // Built-ins first, then the symbols in file order, then the number constants: the first
        // that holds a slot gives its end.
        auto hold = [&](int from, long long size, int end) {
            for (int k = std::max(from, 0); k < std::min<long long>(from + size, slots); k++)
                if (!held[k]) {
                    held[k] = true;
                    end_of[k] = end;
                }
        };
        for (const KvoBuiltin& b : kvo_builtins)
            hold(b.offset, kvo_slots_of(b.type), b.offset + kvo_slots_of(b.type));
        for (const KvoSym& s : f.syms) {
            if (s.type == KVO_STRING)
                continue;
            long long size = static_cast<long long>(kvo_slots_of(s.type)) * std::max(s.dim, 1);
            hold(s.offset, size, static_cast<int>(std::min<long long>(s.offset + size, slots)));
            int& elements = array_elements[s.offset];
            elements = std::max(elements, std::max(s.dim, 1));
        }
        for (const KvoConst& k : f.consts)
            if (!k.is_string)
                hold(k.offset, 1, k.offset + 1);
    }

    // Whole elements of `elem` slots from `base` to the end of what holds it, which is how far
    // an index may reach from that base.
    int elements_from(int base, int elem) const
    {
        int end = base < static_cast<int>(end_of.size()) ? end_of[base] : static_cast<int>(end_of.size());
        return end > base ? (end - base) / elem : 0;
    }

    // Elements of the array whose storage starts at `base`: the longest array declared there.
    int elements_at(int base) const
    {
        auto it = array_elements.find(base);
        return it == array_elements.end() ? 0 : it->second;
    }
};

// The fused form of an index prefix `prefix` before the access `op`, or 0 for none.
int fused_op(int prefix, int op)
{
    if (prefix == oARR) {
        switch (op) {
        case oPUSH: return X_PUSH_I;
        case oASSIGN: return X_ASSIGN_I;
        case oADDEQ: return X_ADDEQ_I;
        case oSUBEQ: return X_SUBEQ_I;
        case oMULEQ: return X_MULEQ_I;
        case oDIVEQ: return X_DIVEQ_I;
        case oSETCOMP: return X_SETCOMP_I;
        case oSETXCOMP: return X_SETXCOMP_I;
        case oSETYCOMP: return X_SETYCOMP_I;
        case oSETZCOMP: return X_SETZCOMP_I;
        default: return 0;
        }
    }
    switch (op) {
    case oPUSH3: return X_PUSH3_I;
    case oASSIGN3: return X_ASSIGN3_I;
    case oADDEQ3: return X_ADDEQ3_I;
    case oSUBEQ3: return X_SUBEQ3_I;
    case oMULEQ3: return X_MULEQ3_I;
    case oDIVEQ3: return X_DIVEQ3_I;
    default: return 0;
    }
}

void add_symbols(const KvoFile& f, KvmProgram* program)
{
    for (const KvoBuiltin& b : kvo_builtins)
        program->symbols.push_back({b.name, b.name, b.type, b.offset, 1, 0, true, false});
    std::vector<const KvoSym*> syms;
    for (const KvoSym& s : f.syms)
        syms.push_back(&s);
    // Storage order: the float slots first, then the strings by their index.
    std::stable_sort(syms.begin(), syms.end(), [](const KvoSym* x, const KvoSym* y) {
        bool xs = x->type == KVO_STRING, ys = y->type == KVO_STRING;
        return xs != ys ? ys : x->offset < y->offset;
    });
    std::unordered_map<std::string, int> uses;
    for (const KvoSym& s : f.syms)
        uses[s.name]++;
    for (const KvoSym* s : syms) {
        std::string label = uses[s->name] > 1 ? s->name + "@" + std::to_string(s->block) : s->name;
        program->symbols.push_back(
            {s->name, label, s->type, s->offset, std::max(s->dim, 1), s->block, false, s->block == 0});
    }
}

// Decodes the verified code. The verifier has made sure that every instruction is whole, every
// jump lands on an instruction and every index prefix stands before an access it can index.
void decode(const KvoFile& f, KvmProgram* program)
{
    const std::vector<unsigned char>& code = f.code;
    int n = static_cast<int>(code.size());
    std::vector<int> index_at(n + 1, -1);
    std::vector<int> starts;
    for (int pos = 0; pos < n; pos += kvo_op_size(code[pos])) {
        index_at[pos] = static_cast<int>(starts.size());
        starts.push_back(pos);
    }
    int count = static_cast<int>(starts.size());
    Layout layout(f);
    program->body_start = count;
    program->illum_loops = 0;
    program->uses_random = false;
    for (int i = 0; i < count; i++) {
        int pos = starts[i];
        int op = code[pos];
        int size = kvo_op_size(op);
        KvmInsn in{static_cast<uint16_t>(op), 0, 0};
        if (size >= 3)
            in.a = static_cast<uint16_t>(code[pos + 1] << 8 | code[pos + 2]);
        if (size >= 5)
            in.b = code[pos + 3] << 8 | code[pos + 4];
        int report_pos = pos;
        int report_op = op;
        if (kvo_is_branch(op)) {
            int target = in.a < n ? index_at[in.a] : -1;
            in.a = static_cast<uint16_t>(target < 0 ? count : target);
            if (op == oJMP && target >= 0 &&
                (code[starts[target]] == oILLUM1 || code[starts[target]] == oILLUM3))
                in.op = X_ILLUM_NEXT;
        }
        if (op == oILLUM1 || op == oILLUM3)
            program->illum_loops++;
        if (op == oRANDOM || op == oRANDOM3)
            program->uses_random = true;
        if (op == oENDINIT && program->body_start == count)
            program->body_start = i + 1;
        if ((op == oARR || op == oARR3) && i + 1 < count) {
            int next_pos = starts[i + 1];
            int next = code[next_pos];
            int fused = fused_op(op, next);
            if (fused != 0) {
                int base = code[next_pos + 1] << 8 | code[next_pos + 2];
                int elem = fused >= X_SETCOMP_I || next == oPUSH3 || next == oASSIGN3 || next == oADDEQ3 ||
                                   next == oSUBEQ3 || next == oMULEQ3 || next == oDIVEQ3
                               ? 3
                               : 1;
                in = {static_cast<uint16_t>(fused), static_cast<uint16_t>(base),
                      layout.elements_from(base, elem)};
                report_pos = next_pos;
                report_op = next;
            }
        }
        if (op == oPUSHARR || op == oPUSHARR3 || op == oPUSHALEN)
            in.b = layout.elements_at(in.a);
        program->code.push_back(in);
        program->positions.push_back(report_pos);
        program->opcodes.push_back(static_cast<uint8_t>(report_op));
    }
    program->code.push_back({X_OFF_END, 0, 0});
    program->positions.push_back(n);
    program->opcodes.push_back(0);
}

}  // namespace

bool kvm_load(const std::string& text, const std::string& filename, KvmProgram* program,
              std::vector<std::string>* messages)
{
    KvoFile f = kvo_read(text);
    std::vector<KvoProblem> problems = kvo_check(f);
    if (problems.empty() && !f.header_ok)
        problems.push_back({"the header cannot be read", -1});
    if (problems.empty() && (f.shadername == "-" || f.code.empty()))
        problems.push_back({"the file holds no shader code to run", -1});
    if (!problems.empty()) {
        for (const KvoProblem& p : problems)
            messages->push_back(kvo_problem_line(filename, p));
        return false;
    }
    *program = KvmProgram{};
    program->filename = filename;
    program->shadername = f.shadername;
    program->shadertype = f.shadertype;
    program->requires_slots = f.requires_slots;
    program->numstrings = f.numstrings;
    program->initial_slots.assign(f.requires_slots, 0.0f);
    program->initial_strings.assign(f.numstrings, std::string());
    for (const KvoConst& k : f.consts) {
        if (k.is_string)
            program->initial_strings[k.offset] = unquote(k.text);
        else
            program->initial_slots[k.offset] = static_cast<float>(k.value);
    }
    add_symbols(f, program);
    decode(f, program);
    program->fast = kvm_translate_fast(*program);
    return true;
}

const KvmSymbol* kvm_find_symbol(const KvmProgram& program, const std::string& name)
{
    for (const KvmSymbol& s : program.symbols)
        if (s.label == name)
            return &s;
    return kvm_find_parameter(program, name);
}

const KvmSymbol* kvm_find_parameter(const KvmProgram& program, const std::string& name)
{
    for (const KvmSymbol& s : program.symbols)
        if (s.is_param && (s.label == name || s.name == name))
            return &s;
    return nullptr;
}
