// Reading an object file: the header lines in their fixed order, the symbol, constant and
// function lines, the listing, the separator and the code section of " %3d" fields. Every line
// must look exactly as the object writer formats it; anything else is reported as a problem and
// reading goes on, so that one file yields all of its format problems at once.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kvo.h"

namespace {

struct Reader {
    std::vector<std::string> lines;  // the text cut at each newline
    bool ends_with_newline;          // the text's last byte is a newline
    size_t next;                     // index of the next unread line
    KvoFile* file;                   // what is being filled in
};

// Sections after the fixed header, in the order the writer puts them.
enum Section { S_UVUSED, S_SYM, S_CONST, S_FUNC, S_LISTING };

void problem(KvoFile& file, const std::string& text)
{
    file.problems.push_back({text, -1});
}

std::string line_ref(size_t index)
{
    return "line " + std::to_string(index + 1);
}

bool starts_with(const std::string& s, const char* prefix)
{
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// A "%d" field: no plus sign, no leading zeros, no "-0", within int range.
bool parse_int(const std::string& s, int& value)
{
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && s[i] == '-') {
        negative = true;
        i++;
    }
    if (i == s.size() || s.size() - i > 10)
        return false;
    if (s[i] == '0' && s.size() - i > 1)
        return false;
    long long v = 0;
    for (; i < s.size(); i++) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    if (negative) {
        if (v == 0)
            return false;
        v = -v;
    }
    if (v < -2147483647LL - 1 || v > 2147483647LL)
        return false;
    value = static_cast<int>(v);
    return true;
}

// A letter followed by letters, digits and underscores, as the scanner takes identifiers.
bool is_identifier(const std::string& s)
{
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0])))
        return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

// A string constant exactly as the scanner accepts it: double quotes around characters other
// than newline, quote and backslash, or a backslash and one of the allowed escape letters.
bool is_string_literal(const std::string& s)
{
    if (s.size() < 2 || s.front() != '"' || s.back() != '"')
        return false;
    for (size_t i = 1; i + 1 < s.size(); i++) {
        char c = s[i];
        if (c == '"' || c == '\n')
            return false;
        if (c == '\\') {
            if (i + 2 >= s.size() || !std::strchr("\"%'01234567?\\abfnrtv", s[i + 1]))
                return false;
            i++;
        }
    }
    return true;
}

// Type names of the header; void only where a function's return type is named.
int type_code(const std::string& name, bool allow_void)
{
    for (int type = KVO_FLOAT; type <= KVO_STRING; type++)
        if (name == kvo_type_name(type))
            return type;
    if (allow_void && name == kvo_type_name(KVO_VOID))
        return KVO_VOID;
    return -1;
}

// Splits at single blanks; an empty field (two blanks in a row) makes the line malformed.
bool split_fields(const std::string& s, std::vector<std::string>& fields)
{
    fields.clear();
    size_t start = 0;
    for (;;) {
        size_t blank = s.find(' ', start);
        std::string field = s.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
        if (field.empty())
            return false;
        fields.push_back(field);
        if (blank == std::string::npos)
            return true;
        start = blank + 1;
    }
}

// Reports the fixed line just taken as malformed.
void malformed(Reader& r)
{
    problem(*r.file, "malformed header " + line_ref(r.next - 1) + ": \"" + r.lines[r.next - 1] + "\"");
}

// One of the six fixed lines "; KEY VALUE...": the line must begin with "; KEY " to count as
// that line at all; a line that does not is taken for a missing one and left for the next step.
bool fixed_line(Reader& r, const char* key, std::vector<std::string>& fields)
{
    std::string prefix = std::string("; ") + key + " ";
    if (r.next >= r.lines.size() || !starts_with(r.lines[r.next], prefix.c_str())) {
        problem(*r.file, std::string("missing \"; ") + key + "\" line at " + line_ref(r.next));
        return false;
    }
    const std::string& line = r.lines[r.next];
    r.next++;
    bool ok = split_fields(line.substr(prefix.size()), fields);
    if (!ok)
        malformed(r);
    return ok;
}

bool read_fixed_header(Reader& r)
{
    KvoFile& f = *r.file;
    std::vector<std::string> v;
    bool ok = true;

    if (fixed_line(r, "version", v)) {
        if (v.size() != 1 || v[0] != "0.3") {
            problem(f, "unknown version at " + line_ref(r.next - 1) + ": \"" + r.lines[r.next - 1] + "\"");
            ok = false;
        }
    } else {
        ok = false;
    }

    if (fixed_line(r, "shadername", v)) {
        if (v.size() == 2 && (v[0] == "-" || is_identifier(v[0])) && parse_int(v[1], f.shaderstart)) {
            f.shadername = v[0];
        } else {
            malformed(r);
            ok = false;
        }
    } else {
        ok = false;
    }

    struct {
        const char* key;
        int* value;
    } numbers[] = {{"shadertype", &f.shadertype},
                   {"requires", &f.requires_slots},
                   {"codesize", &f.codesize},
                   {"numstrings", &f.numstrings}};
    for (auto& n : numbers) {
        if (!fixed_line(r, n.key, v)) {
            ok = false;
            continue;
        }
        if (v.size() != 1 || !parse_int(v[0], *n.value)) {
            malformed(r);
            ok = false;
        }
    }
    if (ok && f.shadertype != 0 && f.shadertype != 1) {
        problem(f, "shader type " + std::to_string(f.shadertype) + " is neither 0 nor 1");
        ok = false;
    }
    return ok;
}

bool read_sym(const std::string& line, KvoSym& s)
{
    std::vector<std::string> v;
    if (!split_fields(line.substr(std::strlen("; sym ")), v) || v.size() != 5 || !is_identifier(v[0]))
        return false;
    s.name = v[0];
    s.type = type_code(v[1], false);
    return s.type >= 0 && parse_int(v[2], s.offset) && parse_int(v[3], s.dim) && parse_int(v[4], s.block);
}

// "; const float <%g> OFFSET": the value must read back to the very text "%g" gives for it.
bool read_float_const(const std::string& line, KvoConst& c)
{
    std::string rest = line.substr(std::strlen("; const float "));
    size_t close = rest.rfind("> ");
    if (rest.empty() || rest[0] != '<' || close == std::string::npos || close < 2)
        return false;
    std::string number = rest.substr(1, close - 1);
    char* end = nullptr;
    c.value = std::strtod(number.c_str(), &end);
    if (end != number.c_str() + number.size())
        return false;
    char again[64];
    std::snprintf(again, sizeof again, "%g", c.value);
    c.is_string = false;
    return number == again && parse_int(rest.substr(close + 2), c.offset);
}

// "; const string TEXT INDEX": the text may hold blanks, the index is the last field.
bool read_string_const(const std::string& line, KvoConst& c)
{
    std::string rest = line.substr(std::strlen("; const string "));
    size_t blank = rest.rfind(' ');
    if (blank == std::string::npos)
        return false;
    c.is_string = true;
    c.value = 0;
    c.text = rest.substr(0, blank);
    return is_string_literal(c.text) && parse_int(rest.substr(blank + 1), c.offset);
}

// Matches `line` against a pattern of literal text and fields: 'N' an int, 'I' an identifier,
// 'T' a type name (void allowed); each field runs up to the literal text that follows it.
bool match(const std::string& line, const std::vector<std::string>& parts, std::vector<std::string>& fields)
{
    fields.clear();
    size_t pos = 0;
    for (size_t i = 0; i < parts.size(); i++) {
        const std::string& part = parts[i];
        if (part == "N" || part == "I" || part == "T") {
            size_t end = i + 1 < parts.size() ? line.find(parts[i + 1], pos) : line.size();
            if (end == std::string::npos || end == pos)
                return false;
            fields.push_back(line.substr(pos, end - pos));
            pos = end;
            continue;
        }
        if (line.compare(pos, part.size(), part) != 0)
            return false;
        pos += part.size();
    }
    return pos == line.size();
}

bool read_func(const std::string& line, KvoFunc& fn)
{
    std::vector<std::string> v;
    if (!match(line, {"; func ", "I", ", start address ", "N", ", returns ", "T", " @ ", "N", "."}, v))
        return false;
    fn.name = v[0];
    fn.type = type_code(v[2], true);
    return is_identifier(v[0]) && parse_int(v[1], fn.start) && fn.type >= 0 && parse_int(v[3], fn.ret_offset);
}

bool read_param(const std::string& line, KvoParam& p)
{
    std::vector<std::string> v;
    if (!match(line, {";\tParam #", "N", ": offset ", "N", ", type: ", "T"}, v))
        return false;
    p.type = type_code(v[2], false);
    return parse_int(v[0], p.number) && parse_int(v[1], p.offset) && p.type >= 0;
}

// The lines between the fixed header and the separator. A line out of its section's order is
// reported but still taken, so that the checks see every symbol and constant.
void read_sections(Reader& r)
{
    KvoFile& f = *r.file;
    Section section = S_UVUSED;
    bool uvused_allowed = true;
    auto place = [&](Section s, size_t index) {
        if (s < section)
            problem(f, "header " + line_ref(index) + " out of order: \"" + r.lines[index] + "\"");
        else
            section = s;
    };
    for (; r.next < r.lines.size(); r.next++) {
        const std::string& line = r.lines[r.next];
        size_t index = r.next;
        if (line == "-") {
            f.has_separator = true;
            r.next++;
            return;
        }
        if (line == "; uvused") {
            if (f.uvused || !uvused_allowed)
                problem(f, "header " + line_ref(index) + " out of order: \"" + line + "\"");
            f.uvused = true;
            uvused_allowed = false;
            continue;
        }
        uvused_allowed = false;
        if (starts_with(line, "; sym ")) {
            place(S_SYM, index);
            KvoSym s{};
            s.line = static_cast<int>(index + 1);
            if (read_sym(line, s))
                f.syms.push_back(s);
            else
                problem(f, "malformed symbol " + line_ref(index) + ": \"" + line + "\"");
        } else if (starts_with(line, "; const float ") || starts_with(line, "; const string ")) {
            place(S_CONST, index);
            KvoConst c{};
            c.line = static_cast<int>(index + 1);
            bool ok = line[8] == 'f' ? read_float_const(line, c) : read_string_const(line, c);
            if (ok)
                f.consts.push_back(c);
            else
                problem(f, "malformed constant " + line_ref(index) + ": \"" + line + "\"");
        } else if (starts_with(line, "; func ")) {
            place(S_FUNC, index);
            KvoFunc fn{};
            fn.line = static_cast<int>(index + 1);
            if (read_func(line, fn))
                f.funcs.push_back(fn);
            else
                problem(f, "malformed function " + line_ref(index) + ": \"" + line + "\"");
        } else if (starts_with(line, ";\tParam #")) {
            KvoParam p{};
            if (section != S_FUNC || f.funcs.empty())
                problem(f, "parameter " + line_ref(index) + " without a function line: \"" + line + "\"");
            else if (!read_param(line, p))
                problem(f, "malformed parameter " + line_ref(index) + ": \"" + line + "\"");
            else
                f.funcs.back().params.push_back(p);
        } else if (starts_with(line, "#")) {
            place(S_LISTING, index);
            f.listing_lines++;
        } else {
            problem(f, "unexpected header " + line_ref(index) + ": \"" + line + "\"");
        }
    }
    problem(f, "missing separator line \"-\"");
}

// The code section must be exactly what the writer lays out for its bytes: " %3d" per byte, a
// newline after every 16th, and no newline after a last line of fewer than 16 bytes.
void read_code(Reader& r)
{
    KvoFile& f = *r.file;
    size_t first = r.next;
    bool fields_ok = true;
    for (size_t i = first; i < r.lines.size(); i++) {
        const std::string& line = r.lines[i];
        if (line.size() % 4 != 0) {
            problem(f, "malformed code " + line_ref(i) + ": fields are not 4 characters wide");
            fields_ok = false;
            continue;
        }
        for (size_t k = 0; k < line.size(); k += 4) {
            std::string field = line.substr(k, 4);
            int value = -1;
            size_t digits = field.find_first_not_of(' ');
            if (digits != std::string::npos && digits > 0)
                parse_int(field.substr(digits), value);
            char again[8];
            std::snprintf(again, sizeof again, " %3d", value);
            if (value < 0 || value > 255 || field != again) {
                problem(f, "malformed code " + line_ref(i) + ": field \"" + field +
                               "\" is not a byte written as \" %3d\"");
                fields_ok = false;
                continue;
            }
            f.code.push_back(static_cast<unsigned char>(value));
        }
    }
    if (!fields_ok)
        return;
    // Compare the line layout with the one the writer gives these bytes.
    size_t n = f.code.size();
    size_t full_lines = n / 16;
    size_t expected_lines = full_lines + (n % 16 ? 1 : 0);
    size_t actual_lines = r.lines.size() - first;
    bool layout_ok = actual_lines == expected_lines;
    for (size_t i = 0; layout_ok && i < actual_lines; i++) {
        size_t want = i < full_lines ? 64 : (n % 16) * 4;
        layout_ok = r.lines[first + i].size() == want;
    }
    bool want_newline = n % 16 == 0;
    if (layout_ok && actual_lines > 0)
        layout_ok = r.ends_with_newline == want_newline;
    if (!layout_ok)
        problem(f,
                "code section is not laid out as 16 bytes a line, with no newline after a shorter last line");
}

}  // namespace

KvoFile kvo_read(const std::string& text)
{
    KvoFile f{};
    f.shaderstart = f.shadertype = f.requires_slots = f.codesize = f.numstrings = -1;
    Reader r{};
    r.file = &f;
    if (text.empty()) {
        problem(f, "empty file");
        return f;
    }
    // Cut into lines; a final newline ends the last line rather than starting an empty one.
    r.ends_with_newline = text.back() == '\n';
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            r.lines.push_back(text.substr(start));
            break;
        }
        r.lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    if (text.find('\0') != std::string::npos)
        problem(f, "the file contains a zero byte");

    f.header_ok = read_fixed_header(r);
    read_sections(r);
    if (f.has_separator) {
        if (r.next == r.lines.size() && !r.ends_with_newline)
            problem(f, "the separator line \"-\" has no newline");
        read_code(r);
    }
    return f;
}

bool kvo_read_file(const char* name, std::string* text)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(name, error))
        return false;
    std::ifstream in(name, std::ios::binary);
    std::ostringstream buffer;
    if (in)
        buffer << in.rdbuf();
    *text = buffer.str();
    return in && !in.bad();
}

namespace {

bool is_word_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Whether `word` stands in `text` as a whole word.
bool has_word(const std::string& text, const char* word)
{
    size_t n = std::strlen(word);
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        if ((at == 0 || !is_word_char(text[at - 1])) &&
            (at + n == text.size() || !is_word_char(text[at + n])))
            return true;
    return false;
}

// Whether a line of `text` is a preprocessor directive: "#" and a directive's name.
bool has_directive(const std::string& text)
{
    static const char* const names[] = {"include", "define", "if", "ifdef", "ifndef", "pragma"};
    for (size_t start = 0; start < text.size();) {
        size_t at = text.find_first_not_of(" \t", start);
        if (at != std::string::npos && text[at] == '#') {
            at = text.find_first_not_of(" \t", at + 1);
            for (const char* name : names)
                if (at != std::string::npos && text.compare(at, std::strlen(name), name) == 0 &&
                    (at + std::strlen(name) == text.size() || !is_word_char(text[at + std::strlen(name)])))
                    return true;
        }
        size_t nl = text.find('\n', start);
        start = nl == std::string::npos ? text.size() : nl + 1;
    }
    return false;
}

}  // namespace

bool kvo_looks_like_source(const std::string& text)
{
    // Every object file begins with its version line, which no source can begin with.
    if (starts_with(text, "; version "))
        return false;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 && u != '\t' && u != '\n' && u != '\r' && u != '\f' && u != '\v')
            return false;  // a control byte: no text at all
    }
    return has_word(text, "surface") || has_word(text, "iso_function") || has_directive(text);
}

std::string kvo_source_message(const std::string& filename)
{
    return filename + " looks like a shader source; compile it with kelvac first";
}
