// The tables the object-file tools share: built-in variables, type sizes and names, and the
// operand encoding. They restate the machine's fixed layout rather than the compiler's code, so
// that the tools check the compiler instead of repeating it.
#include <cstdio>

#include "kvo.h"

const KvoBuiltin kvo_builtins[KVO_NUM_BUILTINS] = {
    {"Cs", KVO_COLOR, KVO_CS},     {"Os", KVO_COLOR, KVO_OS},
    {"P", KVO_POINT, KVO_P},       {"N", KVO_NORMAL, KVO_N},
    {"Ng", KVO_NORMAL, KVO_NG},    {"I", KVO_VECTOR, KVO_I},
    {"Ci", KVO_COLOR, KVO_CI},     {"Oi", KVO_COLOR, KVO_OI},
    {"s", KVO_FLOAT, KVO_S},       {"t", KVO_FLOAT, KVO_T},
    {"u", KVO_FLOAT, KVO_U},       {"v", KVO_FLOAT, KVO_V},
    {"du", KVO_FLOAT, KVO_DU},     {"dv", KVO_FLOAT, KVO_DV},
    {"time", KVO_FLOAT, KVO_TIME}, {"E", KVO_POINT, KVO_E},
    {"Cl", KVO_COLOR, KVO_CL},     {"L", KVO_VECTOR, KVO_L},
    {"As", KVO_COLOR, KVO_AS},     {"iso_val", KVO_FLOAT, KVO_ISO_VAL},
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
