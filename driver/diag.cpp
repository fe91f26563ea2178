// The diagnostics. Every compile error is one diagnostic and ends the run with status 1;
// warnings print only with "-w", unless KELVAC_WARNINGS makes them errors. The classic style
// writes the compiler's own lines at the line the scanner has reached; the gcc style writes
// the lines editors and build logs parse, at the construct a message is about, with the source
// line, a caret and notes; the json style writes one object a line, with notes and fixes.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "diag.h"
#include "shdrglob.h"
#include "suggest.h"
#include "tokens.h"

int lineno = 1;
char* cur_input_file = nullptr;
int diag_style = diag_classic;
static bool warnings_are_errors = false;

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

const source_range* current_action = nullptr;

// The bytes of the scanner's input from FROM up to TO; empty when they cannot be read.
std::string input_text(long from, long to)
{
    const char* name = tmp_file != nullptr ? tmp_filename : input_filename;
    if (name == nullptr || from < 0 || to <= from)
        return "";
    std::ifstream in(name, std::ios::binary);
    in.seekg(from);
    std::string text(static_cast<std::size_t>(to - from), '\0');
    if (!in.read(&text[0], to - from))
        return "";
    return text;
}

}  // namespace

// A range in the user's file: through a preprocessor, a construct on one line is looked up
// in the source line by its text, as a single token is.
source_position range_position(const source_range& r)
{
    source_position at;
    at.file = unquoted(r.file != nullptr ? r.file : position_file());
    at.line = r.line;
    at.column = r.column;
    at.end_line = r.end_line;
    at.end_column = r.end_column;
    std::string source;
    if (tmp_file != nullptr && r.line == r.end_line && read_source_line(at.file, at.line, &source)) {
        std::string text = input_text(r.offset, r.end_offset);
        int column = source_column(source, text, r.column);
        if (column != r.column) {
            at.column = column;
            at.end_column = column + static_cast<int>(text.size());
        }
    }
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
    object["end_line"] = at.end_line != 0 ? at.end_line : at.line;
    object["notes"] = nlohmann::ordered_json::array();
    object["fixes"] = nlohmann::ordered_json::array();
    return object;
}

nlohmann::ordered_json json_range(const source_position& at)
{
    nlohmann::ordered_json object;
    object["file"] = at.file;
    object["line"] = at.line;
    object["column"] = at.column;
    object["end_line"] = at.end_line != 0 ? at.end_line : at.line;
    object["end_column"] = at.end_column;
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
    int end = at.end_line > at.line ? static_cast<int>(source.size()) + 1 : at.end_column;
    for (int i = at.column + 1; i < end; i++)
        marks += '~';
    std::fprintf(stderr, "%s\n%s\n", source.c_str(), marks.c_str());
}

// Where a diagnostic of the gcc or json style points: the construct named, else the
// identifier NAME, else the construct of the parser's action, else the scanner's token.
source_position diagnostic_position(const source_range* at, const char* name)
{
    if (at != nullptr && at->line != 0)
        return range_position(*at);
    if (name == nullptr && current_action != nullptr && current_action->line != 0)
        return range_position(*current_action);
    return token_position(name);
}

// One diagnostic in the gcc or json style, with its notes and fixes.
void report(const char* severity, const std::string& message, const std::vector<std::string>& expected,
            const char* name = nullptr, const diag_details& details = {})
{
    source_position at = diagnostic_position(details.at, name);
    std::string text = details.detail.empty() ? message : message + ": " + details.detail;
    if (diag_style == diag_gcc) {
        std::fprintf(stderr, "%s:%d:%d: %s: %s\n", at.file.c_str(), at.line, at.column, severity,
                     text.c_str());
        print_caret(at);
        for (const diag_note& note : details.notes) {
            source_position place = range_position(note.at);
            std::fprintf(stderr, "%s:%d:%d: note: %s\n", place.file.c_str(), place.line, place.column,
                         note.message.c_str());
            print_caret(place);
        }
        return;
    }
    nlohmann::ordered_json object = json_object(at, severity, text, expected);
    for (const diag_note& note : details.notes) {
        nlohmann::ordered_json entry = json_range(range_position(note.at));
        entry["message"] = note.message;
        object["notes"].push_back(entry);
    }
    for (const diag_fix& fix : details.fixes) {
        nlohmann::ordered_json entry;
        entry["message"] = fix.message;
        entry["edits"] = nlohmann::ordered_json::array();
        for (const diag_edit& edit : fix.edits) {
            nlohmann::ordered_json change = json_range(range_position(edit.at));
            change["text"] = edit.text;
            entry["edits"].push_back(change);
        }
        object["fixes"].push_back(entry);
    }
    print_json(object);
}

[[noreturn]] void compile_error(const std::string& message, const std::vector<std::string>& expected,
                                const char* name = nullptr, const diag_details& details = {})
{
    report("error", message, expected, name, details);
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

// "did you mean 'NAME'?" at the unknown name, when a known one is close to it.
static diag_details suggestion(const char* name, const std::string& closest)
{
    diag_details details;
    source_range at = name_range(name);
    if (!closest.empty() && at.line != 0)
        details.notes.push_back({at, "did you mean '" + closest + "'?"});
    return details;
}

void undeclared(const char* name)
{
    if (diag_style == diag_classic) {
        std::fprintf(stderr, "<E>file %s: line %d: Undeclared indentifier: %s\n", position_file(), lineno,
                     name);
        std::exit(1);
    }
    compile_error(std::string("Undeclared indentifier: ") + name, {}, name,
                  suggestion(name, closest_variable(name)));
}

void undefined_function(const char* name)
{
    if (diag_style == diag_classic)
        yyerror("function undefined ");
    compile_error(std::string("function undefined: ") + name, {}, name,
                  suggestion(name, closest_function(name)));
}

void parse_error(const std::string& message, const std::vector<std::string>& expected,
                 const source_range* semicolon_after)
{
    if (diag_style == diag_classic)
        yyerror("parse error");
    diag_details details;
    if (semicolon_after != nullptr && semicolon_after->end_line < lineno) {
        source_range end = *semicolon_after;
        end.line = end.end_line;
        end.column = end.end_column;
        end.offset = end.end_offset;
        details.notes.push_back({end, "expected ';' here?"});
    }
    // A parse error is at the lookahead, whatever the parser was reducing.
    current_action = nullptr;
    compile_error(message, expected, nullptr, details);
}

void error_about(const char* message, const diag_details& details)
{
    if (diag_style == diag_classic)
        yyerror(message);
    compile_error(trimmed(message), {}, nullptr, details);
}

void error_at(const source_range& at, const char* message)
{
    diag_details details;
    details.at = &at;
    error_about(message, details);
}

void warning_about(const char* text, const diag_details& details)
{
    if (warnings_are_errors)
        error_about(text, details);
    if (!warning_flag)
        return;
    if (diag_style == diag_classic)
        warning(text);
    else
        report("warning", trimmed(text), {}, nullptr, details);
}

void set_action_range(const source_range* range)
{
    current_action = range;
}

const source_range* action_range()
{
    return current_action != nullptr && current_action->line != 0 ? current_action : nullptr;
}

source_range name_range(const char* name)
{
    identifier_site site;
    if (name == nullptr || !identifier_position(name, &site))
        return {};
    int length = static_cast<int>(std::strlen(name));
    return {cur_input_file,       site.line,   site.column,         site.line,
            site.column + length, site.offset, site.offset + length};
}

source_range joined_range(const source_range& first, const source_range& last)
{
    source_range range = first;
    range.end_line = last.end_line;
    range.end_column = last.end_column;
    range.end_offset = last.end_offset;
    return range;
}

void warning(const char* text)
{
    if (warnings_are_errors)
        error_about(text, {});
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

bool set_warning_mode(const char* value)
{
    if (value == nullptr || *value == '\0' || std::strcmp(value, "error") == 0) {
        warnings_are_errors = value != nullptr && *value != '\0';
        return true;
    }
    return false;
}

// The outline style's caller, the language server, gives the document's folder as -I whether
// or not a preprocessor runs; it is told nothing, as the classic style's reader is.
bool driver_warning(const std::string& message)
{
    const char* severity = warnings_are_errors ? "error" : "warning";
    if (diag_style == diag_gcc)
        std::fprintf(stderr, "%s: %s: %s\n", program_name, severity, message.c_str());
    else if (diag_style == diag_json)
        print_json(
            json_object({input_filename != nullptr ? input_filename : "", 0, 0, 0}, severity, message, {}));
    return warnings_are_errors && (diag_style == diag_gcc || diag_style == diag_json);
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
    // GCC's "compilation terminated." only closes the fatal error before it.
    if (line.empty() || line[0] == ' ' || line[0] == '\t' ||
        line.compare(0, 22, "In file included from ") == 0 || line == "compilation terminated.")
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
