// The tables the object-file tools share: built-in variables, type sizes and names, and the
// operand encoding. They restate the machine's fixed layout rather than the compiler's code, so
// that the tools check the compiler instead of repeating it.
#include <cstdio>

#include "kvo.h"

const KvoBuiltin kvo_builtins[KVO_NUM_BUILTINS] = {
    {"Cs", KVO_COLOR, 0},   {"Os", KVO_COLOR, 3},  {"P", KVO_POINT, 6},     {"N", KVO_NORMAL, 9},
    {"Ng", KVO_NORMAL, 12}, {"I", KVO_VECTOR, 15}, {"Ci", KVO_COLOR, 18},   {"Oi", KVO_COLOR, 21},
    {"s", KVO_FLOAT, 24},   {"t", KVO_FLOAT, 25},  {"u", KVO_FLOAT, 26},    {"v", KVO_FLOAT, 27},
    {"du", KVO_FLOAT, 28},  {"dv", KVO_FLOAT, 29}, {"time", KVO_FLOAT, 30}, {"E", KVO_POINT, 31},
    {"Cl", KVO_COLOR, 34},  {"L", KVO_VECTOR, 37}, {"As", KVO_COLOR, 40},   {"iso_val", KVO_FLOAT, 43},
};

bool kvo_is_triple(int type)
{
    return type >= KVO_COLOR && type <= KVO_VECTOR;
}

int kvo_slots_of(int type)
{
    if (type == KVO_FLOAT)
        return 1;
    return kvo_is_triple(type) ? 3 : 0;
}

const char* kvo_type_name(int type)
{
    static const char* const names[] = {"float", "color", "point", "normal", "vector", "string", "void"};
    return type >= KVO_FLOAT && type <= KVO_VOID ? names[type - KVO_FLOAT] : nullptr;
}

const KvoBuiltin* kvo_builtin_at(int slot)
{
    for (const KvoBuiltin& b : kvo_builtins)
        if (slot >= b.offset && slot < b.offset + kvo_slots_of(b.type))
            return &b;
    return nullptr;
}

int kvo_operand(const std::vector<unsigned char>& code, size_t pos)
{
    return pos + 1 < code.size() ? (code[pos] << 8) | code[pos + 1] : 0;
}

std::string kvo_code_text(const std::vector<int>& code)
{
    std::string text;
    for (size_t i = 0; i < code.size(); i++) {
        char field[16];
        std::snprintf(field, sizeof field, " %3d", code[i]);
        text += field;
        if (i % 16 == 15)
            text += '\n';
    }
    return text;
}
