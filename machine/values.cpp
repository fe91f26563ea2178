// States and values: preparing a state, setting variables from kvorun's VALUE texts, writing
// values and printf output. Numbers go through the C locale whatever the process's locale is,
// so a renderer that sets a decimal-comma locale still reads and writes "0.5".
#include <locale.h>
#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "shading.h"
#include "values.h"

namespace {

constexpr uint32_t STRING_TAG = 0x7fc10000u;  // quiet NaN with a marker bit; the index in the low 16 bits
constexpr size_t MAX_OUTPUT = 1 << 24;        // bytes of printf output one run may write
// A %g with a precision above this writes what it writes with this one: no float has as many
// significant decimal digits (the longest, of the subnormals, have 112).
constexpr long long G_PRECISION = 1000;

locale_t c_locale()
{
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// snprintf in the C locale, the whole conversion however long; uselocale changes only the
// calling thread. With `count_only` the text is only measured: its length in bytes, none kept.
std::string format_c_into(bool count_only, size_t* length, const char* directive, va_list args)
{
    locale_t old = c_locale() ? uselocale(c_locale()) : static_cast<locale_t>(nullptr);
    va_list again;
    va_copy(again, args);
    char buf[512];
    int n = std::vsnprintf(count_only ? nullptr : buf, count_only ? 0 : sizeof buf, directive, args);
    std::string out;
    if (n > 0 && !count_only) {
        if (static_cast<size_t>(n) < sizeof buf) {
            out.assign(buf, static_cast<size_t>(n));
        } else {
            out.resize(static_cast<size_t>(n));
            std::vsnprintf(&out[0], out.size() + 1, directive, again);
        }
    }
    va_end(again);
    if (old)
        uselocale(old);
    *length = n > 0 ? static_cast<size_t>(n) : 0;
    return out;
}

std::string format_c(const char* directive, ...)
{
    va_list args;
    va_start(args, directive);
    size_t length;
    std::string out = format_c_into(false, &length, directive, args);
    va_end(args);
    return out;
}

// One number of a VALUE text, with optional blanks around it and an optional sign. A number
// too small for a float is the float nearest it (a subnormal or zero); one too large is none.
bool parse_number(const std::string& text, float* value)
{
    size_t b = text.find_first_not_of(" \t");
    size_t e = text.find_last_not_of(" \t");
    if (b == std::string::npos)
        return false;
    const char* first = text.data() + b;
    const char* last = text.data() + e + 1;
    if (*first == '+' && last - first > 1 && first[1] != '-')
        first++;
    auto res = std::from_chars(first, last, *value);
    if (res.ptr != last)
        return false;
    if (res.ec == std::errc::result_out_of_range) {
        double d = strtod_l(std::string(first, last).c_str(), nullptr, c_locale());
        if (!(std::fabs(d) < 1.0))
            return false;
        *value = static_cast<float>(d);
        return true;
    }
    return res.ec == std::errc();
}

// Empty parts are kept, so "1,,2" gives three parts and an empty text gives one empty part.
// parse_number then refuses them, which makes a stray comma an error rather than a silently
// dropped value.
std::vector<std::string> split_commas(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        // For the last part comma is npos; the resulting huge count is clamped by substr to the
        // end of the text.
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos)
            return parts;
        start = comma + 1;
    }
}

// A string as kvorun prints it: in double quotes, with the characters that would break the
// line or the quoting written as backslash sequences.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

std::string triple_text(const float* x)
{
    return "(" + kvm_format_number(x[0]) + ", " + kvm_format_number(x[1]) + ", " + kvm_format_number(x[2]) +
           ")";
}

// A printf conversion with its flags, width and precision, e.g. "%-8.3" and 'f'.
struct Conversion {
    std::string directive;  // '%', flags, width, precision
    char conv;              // the conversion character
};

// What one printf writes: kept in `text`, or with `keep` false only counted.
struct Printed {
    bool keep;
    std::string text;
    size_t bytes;

    void add(char ch)
    {
        bytes++;
        if (keep)
            text += ch;
    }
    void add(const std::string& s)
    {
        bytes += s.size();
        if (keep)
            text += s;
    }
    void emit(const char* directive, ...)
    {
        va_list args;
        va_start(args, directive);
        size_t length;
        std::string s = format_c_into(!keep, &length, directive, args);
        va_end(args);
        bytes += length;
        if (keep)
            text += s;
    }
};

void format_float(Printed& out, const Conversion& c, char conv, float v)
{
    out.emit((c.directive + conv).c_str(), static_cast<double>(v));
}

void format_integer(Printed& out, const Conversion& c, float v)
{
    if (!std::isfinite(v) || std::fabs(v) > 9.2e18f)
        out.add(kvm_format_number(v));
    else
        out.emit((c.directive + "ll" + c.conv).c_str(), static_cast<long long>(v));
}

// The width and the precision (0 for none) of a directive.
void width_precision(const std::string& d, long long* width, long long* precision)
{
    size_t digits = d.find_first_not_of("-+ #0", 1);
    size_t dot = d.find('.');
    *width = *precision = 0;
    for (size_t k = digits; k < std::min(dot, d.size()); k++)
        *width = *width * 10 + (d[k] - '0');
    for (size_t k = dot == std::string::npos ? d.size() : dot + 1; k < d.size(); k++)
        *precision = *precision * 10 + (d[k] - '0');
}

// Whether a conversion may be formatted: false when its width, or a precision that writes as
// many digits, alone would take more than `room` bytes. The precision of %s only cuts a string,
// and that of %g without '#' only bounds the digits (see for_g).
bool within(const Conversion& c, size_t room)
{
    long long width, precision;
    width_precision(c.directive, &width, &precision);
    bool cuts = std::strchr("gGs", c.conv) && c.directive.find('#') == std::string::npos;
    return width <= static_cast<long long>(room) && (cuts || precision <= static_cast<long long>(room));
}

// A number written with %g (also one given for %s): without '#', a precision above G_PRECISION
// writes what G_PRECISION writes, so it is given that.
Conversion for_g(const Conversion& c)
{
    long long width, precision;
    width_precision(c.directive, &width, &precision);
    if (precision <= G_PRECISION || c.directive.find('#') != std::string::npos)
        return c;
    return {c.directive.substr(0, c.directive.find('.') + 1) + std::to_string(G_PRECISION), c.conv};
}

}  // namespace

bool kvm_parse_number(const std::string& text, float* value)
{
    return parse_number(text, value);
}

// Index 5 becomes the bit pattern 0x7fc10005. The bits are copied with memcpy, since a numeric
// conversion would produce the value of the integer instead.
float kvm_string_slot(int index)
{
    uint32_t bits = STRING_TAG | static_cast<uint32_t>(index & 0xffff);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

int kvm_string_index(float slot)
{
    uint32_t bits;
    std::memcpy(&bits, &slot, sizeof bits);
    return (bits & 0xffff0000u) == STRING_TAG ? static_cast<int>(bits & 0xffff) : -1;
}

std::string kvm_format_number(double value)
{
    return format_c("%g", value);
}

int kvm_printf(KvmState* st, const std::string& format, const float* stack, int sp, int count,
               long long* budget, std::string* error)
{
    // The arguments were pushed last first: take entries off the top until their float slots
    // reach the count, then the strings below them, which take no slots.
    int bottom = sp, slots = 0;
    while (slots < count) {
        if (bottom == 0) {
            *error = "stack underflow: the arguments do not fill " + std::to_string(count) + " slots";
            return -1;
        }
        bottom--;
        slots += kvm_string_index(stack[bottom]) < 0;
    }
    while (bottom > 0 && kvm_string_index(stack[bottom - 1]) >= 0)
        bottom--;

    auto past_limit = [&]() {
        *error = "printf output exceeds " + std::to_string(MAX_OUTPUT) + " bytes";
        return -1;
    };
    Printed out{st->keep_output, {}, 0};
    auto room = [&]() { return MAX_OUTPUT - std::min(MAX_OUTPUT, st->output_bytes + out.bytes); };
    int next = sp;  // the next argument is stack[next - 1]
    auto take = [&](int n) {
        if (next - n < bottom)
            return false;
        next -= n;
        return true;
    };
    for (size_t i = 0; i < format.size(); i++) {
        if (format[i] != '%') {
            out.add(format[i]);
            continue;
        }
        size_t j = i + 1;
        while (j < format.size() && std::strchr("-+ #0", format[j]))
            j++;
        while (j < format.size() && format[j] >= '0' && format[j] <= '9')
            j++;
        if (j < format.size() && format[j] == '.') {
            j++;
            while (j < format.size() && format[j] >= '0' && format[j] <= '9')
                j++;
        }
        if (j >= format.size()) {
            out.add(format.substr(i));
            break;
        }
        Conversion c{format.substr(i, j - i), format[j]};
        if (c.directive.size() > 12) {  // an absurd width or precision is text, not a conversion
            out.add(format.substr(i, j - i + 1));
            i = j;
            continue;
        }
        if (c.conv != '\0' && std::strchr("fFeEgGdiouxXscpnv", c.conv) && !within(c, room()))
            return past_limit();
        switch (c.conv) {
        case '%': out.add('%'); break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        case 's': {
            if (!take(1)) {
                out.add(format.substr(i, j - i + 1));  // no value left: the conversion stays text
                break;
            }
            float v = stack[next];
            int index = kvm_string_index(v);
            if (index >= 0 && index < static_cast<int>(st->strings.size()))
                out.emit((c.directive + 's').c_str(), st->strings[index].c_str());
            else if (c.conv == 's')
                format_float(out, for_g(c), 'g', v);
            else if (std::strchr("diouxX", c.conv))
                format_integer(out, c, v);
            else
                format_float(out, std::strchr("gG", c.conv) ? for_g(c) : c, c.conv, v);
            break;
        }
        case 'c':
        case 'p':
        case 'n':
        case 'v': {
            // A triple: its x component is on top.
            if (!take(3)) {
                out.add(format.substr(i, j - i + 1));
                break;
            }
            format_float(out, c, 'f', stack[next + 2]);
            out.add(' ');
            format_float(out, c, 'f', stack[next + 1]);
            out.add(' ');
            format_float(out, c, 'f', stack[next]);
            break;
        }
        default: out.add(format.substr(i, j - i + 1)); break;
        }
        if (st->output_bytes + out.bytes > MAX_OUTPUT)
            return past_limit();
        i = j;
    }
    if (st->output_bytes + out.bytes > MAX_OUTPUT)
        return past_limit();
    // Writing costs time like instructions do: each byte counts as one step of the run.
    *budget -= static_cast<long long>(out.bytes);
    if (*budget < 0) {
        *error = kvm_step_limit_text(*st);
        return -1;
    }
    st->output_bytes += out.bytes;
    st->output += out.text;
    return bottom;
}

bool kvm_trace(KvmState* st, const KvmVec3& from, const KvmVec3& dir, long long* budget, KvmVec3* color)
{
    const KvmScene& scene = *st->scene;
    int depth = st->ray_depth + 1;
    *color = scene.background;
    if (scene.trace && depth <= scene.max_trace_depth)
        *color = scene.trace(scene, from, dir, depth, budget, scene.trace_user);
    return *budget >= 0;
}

std::string kvm_step_limit_text(const KvmState& st)
{
    return "the step limit of " + std::to_string(st.step_limit) + " instructions is reached";
}

void kvm_init_state(KvmState* st, const KvmProgram& program, const KvmScene& scene)
{
    st->program = &program;
    st->scene = &scene;
    st->slots.assign(program.initial_slots.begin(), program.initial_slots.end());
    st->strings.assign(program.initial_strings.begin(), program.initial_strings.end());
    if (st->stack.size() != static_cast<size_t>(KVM_STACK_SLOTS))
        st->stack.assign(KVM_STACK_SLOTS, 0.0f);
    st->illums.clear();
    st->illums.reserve(program.illum_loops);
    // The lights' directions and cones are worked out again only when the scene's lights change.
    // They are compared byte for byte, which needs a record without padding.
    static_assert(sizeof(KvmLight) == sizeof(KvmLightKind) + 3 * sizeof(KvmVec3) + 2 * sizeof(float),
                  "KvmLight has no padding");
    const std::vector<KvmLight>& lights = scene.lights;
    if (st->prepared_lights.size() != lights.size() ||
        (!lights.empty() &&
         std::memcmp(st->prepared_lights.data(), lights.data(), lights.size() * sizeof(KvmLight)) != 0)) {
        st->prepared_lights = lights;
        st->light_preps.clear();
        for (const KvmLight& light : lights)
            st->light_preps.push_back(kvm_prepare_light(light));
    }
    st->output.clear();
    st->output_bytes = 0;
    st->keep_output = true;
    st->step_limit = KVM_DEFAULT_STEPS;
    st->steps = 0;
    st->ray_depth = 0;
    st->random_state = 0;
    st->status = KVM_READY;
    st->fault.clear();
    st->fault_position = -1;
}

void kvm_set_default_point(KvmState* st)
{
    kvm_set_triple(st, KVO_CS, {1, 1, 1});
    kvm_set_triple(st, KVO_OS, {1, 1, 1});
    kvm_set_triple(st, KVO_P, {0, 0, 0});
    kvm_set_triple(st, KVO_N, {0, 0, -1});
    kvm_set_triple(st, KVO_NG, {0, 0, -1});
    kvm_set_triple(st, KVO_I, {0, 0, 5});
    kvm_set_triple(st, KVO_CI, {0, 0, 0});
    kvm_set_triple(st, KVO_OI, {0, 0, 0});
    kvm_set_float(st, KVO_S, 0.5f);
    kvm_set_float(st, KVO_T, 0.5f);
    kvm_set_float(st, KVO_U, 0.5f);
    kvm_set_float(st, KVO_V, 0.5f);
    kvm_set_float(st, KVO_DU, 1.0f / 256);
    kvm_set_float(st, KVO_DV, 1.0f / 256);
    kvm_set_float(st, KVO_TIME, 0);
    kvm_set_triple(st, KVO_E, {0, 0, -5});
    kvm_set_triple(st, KVO_CL, {0, 0, 0});
    kvm_set_triple(st, KVO_L, {0, 0, 0});
    kvm_set_triple(st, KVO_AS, {0, 0, 0});
    kvm_set_float(st, KVO_ISO_VAL, 0);
}

bool kvm_set_value(KvmState* st, const KvmSymbol& sym, const std::string& text, std::string* error)
{
    if (sym.type == KVO_STRING) {
        st->strings[sym.offset] = text;
        return true;
    }
    std::vector<std::string> parts = split_commas(text);
    std::vector<float> numbers;
    for (const std::string& part : parts) {
        float v;
        if (!parse_number(part, &v)) {
            *error = sym.label + ": \"" + part + "\" is not a number";
            return false;
        }
        numbers.push_back(v);
    }
    int per = kvo_slots_of(sym.type);
    size_t want = static_cast<size_t>(per) * sym.dim;
    if (sym.dim == 1 && per == 3 && numbers.size() == 1)
        numbers.assign(3, numbers[0]);
    if (numbers.size() != want) {
        *error = sym.label + " takes " + std::to_string(want) + (want == 1 ? " number" : " numbers") +
                 ", the value gives " + std::to_string(numbers.size());
        return false;
    }
    for (size_t k = 0; k < want; k++)
        st->slots[sym.offset + k] = numbers[k];
    return true;
}

void kvm_set_float(KvmState* st, int slot, float value)
{
    st->slots[slot] = value;
}

void kvm_set_triple(KvmState* st, int slot, const KvmVec3& value)
{
    st->slots[slot] = value.x;
    st->slots[slot + 1] = value.y;
    st->slots[slot + 2] = value.z;
}

float kvm_get_float(const KvmState& st, int slot)
{
    return st.slots[slot];
}

KvmVec3 kvm_get_triple(const KvmState& st, int slot)
{
    return {st.slots[slot], st.slots[slot + 1], st.slots[slot + 2]};
}

std::string kvm_format_value(const KvmState& st, const KvmSymbol& sym)
{
    if (sym.type == KVO_STRING)
        return quoted(st.strings[sym.offset]);
    int per = kvo_slots_of(sym.type);
    std::string out;
    for (int e = 0; e < sym.dim; e++) {
        const float* x = &st.slots[sym.offset + e * per];
        if (e > 0)
            out += ", ";
        out += per == 3 ? triple_text(x) : kvm_format_number(x[0]);
    }
    return sym.dim > 1 ? "[" + out + "]" : out;
}
