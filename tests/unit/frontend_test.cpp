// The scanner's tokens and source positions, and the parser's grammar, errors and trace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gram.hpp"
#include "shdrglob.h"
#include "shmem.h"
#include "syms.h"
#include "tokens.h"

namespace {

// A temporary file holding the text; NUL bytes included.
FILE* text_file(const std::string& text)
{
    FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    return f;
}

// ---------------------------------------------------------------------------------------
// Scanner

struct Tok {
    int token;
    std::string text;  // identifiers and string constants
    double value = 0;  // numbers
};

Tok tok(int token)
{
    return {token, ""};
}
Tok id(const char* name)
{
    return {tID, name};
}
Tok str(const char* text)
{
    return {tSCONST, text};
}
Tok num(double value)
{
    return {tFCONST, "", value};
}

std::vector<Tok> scan(const std::string& text)
{
    FILE* f = text_file(text);
    yyrestart(f);
    lineno = 1;
    cur_input_file = strsave("t.sl");
    std::vector<Tok> toks;
    for (int t = yylex(); t > 0; t = yylex()) {
        if (t == tID || t == tSCONST)
            toks.push_back({t, yylval.s});
        else if (t == tFCONST)
            toks.push_back(num(yylval.f));
        else
            toks.push_back(tok(t));
    }
    std::fclose(f);
    return toks;
}

std::string show(const std::vector<Tok>& toks)
{
    std::string s;
    for (const Tok& t : toks) {
        char buf[64];
        if (t.token == tFCONST)
            std::snprintf(buf, sizeof buf, "num(%.17g) ", t.value);
        else if (t.token == tID || t.token == tSCONST)
            std::snprintf(buf, sizeof buf, "%s(%s) ", t.token == tID ? "id" : "str", t.text.c_str());
        else
            std::snprintf(buf, sizeof buf, "%d ", t.token);
        s += buf;
    }
    return s;
}

struct ScanCase {
    const char* what;
    std::string input;
    std::vector<Tok> expected;
};

class ScannerTokens : public testing::TestWithParam<ScanCase> {};

TEST_P(ScannerTokens, MatchesLongestPatternFirstListed)
{
    const ScanCase& c = GetParam();
    EXPECT_EQ(show(scan(c.input)), show(c.expected)) << c.what;
}

const ScanCase scan_cases[] = {
    {"keywords are whole words and case-sensitive",
     "voids Void void PI pi do",
     {id("voids"), id("Void"), tok(tVOID), tok(tPI), id("pi"), tok(tDO)}},
    {"keywords with their own token names",
     "inversesqrt Du Dv Deriv iso_function smoothstep",
     {tok(tINVSQRT), tok(tDU), tok(tDV), tok(tDERIV), tok(tISO_FUNCTION), tok(tSMOOTHSTEP)}},
    {"two-character operators and comparisons",
     "== != >= <= > < || && += -= *= /=",
     {tok(tEQ), tok(tNE), tok(tGE), tok(tLE), tok(tGT), tok(tLT), tok(tOR), tok(tAND), tok(tPLUSEQ),
      tok(tMINUSEQ), tok(tTIMESEQ), tok(tDIVEQ)}},
    {"operator characters",
     "= + - * / ^ . ! ( ) { } ; , [ ] ? :",
     {tok('='), tok('+'), tok('-'), tok('*'), tok('/'), tok('^'), tok('.'), tok('!'), tok('('), tok(')'),
      tok('{'), tok('}'), tok(';'), tok(','), tok('['), tok(']'), tok('?'), tok(':')}},
    {"an exponent needs digits", "1.5e", {num(1.5), id("e")}},
    {"number forms",
     "1e5 1.e5 .5e5 1E+2 1. 2.5E-1",
     {num(1e5), num(1e5), num(5e4), num(100), num(1), num(0.25)}},
    {"a lone dot, and a second dot starts a number", ". 1.5.6", {tok('.'), num(1.5), num(0.6)}},
    {"no hexadecimal numbers", "0x10", {num(0), id("x10")}},
    {"identifiers start with a letter", "x_1 _x", {id("x_1"), tok('_'), id("x")}},
    {"strings keep quotes and escapes as written",
     "\"a\\n\\\"b\\\"\\%\\\\\" \"\"",
     {str("\"a\\n\\\"b\\\"\\%\\\\\""), str("\"\"")}},
    {"an unknown escape is no string", "\"a\\qb\"", {tok('"'), id("a"), tok('\\'), id("qb"), tok('"')}},
    {"a string ends on its line", "\"abc\nd\"", {tok('"'), id("abc"), id("d"), tok('"')}},
    {"comments are skipped", "a /* b\n c */ d // e\nf", {id("a"), id("d"), id("f")}},
    {"a line comment needs its newline", "x // y", {id("x"), tok('/'), tok('/'), id("y")}},
    {"an unclosed comment ends the input", "a /* b", {id("a")}},
    {"carriage returns are blanks", "a\r\nb\r\n", {id("a"), id("b")}},
    {"form feed and vertical tab are characters", "a\fb\v", {id("a"), tok('\f'), id("b"), tok('\v')}},
    {"a # after blanks is a character", "  # 5 x\n", {tok('#'), num(5), id("x")}},
    {"a # at the end of the input is a character", "a\n#", {id("a"), tok('#')}},
    {"bytes above 127 reach the parser as themselves",
     "a\x80z\xff",
     {id("a"), tok(0x80), id("z"), tok(0xff)}},
    {"a NUL byte is the parser's error token", std::string("a\0b", 3), {id("a"), tok(256), id("b")}},
    {"a NUL byte ends no string but breaks it",
     std::string("\"a\0b\"", 5),
     {tok('"'), id("a"), tok(256), id("b"), tok('"')}},
};

INSTANTIATE_TEST_SUITE_P(Table, ScannerTokens, testing::ValuesIn(scan_cases));

struct PositionCase {
    const char* what;
    std::string input;
    int line;          // lineno after the whole input
    const char* file;  // cur_input_file after the whole input
};

class ScannerPosition : public testing::TestWithParam<PositionCase> {};

TEST_P(ScannerPosition, FollowsNewlinesAndLineMarkers)
{
    const PositionCase& c = GetParam();
    scan(c.input);
    EXPECT_EQ(lineno, c.line) << c.what;
    EXPECT_STREQ(cur_input_file, c.file) << c.what;
}

const PositionCase position_cases[] = {
    {"newlines count", "a\nb\n\nc", 4, "t.sl"},
    {"a marker sets the next line's number", "a\n# 7 \"shader.sl\" 1\nb", 7, "\"shader.sl\""},
    {"a quoted name may hold blanks", "# 3 \"my shader.sl\" 2\n", 3, "\"my shader.sl\""},
    {"a quoted name with an escaped quote", "# 3 \"a\\\"b.sl\"\n", 3, "\"a\\\"b.sl\""},
    {"the #line form", "#line 9 foo.sl\n\n", 10, "foo.sl"},
    {"a number right after #", "#12 bar\n", 12, "bar"},
    {"line zero as cpp writes it", "# 0 \"x.sl\"\n", 0, "\"x.sl\""},
    {"a marker inside a comment", "/* \n# 20 in.sl\n */\n", 21, "in.sl"},
    {"a pragma is an ordinary line", "#pragma once\n", 2, "t.sl"},
    {"a number without a name is an ordinary line", "# 5\n", 2, "t.sl"},
    {"a lone # is an ordinary line", "#\n", 2, "t.sl"},
    {"a number beyond the line range is not taken", "# 99999999999 x\n", 2, "t.sl"},
    {"a negative number is not taken", "# -4 x\n", 2, "t.sl"},
    {"a line comment ends its line", "// x\n// y\n", 3, "t.sl"},
    {"the largest line number does not overflow", "# 2147483647 big\n\n\n", 2147483647, "big"},
};

INSTANTIATE_TEST_SUITE_P(Table, ScannerPosition, testing::ValuesIn(position_cases));

TEST(ScannerLineMarker, LongNamesAreReadWhole)
{
    std::string name(5000, 'n');
    scan("# 4 \"" + name + ".sl\"\n");
    EXPECT_EQ(lineno, 4);
    EXPECT_EQ(std::string(cur_input_file), "\"" + name + ".sl\"");
}

// ---------------------------------------------------------------------------------------
// Parser. Each parse runs in a child process, so every one starts from fresh globals.

struct ParseResult {
    int status;       // exit status of the parse, -1 when it did not exit
    std::string err;  // everything written to the error stream
};

ParseResult run_parse(const std::string& source, bool trace = false)
{
    FILE* in = text_file(source);
    FILE* err = std::tmpfile();
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fileno(err), 2);
        yyrestart(in);
        lineno = 1;
        cur_input_file = strsave("t.sl");
        yydebug = trace;
        sym_initialize();
        yyparse();
        std::fflush(stderr);
        std::exit(0);
    }
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    std::fclose(in);
    std::string text;
    std::rewind(err);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, err)) > 0;)
        text.append(buf, n);
    std::fclose(err);
    return {WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1, text};
}

// The rule numbers of the reductions, in the order the trace shows them.
std::vector<int> reductions(const std::string& trace)
{
    // A plain search: <regex> alone made this file the slowest of the build to compile.
    const std::string prefix = "Reducing via rule ";
    std::vector<int> rules;
    for (size_t at = trace.find(prefix); at != std::string::npos; at = trace.find(prefix, at + 1)) {
        size_t digits = at + prefix.size();
        size_t end = trace.find_first_not_of("0123456789", digits);
        if (end != digits && end != std::string::npos && trace[end] == ' ')
            rules.push_back(std::stoi(trace.substr(digits, end - digits)));
    }
    return rules;
}

int count(const std::vector<int>& v, int x)
{
    return static_cast<int>(std::count(v.begin(), v.end(), x));
}

int first(const std::vector<int>& v, int x)
{
    auto it = std::find(v.begin(), v.end(), x);
    return it == v.end() ? -1 : static_cast<int>(it - v.begin());
}

struct GrammarCase {
    const char* what;
    std::string source;
    int error_line;  // 0 when the source is accepted
};

class Grammar : public testing::TestWithParam<GrammarCase> {};

TEST_P(Grammar, AcceptsOrReportsParseErrorAtLine)
{
    const GrammarCase& c = GetParam();
    ParseResult r = run_parse(c.source);
    if (c.error_line == 0) {
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
        EXPECT_EQ(r.err, "") << c.what;
    } else {
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, "<E>file t.sl: line " + std::to_string(c.error_line) + ": parse error\n") << c.what;
    }
}

const GrammarCase grammar_cases[] = {
    {"an empty file", "", 0},
    {"a function and a shader", "float f(float x) { return x; }\nsurface s(float k = 1) { u = f(k); }", 0},
    {"a condition must be a relation", "surface s() {\n  if (u) u = 1;\n}", 2},
    {"a relation is accepted", "surface s() { if (u != 0) u = 1; }", 0},
    {"a relation is not a value", "surface s() {\n u = (s < t);\n}", 2},
    {"relations do not chain", "surface s() {\n\n if (s < t < u) u = 1; }", 3},
    {"an expression is no statement", "surface s() { u; }", 1},
    {"assignments, calls, built-ins and ';' are statements",
     "float f() { return 1; }\nsurface s() { u = 1; f(); sin(u); ; }", 0},
    {"a for needs its first expression", "surface s() { for (; u < 1; u += 1) ; }", 1},
    {"a for with comma increments", "surface s() { for (u = 0; u < 1; u += 1, v = 2) ; }", 0},
    {"a nested conditional needs parentheses", "surface s() { u = s < t ? u < v ? 1 : 2 : 3; }", 1},
    {"a parenthesised nested conditional", "surface s() { u = s < t ? (u < v ? 1 : 2) : 3; }", 0},
    {"a conditional nests in its second branch", "surface s() { u = s < t ? 1 : u < v ? 2 : 3; }", 0},
    {"do is reserved", "surface s() {\n do u = 1; }", 2},
    {"declarations, arrays and initialisers",
     "surface s(output varying float a = 1, b = 2; color c[2] = {1, (1, 2, 3)}) { float x[3]; }", 0},
    {"casts with spaces", "surface s() { Ci = color \"hsv\" (u, v, 1); P = point \"world\" (1, 2, 3); }", 0},
    {"illuminance in both forms, fresnel, printf and setters",
     "surface s() { illuminance (P) { Ci += Cl; } illuminance (P, N, 1) ; "
     "fresnel(I, N, 1.5, u, v); printf(\"%f\", u); setxcomp(P, 1); setcomp(Ci, 0, 1); }",
     0},
    {"a NUL byte is a syntax error at its line", std::string("surface s() {\n u = 1;\0 }", 24), 2},
    {"a byte above 127 is a syntax error at its line", "surface s() {\n\n u = \xe9; }", 3},
    {"a missing closing brace is reported at the end", "surface s() {\n u = 1;\n", 3},
};

INSTANTIATE_TEST_SUITE_P(Table, Grammar, testing::ValuesIn(grammar_cases));

TEST(GrammarConflicts, ElseBelongsToNearestIf)
{
    ParseResult r = run_parse("surface s() { if (s < t) if (u < v) u = 1; else u = 2; }", true);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int> rules = reductions(r.err);
    EXPECT_EQ(count(rules, 82), 1);
    EXPECT_EQ(count(rules, 81), 1);
    EXPECT_LT(first(rules, 82), first(rules, 81)) << "the inner if takes the else";
}

TEST(GrammarConflicts, SingleConstantSubscriptIsConstantIndex)
{
    ParseResult constant = run_parse("surface s() { float a[4]; u = a[3]; }", true);
    ASSERT_EQ(constant.status, 0) << constant.err;
    EXPECT_EQ(count(reductions(constant.err), 182), 1);
    EXPECT_EQ(count(reductions(constant.err), 183), 0);

    ParseResult computed = run_parse("surface s() { float a[4]; u = a[3+0]; }", true);
    ASSERT_EQ(computed.status, 0) << computed.err;
    EXPECT_EQ(count(reductions(computed.err), 182), 0);
    EXPECT_EQ(count(reductions(computed.err), 183), 1);
}

TEST(GrammarBinding, OperatorsBindByLayer)
{
    struct {
        const char* expr;
        int tighter;  // rule reduced first
        int looser;   // rule reduced after it
    } cases[] = {
        {"u = -N . I;", 148, 150},                               // (-N) . I
        {"P = N ^ I * u;", 152, 155},                            // N ^ (I * u)
        {"u = N . I * v;", 150, 152},                            // (N . I) * v
        {"u = s + t * v;", 152, 157}, {"u = v = 2;", 129, 129},  // right-associative: two assignments
    };
    for (const auto& c : cases) {
        ParseResult r = run_parse(std::string("surface s() { ") + c.expr + " }", true);
        ASSERT_EQ(r.status, 0) << c.expr << "\n" << r.err;
        std::vector<int> rules = reductions(r.err);
        if (c.tighter == c.looser) {
            EXPECT_EQ(count(rules, c.tighter), 2) << c.expr;
        } else {
            ASSERT_NE(first(rules, c.tighter), -1) << c.expr;
            EXPECT_LT(first(rules, c.tighter), first(rules, c.looser)) << c.expr;
        }
    }
}

TEST(ParserTrace, EmptyInputTraceFormat)
{
    ParseResult r = run_parse("", true);
    ASSERT_EQ(r.status, 0);
    EXPECT_THAT(r.err, testing::MatchesRegex(
                           "Starting parse\n"
                           "Entering state 0\n"
                           "Reducing via rule 2 \\(line [0-9]+\\),  -> shader_and_functions\n"
                           "state stack now 0\n"
                           "Entering state [0-9]+\n"
                           "Reading a token: Now at end of input.\n"
                           "Reducing via rule 1 \\(line [0-9]+\\), shader_and_functions  -> shader_file\n"
                           "state stack now 0\n"
                           "Entering state [0-9]+\n"
                           "Now at end of input.\n"));
}

TEST(ParserTrace, TokensShiftsReductionsAndMarkers)
{
    ParseResult r = run_parse("surface s() { }", true);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, testing::HasSubstr("Reading a token: Next token is 258 (tSURFACE)\n"
                                          "Shifting token 258 (tSURFACE), Entering state "));
    EXPECT_THAT(r.err,
                testing::ContainsRegex("Reducing via rule 9 \\(line [0-9]+\\), tSURFACE  -> shader_type\n"
                                       "state stack now 0 [0-9]+\n"));
    EXPECT_THAT(r.err,
                testing::HasSubstr("Next token is 40 ('(')\nShifting token 40 ('('), Entering state "));
    EXPECT_THAT(r.err, testing::ContainsRegex(
                           "Reducing via rule 8 \\(line [0-9]+\\), shader_type shader_name shdr1 sl1 '\\(' "
                           "parameters '\\)' shdr2 '\\{' locals_stmts '\\}'  -> shader\n"));

    ParseResult marker = run_parse("surface s() { u = 1; }", true);
    EXPECT_THAT(marker.err, testing::ContainsRegex("Reducing via rule 19 \\(line [0-9]+\\),  -> @1\n"));
    EXPECT_THAT(marker.err,
                testing::ContainsRegex(
                    "Reducing via rule 129 \\(line [0-9]+\\), nonc_ident assign_op @7 assign_expr  -> "
                    "assignexpr\n"));
}

TEST(ParserTrace, UnknownCharacterIsNamedInQuotes)
{
    ParseResult r = run_parse("surface s() { # }", true);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, testing::HasSubstr("Next token is 35 ('#')\n<E>file t.sl: line 1: parse error\n"));
}

TEST(ParserStack, GrowsByDoublingAndOverflowsAtLimit)
{
    // Every open parenthesis keeps one more state on the stack.
    std::string deep = "surface s() { u = " + std::string(1000, '(') + "1" + std::string(1000, ')') + "; }";
    ParseResult grown = run_parse(deep, true);
    EXPECT_EQ(grown.status, 0);
    EXPECT_THAT(grown.err, testing::HasSubstr("Stack size increased to 400\n"));
    EXPECT_THAT(grown.err, testing::HasSubstr("Stack size increased to 1600\n"));
    EXPECT_THAT(grown.err, testing::Not(testing::HasSubstr("Stack size increased to 3200\n")));

    std::string deeper =
        "surface s() { u = " + std::string(10000, '(') + "1" + std::string(10000, ')') + "; }";
    ParseResult overflow = run_parse(deeper);
    EXPECT_EQ(overflow.status, 1);
    EXPECT_EQ(overflow.err, "<E>file t.sl: line 1: parser stack overflow\n");
}

}  // namespace
