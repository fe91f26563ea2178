// The diagnostics. Every compile error is one diagnostic at the file, line and token the
// scanner has reached, and ends the run with status 1; warnings print only with "-w". The
// classic style writes the compiler's own lines; the gcc style writes the lines editors and
// build logs parse, with the source line and a caret; the json style writes one object a line.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "diag.h"
#include "shdrglob.h"
#include "tokens.h"

int lineno = 1;
char* cur_input_file = nullptr;
int diag_style = diag_classic;

namespace {

const char* const program_name = "kelvac";

const char* position_file()
{
    return cur_input_file != nullptr ? cur_input_file : "";
}

// A line marker's name keeps its quotes and the preprocessor's escapes; a file name has none.
std::string unquoted(const char* name)
{
    std::size_t length = std::strlen(name);
    if (length < 2 || name[0] != '"' || name[length - 1] != '"')
        return name;
    std::string plain;
    for (std::size_t i = 1; i + 1 < length; i++) {
        if (name[i] != '\\' || i + 2 >= length) {
            plain += name[i];
            continue;
        }
        i++;
        if (name[i] >= '0' && name[i] <= '7') {
            int value = 0;
            for (int digits = 0; digits < 3 && i + 1 < length && name[i] >= '0' && name[i] <= '7'; digits++)
                value = value * 8 + (name[i++] - '0');
            i--;
            plain += static_cast<char>(value);
        } else {
            plain += name[i];
        }
    }
    return plain;
}

// Line LINE of FILE without its line end; false when the file has no such line.
bool read_source_line(const std::string& file, int line, std::string* text)
{
    if (line < 1)
        return false;
    std::ifstream in(file, std::ios::binary);
    std::string current;
    for (int n = 1; n <= line; n++)
        if (!std::getline(in, current))
            return false;
    if (!current.empty() && current.back() == '\r')
        current.pop_back();
    // The scanner skips a byte-order mark before the first line; so do the columns.
    if (line == 1 && current.compare(0, 3, "\xEF\xBB\xBF") == 0)
        current.erase(0, 3);
    *text = current;
    return true;
}

// A preprocessor may squeeze blanks, so through one a token is looked up in the source line;
// only a token that occurs there once says where it was.
int source_column(const std::string& source, const std::string& token, int preprocessed_column)
{
    if (token.empty())
        return preprocessed_column;
    std::size_t first = source.find(token);
    if (first == std::string::npos || source.find(token, first + 1) != std::string::npos)
        return preprocessed_column;
    return static_cast<int>(first) + 1;
}

}  // namespace

// The token the scanner read last, or the identifier NAME where it is known.
source_position token_position(const char* name)
{
    token_span span = last_token();
    source_position at;
    at.file = unquoted(position_file());
    at.line = lineno;
    at.column = span.column;
    identifier_site site;
    if (name != nullptr && identifier_position(name, &site)) {
        at.line = site.line;
        at.column = site.column;
        span.text = name;
        span.length = static_cast<int>(std::strlen(name));
    }
    std::string source;
    if (tmp_file != nullptr && read_source_line(at.file, at.line, &source))
        at.column = source_column(source, std::string(span.text, span.length), at.column);
    at.end_column = at.column + span.length;
    return at;
}

source_position source_token_position(const char* file, int line, int column, const std::string& text)
{
    source_position at;
    at.file = unquoted(file);
    at.line = line;
    at.column = column;
    std::string source;
    if (tmp_file != nullptr && read_source_line(at.file, at.line, &source))
        at.column = source_column(source, text, at.column);
    at.end_column = at.column + static_cast<int>(text.size());
    return at;
}

namespace {

// Compile messages may end in a newline of their own; a framed line does not repeat it.
std::string trimmed(const char* message)
{
    std::string text = message;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

void print_json(nlohmann::ordered_json object)
{
    std::string line = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::fprintf(stderr, "%s\n", line.c_str());
}

nlohmann::ordered_json json_object(const source_position& at, const char* severity,
                                   const std::string& message, const std::vector<std::string>& expected)
{
    nlohmann::ordered_json object;
    object["file"] = at.file;
    object["line"] = at.line;
    object["column"] = at.column;
    object["end_column"] = at.end_column;
    object["severity"] = severity;
    object["message"] = message;
    object["expected"] = expected;
    return object;
}

// The source line, then a caret under the token's first byte and tildes under the rest; tabs
// before it are kept so that the caret lines up in any terminal.
void print_caret(const source_position& at)
{
    std::string source;
    if (!read_source_line(at.file, at.line, &source))
        return;
    std::string marks;
    for (int i = 0; i + 1 < at.column; i++)
        marks += i < static_cast<int>(source.size()) && source[i] == '\t' ? '\t' : ' ';
    marks += '^';
    for (int i = at.column + 1; i < at.end_column; i++)
        marks += '~';
    std::fprintf(stderr, "%s\n%s\n", source.c_str(), marks.c_str());
}

// One diagnostic at the scanner's position in the gcc or json style.
void report(const char* severity, const std::string& message, const std::vector<std::string>& expected,
            const char* name = nullptr)
{
    source_position at = token_position(name);
    if (diag_style == diag_gcc) {
        std::fprintf(stderr, "%s:%d:%d: %s: %s\n", at.file.c_str(), at.line, at.column, severity,
                     message.c_str());
        print_caret(at);
    } else {
        print_json(json_object(at, severity, message, expected));
    }
}

[[noreturn]] void compile_error(const std::string& message, const std::vector<std::string>& expected,
                                const char* name = nullptr)
{
    report("error", message, expected, name);
    std::exit(1);
}

}  // namespace

bool json_style()
{
    return diag_style == diag_json || diag_style == diag_outline;
}

bool set_diag_style(const char* value)
{
    static const struct {
        const char* name;
        int style;
    } styles[] = {{"", diag_classic}, {"gcc", diag_gcc}, {"json", diag_json}, {"outline", diag_outline}};
    const char* name = value != nullptr ? value : "";
    for (const auto& s : styles) {
        if (std::strcmp(name, s.name) == 0) {
            diag_style = s.style;
            return true;
        }
    }
    return false;
}

void yyerror(const char* message)
{
    if (diag_style == diag_classic) {
        std::fprintf(stderr, "<E>file %s: line %d: %s\n", position_file(), lineno, message);
        std::exit(1);
    }
    compile_error(trimmed(message), {});
}

void undeclared(const char* name)
{
    if (diag_style == diag_classic) {
        std::fprintf(stderr, "<E>file %s: line %d: Undeclared indentifier: %s\n", position_file(), lineno,
                     name);
        std::exit(1);
    }
    compile_error(std::string("Undeclared indentifier: ") + name, {}, name);
}

void undefined_function(const char* name)
{
    if (diag_style == diag_classic)
        yyerror("function undefined ");
    compile_error(std::string("function undefined: ") + name, {}, name);
}

void parse_error(const std::string& message, const std::vector<std::string>& expected)
{
    if (diag_style == diag_classic)
        yyerror("parse error");
    compile_error(message, expected);
}

void warning(const char* text)
{
    if (!warning_flag)
        return;
    if (diag_style == diag_classic)
        std::fprintf(stderr, "<W> file %s: line %d: %s\n", position_file(), lineno, text);
    else
        report("warning", trimmed(text), {});
}

void scanner_failure(const char* message)
{
    if (diag_style == diag_classic)
        std::fprintf(stderr, "%s\n", message);
    else if (diag_style == diag_gcc)
        std::fprintf(stderr, "%s: error: %s\n", program_name, message);
    else
        print_json(json_object({unquoted(position_file()), 0, 0, 0}, "error", message, {}));
    std::exit(2);
}

void driver_error(const std::string& message)
{
    if (diag_style == diag_classic)
        std::fprintf(stderr, "Error: %s\n", message.c_str());
    else if (diag_style == diag_gcc)
        std::fprintf(stderr, "%s: error: %s\n", program_name, message.c_str());
    else
        print_json(
            json_object({input_filename != nullptr ? input_filename : "", 0, 0, 0}, "error", message, {}));
}

void driver_command_note(const std::string& command)
{
    if (diag_style == diag_classic)
        std::fprintf(stderr, "Preprocessor was started with following command line:\n%s\n", command.c_str());
    else if (diag_style == diag_gcc)
        std::fprintf(stderr, "%s: note: the preprocessor was started as: %s\n", program_name,
                     command.c_str());
}

// GCC's form is "FILE:LINE:COLUMN: KIND: MESSAGE", the column or the position may be missing,
// and the name before them may be a program's ("cc1: fatal error: ..."). Lines that echo the
// source, underline it or say where a file was included from are context, and notes have no
// severity of their own; those lines are left out. Any other line is a message of its own.
void preprocessor_message(const std::string& line)
{
    if (line.empty() || line[0] == ' ' || line[0] == '\t' ||
        line.compare(0, 22, "In file included from ") == 0)
        return;
    static const struct {
        const char* label;
        const char* severity;
    } kinds[] = {{": fatal error: ", "error"},
                 {": error: ", "error"},
                 {": warning: ", "warning"},
                 {": note: ", nullptr}};
    source_position at = {input_filename != nullptr ? input_filename : "", 0, 0, 0};
    const char* severity = "error";
    std::string message = line;
    for (const auto& kind : kinds) {
        std::string::size_type found = line.find(kind.label);
        if (found == std::string::npos)
            continue;
        if (kind.severity == nullptr)
            return;
        severity = kind.severity;
        message = line.substr(found + std::strlen(kind.label));
        // Read from the right: the name itself may hold a colon.
        std::string where = line.substr(0, found);
        int numbers[2];
        int count = 0;
        std::string::size_type colon;
        while (count < 2 && (colon = where.rfind(':')) != std::string::npos) {
            std::string digits = where.substr(colon + 1);
            if (digits.empty() || digits.size() > 9 ||
                digits.find_first_not_of("0123456789") != std::string::npos)
                break;
            numbers[count++] = std::atoi(digits.c_str());
            where.erase(colon);
        }
        if (count > 0) {
            at.file = where;
            at.line = numbers[count - 1];
            at.column = count == 2 ? numbers[0] : 0;
            at.end_column = at.column;
        }
        break;
    }
    nlohmann::ordered_json object = json_object(at, severity, message, {});
    object["source"] = "preprocessor";
    print_json(object);
}

void progress(const char* format, ...)
{
    if (diag_style != diag_classic)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}
