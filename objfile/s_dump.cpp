// The object file writer: jump fix-up, storage relocation, header, the "-c" listing and the
// code section. It runs once after the parse, on the code buffer, the symbol table, the
// constant pool and the helper-function records, and writes only through `out` and
// `out_byte` into one buffer that goes to the object file (`output_bytes`) in large writes,
// so that a failed write of the object file is reported in one place.
#include "s_dump.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gener.h"
#include "gram.hpp"
#include "opcodes.h"
#include "output_file.h"
#include "shdrglob.h"
#include "syms.h"

constexpr int CODE_BYTES_PER_LINE = 16;  // code bytes on one line of the code section
constexpr int OUT_BUFFER_SIZE = 16384;   // object text gathered for one write to the stream

static int bytes_on_line;  // code bytes on the current line of the code section; kept across calls
static char out_buffer[OUT_BUFFER_SIZE];  // object text not yet handed to the stream
static int out_used;                      // bytes of out_buffer in use

void s_dump_init()
{
    bytes_on_line = 0;
    out_used = 0;
}

// Hands the gathered text to the object file. Every function that other files call ends with
// this, so the object holds all that was written when they return.
static void flush_out()
{
    output_bytes(out_buffer, static_cast<std::size_t>(out_used));
    out_used = 0;
}

// The header lines and the listing are formatted here; the code bytes, and the symbol and
// constant lines, of which there are thousands, are put together by the helpers below.
[[gnu::format(printf, 1, 2)]] static void out(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int room = OUT_BUFFER_SIZE - out_used;
    int length = std::vsnprintf(out_buffer + out_used, room, format, args);
    va_end(args);
    if (length < 0)
        output_write_failed();
    if (length < room) {
        out_used += length;
        return;
    }
    // It did not fit: make room and format it again, or format a text longer than the whole
    // buffer (a long string constant) on its own and send it straight on.
    flush_out();
    va_start(args, format);
    if (length < OUT_BUFFER_SIZE) {
        out_used = std::vsnprintf(out_buffer, OUT_BUFFER_SIZE, format, args);
    } else {
        std::vector<char> text(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        output_bytes(text.data(), static_cast<std::size_t>(length));
    }
    va_end(args);
}

// One code byte as " %3d" would write it, and the newline after every 16th; formatting each
// of thousands of bytes through printf took a quarter of a large compile.
static void out_byte(int byte)
{
    if (out_used + 5 > OUT_BUFFER_SIZE)
        flush_out();
    static char columns[256][4];  // " %3d" of every byte, made at the first call
    if (columns[1][3] == '\0') {
        for (int b = 0; b < 256; b++) {
            columns[b][0] = ' ';
            columns[b][1] = b >= 100 ? static_cast<char>('0' + b / 100) : ' ';
            columns[b][2] = b >= 10 ? static_cast<char>('0' + b / 10 % 10) : ' ';
            columns[b][3] = static_cast<char>('0' + b % 10);
        }
    }
    std::memcpy(out_buffer + out_used, columns[byte & 0xff], 4);
    out_used += 4;
    if (++bytes_on_line == CODE_BYTES_PER_LINE) {
        out_buffer[out_used++] = '\n';
        bytes_on_line = 0;
    }
}

// Text without formatting, the many name and type fields of the header.
static void out_chars(const char* text, std::size_t length)
{
    if (length >= static_cast<std::size_t>(OUT_BUFFER_SIZE - out_used)) {
        flush_out();
        if (length >= static_cast<std::size_t>(OUT_BUFFER_SIZE)) {
            output_bytes(text, length);
            return;
        }
    }
    std::memcpy(out_buffer + out_used, text, length);
    out_used += static_cast<int>(length);
}

// Small enough to be inlined, so that the length of a literal is known when compiling.
static inline void out_text(const char* text)
{
    out_chars(text, std::strlen(text));
}

// The decimal digits of n, with a minus sign when it is negative, ending just before end.
static char* decimal(long long n, char* end)
{
    char* p = end;
    unsigned long long magnitude = n < 0 ? 0ull - static_cast<unsigned long long>(n) : n;
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (n < 0)
        *--p = '-';
    return p;
}

static void out_int(int n)
{
    char digits[24];
    char* end = digits + sizeof digits;
    char* start = decimal(n, end);
    out_chars(start, static_cast<std::size_t>(end - start));
}

// Nearly every constant is a literal of a few digits, and printf's general conversion of
// thousands of them was a tenth of a large compile. A value that is a decimal of at most six
// significant digits from 0.0001 up to 999999 is written here: %g rounds to six digits, and a
// value that close to such a decimal rounds to it, so the text is the same. Every other value
// goes to printf.
void s_format_g(double value, char* text)
{
    double magnitude = std::fabs(value);
    if (magnitude == 0) {
        std::strcpy(text, std::signbit(value) ? "-0" : "0");
        return;
    }
    if (magnitude >= 1e-4 && magnitude < 1e6) {
        double scaled = magnitude;
        long long power = 1;
        for (int decimals = 0; decimals <= 9; decimals++, scaled *= 10, power *= 10) {
            if (scaled != std::floor(scaled))
                continue;
            if (scaled >= 1e6)
                break;  // more than six significant digits
            long long whole = static_cast<long long>(scaled);
            char* p = text;
            if (value < 0)
                *p++ = '-';
            char digits[24];
            char* end = digits + sizeof digits;
            char* first = decimal(whole / power, end);
            std::memcpy(p, first, end - first);
            p += end - first;
            long long fraction = whole % power;
            if (fraction != 0) {
                *p++ = '.';
                for (long long digit = power / 10; digit > 0 && fraction != 0; digit /= 10) {
                    *p++ = static_cast<char>('0' + fraction / digit);
                    fraction %= digit;
                }
            }
            *p = '\0';
            return;
        }
    }
    std::sprintf(text, "%g", value);
}

// The walks over the code ask this for every instruction, so the table is read here directly;
// a byte that is no opcode still fails in get_op.
static int instruction_size(const unsigned char* code, int pos)
{
    int op = code[pos];
    return op >= 1 && op <= NUM_OPCODES ? optab[op - 1].size : get_op(op)->size;
}

// The first written instruction at or after pos: helper-function bodies are only templates
// for inlining and never reach the object file, so each is stepped over as a whole.
static int written_from(const unsigned char* code, int pos, int size)
{
    while (pos < size && code[pos] == oFSTART)
        pos = body_end(code, pos, size);
    return pos;
}

// The written instructions are those from shaderstart on that lie outside every body.
static int first_written(const unsigned char* code, int size)
{
    return written_from(code, shaderstart, size);
}

static int next_written(const unsigned char* code, int pos, int size)
{
    return written_from(code, pos + instruction_size(code, pos), size);
}

// One body left out of the written code.
struct removed_body {
    int ret;     // position of its closing oRET in code
    int length;  // its bytes, oFSTART to oRET
};

void s_fixcode(unsigned char* code, int size)
{
    // The functions mode lists the buffer as it is, so its jumps keep their absolute targets.
    if (output_functions)
        return;

    std::vector<removed_body> bodies;
    for (int pos = shaderstart; pos < size;) {
        if (code[pos] == oFSTART) {
            int end = body_end(code, pos, size);
            bodies.push_back({end - 1, end - pos});
            pos = end;
        } else {
            pos += instruction_size(code, pos);
        }
    }

    // A target inside or at the start of a body moves only by the bodies wholly before it:
    // the instruction after a body takes the body's place in the written code.
    for (int pos = first_written(code, size); pos < size; pos = next_written(code, pos, size)) {
        if (!is_branch_op(code[pos]))
            continue;
        int target = read_operand(code, pos + 1);
        int moved = target - shaderstart;
        for (const removed_body& body : bodies) {
            if (body.ret >= target)
                break;
            moved -= body.length;
        }
        store_operand(code, pos + 1, moved & 0xffff);
    }
}

void s_fixvars(unsigned char* code, int size)
{
    // Without relocation the functions mode lists the pre-relocation offsets.
    if (output_functions)
        return;

    // Bodies are walked too: the locals of a helper function defined inside or after the
    // shader get final storage although the body itself is not written.
    for (int pos = shaderstart; pos < size; pos += instruction_size(code, pos)) {
        int op = code[pos];
        if (!is_offset_op(op) || is_string_op(op))
            continue;
        int at = pos + is_offset_op(op);
        int offset = static_cast<std::int16_t>(read_operand(code, at));
        store_operand(code, at, relocate_sym(offset));
    }
    end_sym_relocation();
}

std::vector<int> written_instructions(const unsigned char* code, int size)
{
    std::vector<int> starts;
    if (!output_functions)
        for (int pos = first_written(code, size); pos < size; pos = next_written(code, pos, size))
            starts.push_back(pos);
    return starts;
}

int calc_codesize(unsigned char* code, int size)
{
    int length = 0;
    for (int pos = first_written(code, size); pos < size; pos = next_written(code, pos, size))
        length += instruction_size(code, pos);
    return length;
}

// The writer prints "string" for every code outside float..vector but void, which only a
// helper function's return type can have.
const char* type_to_string(int type)
{
    switch (type) {
    case tFLOAT: return "float";
    case tCOLOR: return "color";
    case tPOINT: return "point";
    case tNORMAL: return "normal";
    case tVECTOR: return "vector";
    case tVOID: return "void";
    default: return "string";
    }
}

static void dump_functions()
{
    for (func_tree* f = first_function; f != nullptr; f = f->next) {
        out("; func %s, start address %d, returns %s @ %d.\n", f->name, f->code_start,
            type_to_string(f->type), f->off);
        int number = 1;
        for (func_param* p = f->first_param; p != nullptr; p = p->next_param, number++)
            out(";\tParam #%d: offset %d, type: %s\n", number, p->param->offset,
                type_to_string(p->param->type));
    }
}

void dumpsyms()
{
    out("; version %d.%d\n", kelvac_version_major, kelvac_version_minor);
    if (shadername != nullptr)
        out("; shadername %s %d\n", shadername, shaderstart);
    else
        out("; shadername - 0\n");
    out("; shadertype %d\n", shadertype);
    out("; requires %d\n", relocation_offset);
    out("; codesize %d\n", calc_codesize(code, dot));
    out("; numstrings %d\n", nstrings);
    if (uv_used())
        out("; uvused\n");

    for (int bucket = 0; bucket < SYMTAB_SIZE; bucket++) {
        for (sym* s = symtab[bucket]; s != nullptr; s = s->next) {
            if ((s->flags & sym_relocated) == 0 || (s->flags & sym_builtin) != 0)
                continue;
            // Thousands of these lines: written field by field rather than through printf.
            out_text("; sym ");
            out_text(s->name);
            out_text(" ");
            out_text(type_to_string(s->type));
            out_text(" ");
            out_int(s->offset);
            out_text(" ");
            out_int(s->dim);
            out_text(" ");
            out_int(s->block_count);
            out_text("\n");
        }
    }

    // A number constant that the written code never refers to was left at offset -1.
    for (cnst* c = cnsts; c != nullptr; c = c->next) {
        if (c->type == tSCONST)
            out("; const string %s %d\n", c->v.s, c->offset);
        else if (c->offset != -1) {
            char number[64];
            s_format_g(c->v.f, number);
            out_text("; const float <");
            out_text(number);
            out_text("> ");
            out_int(c->offset);
            out_text("\n");
        }
    }

    if (output_functions)
        dump_functions();
    flush_out();
}

// Names the storage or string behind an offset operand: a variable (with the element for
// an array, counted in triples for a triple array), else a constant.
static void list_operand(int op, int operand, int pos)
{
    bool strings = is_string_op(op) != 0;
    sym* s = strings ? get_string_sym(operand) : getsym(operand);
    if (s != nullptr) {
        if (s->dim == 1)
            out("\t%s", s->name);
        else
            out("\t%s[%1d]", s->name, (operand - s->offset) / element_stride(s->type));
    } else if (strings && is_string_constant(operand)) {
        out("\t%s", getstring(operand));
    } else if (!strings && is_number_constant(operand)) {
        out("\t<%f>", getfloat(operand));
    } else {
        std::fprintf(stderr, "invalid offset @%d\n", pos);
    }
}

// One listing line for the instruction at pos in code, shown at position listed_at.
static void list_instruction(const unsigned char* code, int pos, int listed_at)
{
    const ops* row = get_op(code[pos]);
    out("# %04d:\t%-20s", listed_at, row->name);
    if (row->size > 1) {
        out("\t");
        for (int at = pos + 1; at < pos + row->size; at += 2)
            out(" %d", read_operand(code, at));
    }
    if (is_offset_op(row->op))
        list_operand(row->op, read_operand(code, pos + is_offset_op(row->op)), pos);
    if (output_functions && row->op == oFSTART) {
        for (func_tree* f = first_function; f != nullptr; f = f->next) {
            if (f->code_start == pos) {
                out("\t\t%s", f->name);
                break;
            }
        }
    }
    out("\n");
}

void s_dumpobj(unsigned char* code, int size)
{
    if (cflag == 0)
        return;
    // The functions mode shows the whole buffer, bodies included, at their positions in code.
    if (output_functions) {
        for (int pos = 0; pos < size; pos += instruction_size(code, pos))
            list_instruction(code, pos, pos);
        flush_out();
        return;
    }
    int listed_at = 0;
    for (int pos = first_written(code, size); pos < size; pos = next_written(code, pos, size)) {
        list_instruction(code, pos, listed_at);
        listed_at += instruction_size(code, pos);
    }
    flush_out();
}

void s_dumpcode(unsigned char* code, int size)
{
    out("-\n");
    if (!output_functions) {
        for (int pos = first_written(code, size); pos < size; pos = next_written(code, pos, size)) {
            int end = pos + instruction_size(code, pos);
            for (int at = pos; at < end; at++)
                out_byte(code[at]);
        }
    }
    flush_out();
}

// The reader takes the bytes in lines of 16; a last shorter line gets no newline.
void s_dumpop(int byte)
{
    out_byte(byte);
    flush_out();
}
