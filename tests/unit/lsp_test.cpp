// The language server's units: positions, framing, the built-in tables against the language
// reference and the scanner, the compiler's output, and finding declarations in an outline.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "builtins.h"
#include "compile.h"
#include "outline.h"
#include "protocol.h"
#include "scan.h"
#include "text.h"

namespace {

std::string read_file(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(LspText, Utf16UnitsAndBytesConvertBothWays)
{
    // "aé€𝄞b": bytes 1, 2, 3, 4, 1; units 1, 1, 1, 2, 1.
    const std::string line =
        "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E"
        "b";
    struct unit_case {
        size_t bytes;
        int units;
    } cases[] = {{0, 0}, {1, 1}, {3, 2}, {6, 3}, {10, 5}, {11, 6}, {99, 6}};
    for (const unit_case& c : cases) {
        EXPECT_EQ(utf16_units(line, c.bytes), c.units) << c.bytes;
        EXPECT_EQ(byte_offset(line, c.units), std::min<size_t>(c.bytes, line.size())) << c.units;
    }
    // A position inside a character or a surrogate pair goes back to the character's start.
    EXPECT_EQ(byte_offset(line, 4), 6u);
    // Malformed bytes count one unit each: a lone continuation byte and a sequence cut short.
    EXPECT_EQ(utf16_units("\x80x", 2), 2);
    EXPECT_EQ(utf16_units("\xE2\x82", 2), 2);
}

TEST(LspText, LinesEndAtNewlinesWithoutTheirCarriageReturn)
{
    std::string text = "one\r\ntwo\n\nthree";
    std::vector<size_t> starts = line_starts(text);
    ASSERT_EQ(starts, (std::vector<size_t>{0, 5, 9, 10}));
    EXPECT_EQ(line_at(text, starts, 0), "one");
    EXPECT_EQ(line_at(text, starts, 1), "two");
    EXPECT_EQ(line_at(text, starts, 2), "");
    EXPECT_EQ(line_at(text, starts, 3), "three");
    EXPECT_EQ(line_at(text, starts, 4), "");
}

// The compiler's output splits at "\n", a message header at "\r\n": only the whole ending splits.
TEST(LspText, SplitLinesKeepsEmptyPiecesButNoTrailingOne)
{
    struct Case {
        const char* text;
        const char* end;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", "\n", {}},
        {"a", "\n", {"a"}},
        {"a\n", "\n", {"a"}},
        {"a\n\nb", "\n", {"a", "", "b"}},
        {"A: 1\r\nB: 2\r\n", "\r\n", {"A: 1", "B: 2"}},
        {"a\nb\r\n\r\n", "\r\n", {"a\nb", ""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(split_lines(c.text, c.end), c.lines) << c.text;
}

TEST(LspText, IdentifierUnderTheCursor)
{
    struct word_case {
        const char* line;
        size_t at;
        const char* word;  // nullptr: none
    } cases[] = {
        {"Ci = Cs * k;", 0, "Ci"},
        {"Ci = Cs * k;", 1, "Ci"},
        {"Ci = Cs * k;", 2, "Ci"},  // just past it
        {"Ci = Cs * k;", 3, nullptr},
        {"Ci = Cs * k;", 10, "k"},
        {"x = ring_2;", 6, "ring_2"},
        {"a = 12;", 5, nullptr},
        {"a = 2x;", 5, "x"},
        {"", 0, nullptr},
        {"a", 7, nullptr},
    };
    for (const word_case& c : cases) {
        size_t start = 0, end = 0;
        bool found = identifier_at(c.line, c.at, start, end);
        EXPECT_EQ(found, c.word != nullptr) << c.line << " @" << c.at;
        if (found && c.word != nullptr) {
            EXPECT_EQ(std::string(c.line).substr(start, end - start), c.word) << c.line << " @" << c.at;
        }
    }
}

TEST(LspText, FileUris)
{
    struct uri_case {
        const char* uri;
        const char* path;  // nullptr: not a file of ours
    } cases[] = {
        {"file:///home/a/s.sl", "/home/a/s.sl"},
        {"file:///home/a/my%20shaders/s%2Bt.sl", "/home/a/my shaders/s+t.sl"},
        {"file://localhost/x.sl", "/x.sl"},
        {"file:///c%C3%A9.sl", "/c\xC3\xA9.sl"},
        {"file:///bad%zz.sl", "/bad%zz.sl"},
        {"file://otherhost/x.sl", nullptr},
        {"untitled:Untitled-1", nullptr},
        {"file:///x%00y", nullptr},
    };
    for (const uri_case& c : cases) {
        std::string path;
        bool ok = uri_to_path(c.uri, path);
        EXPECT_EQ(ok, c.path != nullptr) << c.uri;
        if (ok && c.path != nullptr) {
            EXPECT_EQ(path, c.path) << c.uri;
        }
    }
    EXPECT_EQ(path_to_uri("/home/a/my shaders/s+t.sl"), "file:///home/a/my%20shaders/s%2Bt.sl");
    std::string back;
    ASSERT_TRUE(uri_to_path(path_to_uri("/a b/%/\xC3\xA9"), back));
    EXPECT_EQ(back, "/a b/%/\xC3\xA9");
}

// Feeds BYTES to a reader in pieces of STEP bytes and lists what comes out: "M:body" or "R".
std::vector<std::string> read_all(const std::string& bytes, size_t step)
{
    message_reader reader;
    std::vector<std::string> out;
    for (size_t at = 0; at < bytes.size(); at += step) {
        reader.buffer += bytes.substr(at, step);
        std::string body, problem;
        for (read_status s; (s = next_message(reader, body, problem)) != read_more;)
            out.push_back(s == read_message ? "M:" + body : "R");
    }
    return out;
}

TEST(LspFraming, MessagesComeOutWholeHoweverTheInputIsCut)
{
    std::string input =
        "Content-Length: 2\r\n\r\n{}"
        "content-length:3\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n[1]"
        "Content-Type: x\r\n\r\n"                        // no length: dropped
        "Content-Length: -4\r\n\r\n"                     // no number: dropped
        "Content-Length: 6\r\n\r\n\"\xC3\xA9\xC3\xA9\""  // lengths count bytes
        "Content-Length: 0\r\n\r\n";
    std::vector<std::string> expected = {"M:{}", "M:[1]", "R", "R", "M:\"\xC3\xA9\xC3\xA9\"", "M:"};
    for (size_t step : {size_t(1), size_t(2), size_t(7), input.size()})
        EXPECT_EQ(read_all(input, step), expected) << "pieces of " << step;
}

TEST(LspFraming, ABodyPastTheLimitIsDroppedByItsLengthWithoutBeingKept)
{
    message_reader reader;
    const size_t length = MAX_MESSAGE_SIZE + 10;
    reader.buffer = "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    std::string body, problem;
    EXPECT_EQ(next_message(reader, body, problem), read_refused);
    std::string block(1u << 20, 'x');
    size_t fed = 0;
    while (fed + block.size() <= length) {
        reader.buffer += block;
        fed += block.size();
        EXPECT_EQ(next_message(reader, body, problem), read_more);
        EXPECT_TRUE(reader.buffer.empty());
    }
    reader.buffer += std::string(length - fed, 'x') + "Content-Length: 2\r\n\r\n{}";
    EXPECT_EQ(next_message(reader, body, problem), read_message);
    EXPECT_EQ(body, "{}");
}

TEST(LspFraming, JunkBeforeAHeaderLosesNoMessage)
{
    // The rest of a message whose header was broken runs into the next header's first line.
    EXPECT_EQ(read_all("Content-Lenght: 2\r\n\r\n{}Content-Length: 2\r\n\r\n[]Content-Length: 1\r\n\r\n1", 1),
              (std::vector<std::string>{"R", "R", "M:[]", "M:1"}));
    EXPECT_EQ(read_all("\x01\x02junk\r\nContent-Length: 2\r\n\r\n{}", 3),
              (std::vector<std::string>{"R", "M:{}"}));
}

TEST(LspFraming, AHeaderThatNeverEndsIsDroppedUpToTheNextHeader)
{
    std::string junk(MAX_HEADER_SIZE + 100, 'j');
    // Cut anywhere, even inside the name of the next header.
    for (size_t step : {size_t(1000), junk.size() + 1, junk.size() + 5})
        EXPECT_EQ(read_all(junk + "Content-Length: 2\r\n\r\n{}", step),
                  (std::vector<std::string>{"R", "M:{}"}))
            << "pieces of " << step;
}

// Every line the hover shows is a line of the language reference (lines that wrap there are
// compared with the wrap undone), so a change of the reference shows here.
TEST(LspBuiltins, DocumentationLinesComeFromTheLanguageReference)
{
    std::string reference = std::regex_replace(read_file(KELVAC_LANGUAGE_DOC), std::regex("\\s+"), " ");
    for (const builtin_function& f : builtin_functions())
        for (const char* line : f.docs)
            EXPECT_NE(reference.find(line), std::string::npos) << f.name << ": " << line;
    for (const builtin_variable& v : builtin_variables()) {
        std::regex row("\\| (`[A-Za-z_]+`, )*`" + std::string(v.name) + "`(, `[A-Za-z_]+`)* \\| " + v.type +
                       " \\| " + std::regex_replace(v.role, std::regex("[()`]"), "\\$&") + " \\|");
        EXPECT_TRUE(std::regex_search(reference, row)) << v.name;
    }
}

// The tables cover the scanner's keywords exactly: each is a built-in call or statement, a plain
// keyword offered in completion, or `do`, which starts nothing.
TEST(LspBuiltins, CoverTheScannersKeywords)
{
    std::string tokens = read_file(KELVAC_TOKENS);
    std::set<std::string> scanner;
    std::regex rule("\n\"([A-Za-z_]+)\" +\\{ return t");
    for (std::sregex_iterator it(tokens.begin(), tokens.end(), rule), end; it != end; ++it)
        scanner.insert((*it)[1]);
    ASSERT_GT(scanner.size(), 80u);
    std::set<std::string> ours = {"do"};
    for (const builtin_function& f : builtin_functions())
        EXPECT_TRUE(ours.insert(f.name).second) << f.name << " twice";
    for (const char* k : plain_keywords())
        EXPECT_TRUE(ours.insert(k).second) << k << " twice";
    EXPECT_EQ(ours, scanner);
    EXPECT_EQ(builtin_variables().size(), 20u);
}

TEST(LspBuiltins, CallSnippetsHaveATabStopPerArgumentOfTheFirstForm)
{
    struct snippet_case {
        const char* name;
        const char* snippet;
    } cases[] = {
        {"ambient", "ambient()"},           {"pow", "pow(${1:x}, ${2:y})"},
        {"max", "max(${1:a}, ${2:b})"},     {"spline", "spline(${1:x}, ${2:p1}, ${3:p2}, ${4:p3}, ${5:p4})"},
        {"printf", "printf(${1:format})"},  {"illuminance", "illuminance(${1:position})"},
        {"Deriv", "Deriv(${1:x}, ${2:y})"},
    };
    for (const snippet_case& c : cases) {
        const builtin_function* f = find_builtin_function(c.name);
        ASSERT_NE(f, nullptr) << c.name;
        EXPECT_EQ(call_snippet(*f), c.snippet);
    }
}

TEST(LspCompilerOutput, DiagnosticsOutlineAndOtherLines)
{
    std::string text =
        R"({"file":"shader.sl","line":4,"column":5,"end_column":7,"severity":"error","message":"parse error: unexpected identifier 'Ci', expecting ';'","expected":[";"]})"
        "\n"
        R"({"file":"","line":0,"column":0,"end_column":0,"severity":"warning","message":"w","expected":[],"source":"preprocessor"})"
        "\n"
        "Segmentation fault\n"
        R"({"file":7,"line":"x","message":"odd types"})"
        "\n\n"
        R"({"outline":{"shader":null,"functions":[{"name":"f","type":"void","file":"a.sl","line":1,"column":6,"end_line":3,"parameters":[{"name":"v","type":"float","array":-1,"output":true,"extern":false,"default":null,"file":"a.sl","line":1,"column":20}],"variables":[],"functions":[]}],"variables":[]}})";
    compile_result r = parse_compiler_output(text);
    ASSERT_EQ(r.diagnostics.size(), 3u);
    EXPECT_EQ(r.diagnostics[0].file, "shader.sl");
    EXPECT_EQ(r.diagnostics[0].line, 4);
    EXPECT_EQ(r.diagnostics[0].column, 5);
    EXPECT_EQ(r.diagnostics[0].end_column, 7);
    EXPECT_FALSE(r.diagnostics[0].warning);
    EXPECT_EQ(r.diagnostics[0].message, "parse error: unexpected identifier 'Ci', expecting ';'");
    EXPECT_TRUE(r.diagnostics[1].warning);
    EXPECT_TRUE(r.diagnostics[1].from_preprocessor);
    EXPECT_EQ(r.diagnostics[2].file, "");  // members of the wrong type read as absent
    EXPECT_EQ(r.diagnostics[2].line, 0);
    EXPECT_EQ(r.other_lines, (std::vector<std::string>{"Segmentation fault"}));
    ASSERT_TRUE(r.has_outline);
    outline o;
    ASSERT_TRUE(read_outline_line(r.outline_line, o));
    EXPECT_FALSE(o.has_shader);
    ASSERT_EQ(o.functions.size(), 1u);
    EXPECT_EQ(declaration(o.functions[0]), "void f(output float v[])");
}

outline_variable var(const char* name, const char* type, int line, int column)
{
    outline_variable v;
    v.name = name;
    v.type = type;
    v.file = "s.sl";
    v.line = line;
    v.column = column;
    return v;
}

outline_function fn(const char* name, const char* type, int line, int end_line)
{
    outline_function f;
    f.name = name;
    f.type = type;
    f.file = "s.sl";
    f.line = line;
    f.column = 7;
    f.end_line = end_line;
    return f;
}

// Lines of the file the outline below describes:
//  1 float g(float k) { return k; }
//  2 surface s(float k = 1)
//  3 {
//  4     float x = k;
//  5     { float k = 2; x = k; }
//  6     float h(float y) { extern float x; return x * y; }
//  7     Ci = h(x) * g(k);
//  8 }
TEST(LspOutline, ANameRefersToTheNewestDeclarationAroundThePlace)
{
    outline o;
    o.functions.push_back(fn("g", "float", 1, 1));
    o.functions[0].parameters.push_back(var("k", "float", 1, 15));
    o.has_shader = true;
    o.shader = fn("s", "surface", 2, 8);
    o.shader.shader = true;
    o.shader.parameters.push_back(var("k", "float", 2, 17));
    o.shader.variables.push_back(var("x", "float", 4, 11));
    o.shader.variables.push_back(var("k", "float", 5, 13));
    outline_function h = fn("h", "float", 6, 6);
    h.parameters.push_back(var("y", "float", 6, 19));
    h.variables.push_back(var("x", "float", 6, 38));
    h.variables.back().is_extern = true;
    o.shader.functions.push_back(h);

    struct lookup_case {
        int line, column;
        const char* name;
        int found_line, found_column;  // 0: nothing
        const char* owner;             // nullptr: the top level
    } cases[] = {
        {1, 29, "k", 1, 15, "g"},  // g's own parameter, not the shader's
        {4, 15, "k", 2, 17, "s"},  // the shader parameter, before the block's k
        {5, 24, "k", 5, 13, "s"},  // the block's k, the newest before the place
        {7, 20, "k", 5, 13, "s"},  // blocks are not in the outline: still the newest before
        {6, 47, "x", 6, 38, "h"},  // the nested function's extern
        {7, 12, "x", 4, 11, "s"},    {7, 10, "h", 6, 7, "s"},     // a nested function
        {7, 17, "g", 1, 7, nullptr}, {2, 9, "s", 2, 7, nullptr},  // the shader's own name
        {1, 1, "y", 6, 19, "h"},  // not visible there: found anywhere in the file
        {7, 5, "Ci", 0, 0, nullptr},
    };
    for (const lookup_case& c : cases) {
        outline_match m = find_declaration(o, "s.sl", c.line, c.column, c.name);
        std::string where = std::to_string(c.line) + ":" + std::to_string(c.column) + " " + c.name;
        if (c.found_line == 0) {
            EXPECT_TRUE(m.variable == nullptr && m.function == nullptr) << where;
            continue;
        }
        int line = m.variable != nullptr ? m.variable->line : m.function != nullptr ? m.function->line : 0;
        int column = m.variable != nullptr   ? m.variable->column
                     : m.function != nullptr ? m.function->column
                                             : 0;
        EXPECT_EQ(line, c.found_line) << where;
        EXPECT_EQ(column, c.found_column) << where;
        EXPECT_EQ(m.owner == nullptr ? std::string("-") : m.owner->name, c.owner == nullptr ? "-" : c.owner)
            << where;
    }
    // In another file of the same name set the places do not count.
    EXPECT_EQ(find_declaration(o, "other.sl", 5, 24, "k").variable->line, 2);

    std::vector<std::string> names;
    for (const outline_match& m : visible_names(o, "s.sl", 6))
        names.push_back(m.variable != nullptr ? m.variable->name : m.function->name);
    EXPECT_EQ(names, (std::vector<std::string>{"y", "x", "k", "h", "g"}));
}

TEST(LspOutline, DeclarationsReadAsWritten)
{
    outline_variable v = var("ramp", "color", 1, 1);
    v.is_array = true;
    v.dimension = 3;
    v.has_default = true;
    v.default_text = "{0, 0.5, 1}";
    EXPECT_EQ(declaration(v), "color ramp[3] = {0, 0.5, 1}");
    outline_function f = fn("lit", "color", 1, 2);
    f.parameters.push_back(var("light", "color", 1, 1));
    f.parameters.push_back(var("dir", "vector", 1, 1));
    f.parameters.back().output = true;
    EXPECT_EQ(declaration(f), "color lit(color light; output vector dir)");
}

}  // namespace

TEST(LspScan, TokensLeaveOutCommentsAndDirectiveLines)
{
    std::string text = "# 1 \"s.sl\"\nfloat /* a\nb */ x2 = .5e1; // y\n  # not a directive\n\"s\\\"t\" ==";
    std::vector<std::string> seen;
    for (const text_token& t : scan_text(text))
        seen.push_back(std::to_string(t.line) + ":" + std::to_string(t.column) + " " + t.text);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"2:1 float", "3:6 x2", "3:9 =", "3:11 .5e1", "3:15 ;", "4:3 #",
                                        "4:5 not", "4:9 a", "4:11 directive", "5:1 \"s\\\"t\"", "5:8 =="}));
}

TEST(LspScan, ContextAtAPlace)
{
    struct context_case {
        std::string before;  // the text up to the place; the place is its end
        std::string blocks;  // the open blocks, outermost first: f(NAME) s(NAME) for the shader, i, l, o
        std::string calls;   // the open calls with the argument, d for a parameter list
    } cases[] = {
        {"", "", ""},
        {"surface s(float a = 1; float b = ", "", "s:1d"},
        {"surface s() { float k; ", "s(s)", ""},
        {"float f(float x) { return x; } surface s() { ", "s(s)", ""},
        {"surface s() { color c(float y) { ", "s(s) f(c)", ""},
        {"surface s() { for (k = 0; k < 2; k += 1) { if (k > 0) { ", "s(s) l o", ""},
        {"surface s() { illuminance (P) { Ci += mix(a, pow(b, ", "s(s) i", "mix:1 pow:1"},
        // A statement ends a call left open; a comment or string holds no syntax.
        {"surface s() { Ci = mix(a, ; x = pow(/* , */ \"(,\", ", "s(s)", "pow:1"},
        {"surface s() { while (1) { } Ci = ", "s(s)", ""},
    };
    for (const context_case& c : cases) {
        text_context context = context_at(scan_text(c.before + " end"), c.before.size());
        std::string blocks, calls;
        for (const open_block& b : context.blocks) {
            blocks += blocks.empty() ? "" : " ";
            if (b.kind == open_block::function)
                blocks += std::string(b.shader ? "s(" : "f(") + b.name + ")";
            else
                blocks += b.kind == open_block::illuminance ? "i" : b.kind == open_block::loop ? "l" : "o";
        }
        for (const open_call& call : context.calls)
            calls += (calls.empty() ? "" : " ") + call.name + ":" + std::to_string(call.argument) +
                     (call.definition ? "d" : "");
        EXPECT_EQ(blocks, c.blocks) << c.before;
        EXPECT_EQ(calls, c.calls) << c.before;
    }
}
