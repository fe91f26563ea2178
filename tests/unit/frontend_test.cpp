// The scanner's tokens and source positions, and the parser's grammar, errors and trace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diag.h"
#include "driver.h"
#include "gram.hpp"
#include "shdrglob.h"
#include "shmem.h"
#include "syms.h"
#include "tokens.h"

namespace {

// A temporary file holding the text; NUL bytes included.
FILE* text_file(const std::string& text)
{
    // tmpfile opens for reading and writing and removes the file once it is closed, so the caller
    // just has to close it. The text is written by its size, not up to a NUL, and the rewind puts
    // reading back at the start.
    FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    return f;
}

// ---------------------------------------------------------------------------------------
// Scanner

struct Tok {
    // What one call of yylex gave. text and value keep their defaults for a token that carries
    // neither, so a keyword or operator compares by its number alone.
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
    // The text includes the surrounding quotes and the backslashes, because the scanner hands
    // string constants over as written.
    return {tSCONST, text};
}
Tok num(double value)
{
    return {tFCONST, "", value};
}

// The scanner set to read the text from its first line, as file t.sl.
FILE* start_scan(const std::string& text)
{
    FILE* f = text_file(text);
    // Line number and file name are globals that the scanner changes as it reads, so they are set
    // again along with the input; otherwise a test would go on from where the one before stopped.
    // The file has to stay open until scanning is done, which is why it is returned.
    yyrestart(f);
    lineno = 1;
    cur_input_file = strsave("t.sl");
    return f;
}

std::vector<Tok> scan(const std::string& text)
{
    FILE* f = start_scan(text);
    std::vector<Tok> toks;
    // A result of 0 means the end of the input. The value of a name or number is copied at once,
    // since yylval is overwritten by later tokens.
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
    // Turns a token list into one line of text, so that a failure shows both lists side by side.
    // %.17g keeps different doubles different. buf takes a name or string of up to 57 characters
    // whole, so texts in the table should stay shorter than that.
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
    // A std::string rather than a char pointer, so that a row can hold NUL bytes by giving its
    // length.
    std::string input;
    std::vector<Tok> expected;
};

class ScannerTokens : public testing::TestWithParam<ScanCase> {};

TEST_P(ScannerTokens, MatchesLongestPatternFirstListed)
{
    const ScanCase& c = GetParam();
    EXPECT_EQ(show(scan(c.input)), show(c.expected)) << c.what;
}

// Each row is scanned whole, and the longest match decides where a token ends: 1.5.6 gives 1.5 and
// then .6, and 1.5e gives 1.5 and the name e. Bytes above 127 must come back as positive numbers;
// as negative ones they would end the loop in scan like the end of the input. 256 is the parser's
// error token and stands for a NUL, whose own value 0 would also read as the end.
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
    {"a line comment on the last line needs no newline", "x // y", {id("x")}},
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

// Number constants and the double each must give, the correctly rounded value of the decimal.
// Most go by one multiplication or division (digits below 2^53, a power of ten up to 10^22),
// the rest by strtod; the cases sit on either side of that line.
struct NumberCase {
    const char* text;
    double value;     // a hexadecimal constant, exact as written
    const char* why;  // how the value was worked out
};

class NumberConstant : public testing::TestWithParam<NumberCase> {};

// gtest finds this by the type of its argument and prints the number as written when a case is
// named or fails. Without it the raw bytes of the struct would be shown.
void PrintTo(const NumberCase& c, std::ostream* os)
{
    *os << c.text;
}

std::string bits_of(double value)
{
    std::uint64_t bits;
    // Comparing the bits rather than the values tells 0.0 from -0.0 and makes a difference in the
    // last place visible. memcpy is the defined way to read them; a pointer cast would break the
    // aliasing rules.
    std::memcpy(&bits, &value, sizeof bits);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%016llx (%a)", static_cast<unsigned long long>(bits), value);
    return buf;
}

TEST_P(NumberConstant, IsTheCorrectlyRoundedDouble)
{
    const NumberCase& c = GetParam();
    std::vector<Tok> toks = scan(c.text);
    // The whole text must be one number. If it were split, as 1.5e is, the first token could still
    // have a plausible value.
    ASSERT_EQ(toks.size(), 1u) << c.text << ": " << show(toks);
    ASSERT_EQ(toks[0].token, tFCONST) << c.text;
    EXPECT_EQ(bits_of(toks[0].value), bits_of(c.value)) << c.text << ": " << c.why;
}

// Expected values are hexadecimal because those are exact and do not depend on how a compiler
// rounds a decimal. 2^53 is 9007199254740992, and from there on doubles lie 2 apart:
// 9007199254740995 falls halfway between ...994 and ...996 and goes to ...996, whose significand
// is even. Several rows differ from a neighbour just in how they are written, such as 1e23 and
// 1000e20, and must give the same bits.
const NumberCase number_cases[] = {
    {"0.1", 0x1.999999999999ap-4,
     "1/10 = 0x1.999...p-4, 9 repeating: the bits past the 53rd are 1001..., so up"},
    {"0.3", 0x1.3333333333333p-2,
     "3/10 = 0x1.333...p-2, 3 repeating: the bits past the 53rd are 0011..., so down"},
    {".5e-3", 0x1.0624dd2f1a9fcp-11, "5/10^4 = 1/2000 = 0x1.0624dd2f1a9fbe76...p-11, so up"},
    {"1e22", 0x1.0f0cf064dd592p+73, "2^22 * 5^22, and 5^22 = 2384185791015625 = 0x878678326eac9 is exact"},
    {"0.001e25", 0x1.0f0cf064dd592p+73, "the digits and the exponent together: 10^22"},
    {"1e23", 0x1.52d02c7e14af6p+76,
     "2^23 * 5^23; 5^23 = 11920928955078125 is odd and of 54 bits, so it lies halfway between "
     "5960464477539062 * 2 and 5960464477539063 * 2: to the even, 5960464477539062 * 2^24"},
    {"3e23", 0x1.fc3842bd1f072p+77,
     "3 * 10^23 = 0x1.fc3842bd1f071c...p+77, the bits past the 53rd 1100..., so up; three times the "
     "double nearest 10^23 would give 0x1.fc3842bd1f071p+77"},
    {"1000e20", 0x1.52d02c7e14af6p+76,
     "1000 * 10^20 is 10^23 exactly, rounded once to the same even neighbour"},
    {"1e-22", 0x1.e392010175ee6p-74, "1/10^22 = 0x1.e392010175ee5962...p-74, so up"},
    {"1e-0000000000000000000022", 0x1.e392010175ee6p-74, "leading zeros of an exponent count for nothing"},
    {"1e-23", 0x1.82db34012b251p-77,
     "1/10^23 = 0x1.82db34012b25144e...p-77, the bits past the 53rd 0100..., so down"},
    {"123e-22", 0x1.d0ae4cf767531p-67,
     "123/10^22 = 0x1.d0ae4cf7675309e4...p-67, the bits past the 53rd 1001..., so up"},
    {"3.0e22", 0x1.969368974c05bp+74, "3 * 10^22 = 0x1.969368974c05b000...p+74 is exact in 53 bits"},
    {"9007199254740991", 0x1.fffffffffffffp+52, "2^53 - 1, the largest digits that need no rounding"},
    {"9007199254740992", 0x1p+53, "2^53"},
    {"9007199254740993", 0x1p+53, "2^53 + 1, halfway between 2^53 and 2^53 + 2: to the even, 2^53"},
    {"9007199254740995", 0x1.0000000000002p+53,
     "2^53 + 3, halfway between 2^53 + 2 (odd) and 2^53 + 4 (even)"},
    {"9007199254740993e1", 0x1.4000000000001p+56,
     "(2^53 + 1) * 10 = 1.25 * 2^56 + 10, where a step is 16: 10 is past half, so up; rounding the "
     "digits first to 2^53 would give 1.25 * 2^56"},
    {"9007199254740991e22", 0x1.0f0cf064dd591p+126,
     "(2^53 - 1) * 10^22 = 0x1.0f0cf064dd591787...p+126, the bits past the 53rd 0111..., so down"},
    {"9007199254740991e-22", 0x1.e392010175ee5p-21,
     "(2^53 - 1) / 10^22 = 0x1.e392010175ee4a46...p-21, the bits past the 53rd 1010..., so up"},
    {"123456789012345678901234567890", 0x1.8ee90ff6c373ep+96,
     "30 digits; 123456789012345678901234567890 / 2^96 = 1.55824...: 0x1.8ee90ff6c373e0...p+96, "
     "the bits past the 53rd below a half"},
    {"007", 7.0, "leading zeros count for nothing"},
    {"0000000000000000000000000000001.5", 1.5, "more leading zeros than a double has digits"},
    {"09007199254740993", 0x1p+53, "a leading zero before 2^53 + 1: still to the even"},
    {"0.000000000000000000000000001e27", 1.0, "27 zeros after the point and back by 10^27: 1"},
    {"0.000000000000000000000000000000001", 0x1.4c4e977ba1f5cp-110,
     "10^-33 = 0x1.4c4e977ba1f5bac3...p-110, the bits past the 53rd 1010..., so up"},
    {"1.0000000000000000000000", 1.0, "23 digits, trailing zeros of the fraction"},
    {"00.0", 0.0, "zero, positive"},
    {"0e400", 0.0, "zero with an exponent out of range is still zero"},
    {"1.7976931348623157e308", 0x1.fffffffffffffp+1023,
     "the largest double, (2 - 2^-52) * 2^1023 = 1.797693134862315708e308"},
    {"2.2250738585072014e-308", 0x1p-1022,
     "the smallest normal double, 2^-1022 = 2.2250738585072013831e-308"},
    {"4.9e-324", 0x1p-1074, "the smallest subnormal, 2^-1074 = 4.94065645841246544e-324"},
    {"2.5e-324", 0x1p-1074, "above half of 2^-1074 (2.4703282292062327e-324): up to 2^-1074"},
    {"2.4e-324", 0.0, "below half of 2^-1074: down to zero"},
    {"1e-400", 0.0, "far below the subnormals: zero"},
    {"1e400", HUGE_VAL, "past the largest double: infinity, as strtod gives it"},
};

INSTANTIATE_TEST_SUITE_P(Table, NumberConstant, testing::ValuesIn(number_cases));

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
    // The tokens do not matter here. Scanning to the end leaves lineno and cur_input_file at their
    // final values, which is what the rows describe.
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
    // Five thousand characters, so that a name cut off at some buffer size would show. The quotes
    // are kept as part of the name.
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

// Parses the source in a forked child whose error stream goes to a temporary file, then returns
// the exit status and that text. Errors end the compiler with an exit, which would otherwise take
// the test program with it. Settings made before the call, such as diag_style, reach the child
// through the fork.
ParseResult run_parse(const std::string& source, bool trace = false)
{
    FILE* in = text_file(source);
    FILE* err = std::tmpfile();
    // Text still waiting in the stream's buffer would be copied by the fork and could then turn up
    // in the captured output.
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        // Replaces descriptor 2 itself, so everything written to stderr lands in the file,
        // whichever function writes it.
        dup2(fileno(err), 2);
        // As at the start of a run, whatever tests ran before in this process.
        reset_compiler();
        yyrestart(in);
        lineno = 1;
        cur_input_file = strsave("t.sl");
        yydebug = trace;
        sym_initialize();
        yyparse();
        std::fflush(stderr);
        // The child must stop here, or it would return from this function and run the remaining
        // tests a second time. The result of yyparse is not used: the status 1 of a failed parse
        // comes from an exit before this point.
        std::exit(0);
    }
    int wait_status = 0;
    // Waits for the child to finish before the file is read, so the text is complete.
    waitpid(pid, &wait_status, 0);
    std::fclose(in);
    std::string text;
    // Parent and child share one file position, which the child's writing has moved to the end.
    // Without the rewind nothing would be read.
    std::rewind(err);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, err)) > 0;)
        text.append(buf, n);
    std::fclose(err);
    // A child ended by a signal has no exit status and is reported as -1, which matches neither
    // the 0 nor the 1 that the tests expect.
    return {WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1, text};
}

// The rule numbers of the reductions, in the order the trace shows them.
std::vector<int> reductions(const std::string& trace)
{
    // A plain search: <regex> alone made this file the slowest of the build to compile.
    const std::string prefix = "Reducing via rule ";
    std::vector<int> rules;
    // Each search starts one character past the last hit, so the loop ends when no further match
    // is left.
    for (size_t at = trace.find(prefix); at != std::string::npos; at = trace.find(prefix, at + 1)) {
        size_t digits = at + prefix.size();
        size_t end = trace.find_first_not_of("0123456789", digits);
        // Accepts a number just when at least one digit is there and a space follows, as in "rule
        // 82 (line". Trace text that was cut off after the prefix or in the number is passed over.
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
    // -1 for a rule that was not reduced is smaller than any position. In a comparison of two
    // positions it would pass as the earlier one, so a test has to make sure that the rule it
    // expects first did occur.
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
        // An accepted source must also be silent; a warning would fail the case although the
        // status is 0.
        EXPECT_EQ(r.err, "") << c.what;
    } else {
        EXPECT_EQ(r.status, 1) << c.what;
        // The whole text is compared, so a second message after the first one fails the case as
        // well.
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

// Without a preprocessor, a conditional directive would leave both of its branches in the
// shader; it is an error at its line. Other directives and lines are skipped.
struct DirectiveCase {
    const char* what;
    std::string source;
    std::string err;  // empty when the source is accepted
};

class Directive : public testing::TestWithParam<DirectiveCase> {};

TEST_P(Directive, ConditionalNeedsAPreprocessor)
{
    const DirectiveCase& c = GetParam();
    ParseResult r = run_parse(c.source);
    // The expected text decides the status too: empty means accepted, anything else means an exit
    // with 1.
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
}

// The exact message for one directive. The directive is given without blanks, since "#  else" and
// "#\tendif" are reported as #else and #endif.
std::string needs_preprocessor(const char* file, int line, const char* directive)
{
    return std::string("<E>file ") + file + ": line " + std::to_string(line) + ": preprocessor directive " +
           directive + " needs a preprocessor; set KELVACPP, for example to cpp\n";
}

const DirectiveCase directive_cases[] = {
    {"#if", "surface s() {\n#if 1\n}\n", needs_preprocessor("t.sl", 2, "#if")},
    {"#if with a parenthesis", "#if(A)\n", needs_preprocessor("t.sl", 1, "#if")},
    {"#ifdef", "\n\n#ifdef FAST\n", needs_preprocessor("t.sl", 3, "#ifdef")},
    {"#ifndef", "#ifndef FAST\n", needs_preprocessor("t.sl", 1, "#ifndef")},
    {"#elif", "\n#elif B\n", needs_preprocessor("t.sl", 2, "#elif")},
    {"blanks after #", "\n\n\n#  else\n", needs_preprocessor("t.sl", 4, "#else")},
    {"a tab after #", "#\tendif\n", needs_preprocessor("t.sl", 1, "#endif")},
    {"the first conditional is reported", "#include \"a.h\"\n#define X 1\n#endif\n#if\n",
     needs_preprocessor("t.sl", 3, "#endif")},
    {"at the place a line marker names", "# 7 \"a.sl\"\n#ifdef A\n",
     needs_preprocessor("\"a.sl\"", 7, "#ifdef")},
    {"inside a block comment", "/*\n#ifdef X\n#endif\n*/\nsurface s() { }\n", ""},
    {"other directives are skipped", "#include \"a.h\"\n#define X 1\n#undef X\n#pragma once\n#error no\n",
     ""},
    {"words that only begin like a conditional", "#iffy\n#elsewhere\n#endiff\n#ifdefined\n", ""},
    {"a line marker naming a conditional", "# 1 \"if\"\n#line 2 else\n", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, Directive, testing::ValuesIn(directive_cases));

TEST(GrammarConflicts, ElseBelongsToNearestIf)
{
    // Rule 82 is the if with an else and 81 the one without. The parser reduces inner statements
    // before outer ones, so 82 coming first means that the else went to the inner if; with the
    // outer one taking it the order would be reversed. These numbers follow the order of the rules
    // in the grammar, so inserting a rule shifts them here and in the tests below.
    ParseResult r = run_parse("surface s() { if (s < t) if (u < v) u = 1; else u = 2; }", true);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int> rules = reductions(r.err);
    EXPECT_EQ(count(rules, 82), 1);
    EXPECT_EQ(count(rules, 81), 1);
    EXPECT_LT(first(rules, 82), first(rules, 81)) << "the inner if takes the else";
}

TEST(GrammarConflicts, SingleConstantSubscriptIsConstantIndex)
{
    // a[3] fits two rules, one for a lone constant and one for any expression. It has to go
    // through 182, the constant one, and not through 183.
    ParseResult constant = run_parse("surface s() { float a[4]; u = a[3]; }", true);
    ASSERT_EQ(constant.status, 0) << constant.err;
    EXPECT_EQ(count(reductions(constant.err), 182), 1);
    EXPECT_EQ(count(reductions(constant.err), 183), 0);

    // 3+0 has the same value but is an expression, so the choice depends on the form of the
    // subscript and not on what it works out to.
    ParseResult computed = run_parse("surface s() { float a[4]; u = a[3+0]; }", true);
    ASSERT_EQ(computed.status, 0) << computed.err;
    EXPECT_EQ(count(reductions(computed.err), 182), 0);
    EXPECT_EQ(count(reductions(computed.err), 183), 1);
}

TEST(GrammarBinding, OperatorsBindByLayer)
{
    // The operator that binds tighter is complete first, so its rule is reduced first. For u = s +
    // t * v the product, rule 152, precedes the sum, rule 157. Some layers differ from C habits: ^
    // binds looser than *, while . binds tighter.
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
        // Equal numbers mark the associativity row. u = v = 2 has to reduce the assignment rule
        // twice, once for each =, which works only if v = 2 can stand as the value on the right.
        if (c.tighter == c.looser) {
            EXPECT_EQ(count(rules, c.tighter), 2) << c.expr;
        } else {
            // Without this check a missing rule would give -1 and pass the comparison below as the
            // earlier one.
            ASSERT_NE(first(rules, c.tighter), -1) << c.expr;
            EXPECT_LT(first(rules, c.tighter), first(rules, c.looser)) << c.expr;
        }
    }
}

TEST(ParserTrace, EmptyInputTraceFormat)
{
    ParseResult r = run_parse("", true);
    ASSERT_EQ(r.status, 0);
    // The pattern has to match the complete text, so an added or missing trace line fails. Rule 2,
    // the empty list, is reduced before any token is read; the end of the input is needed just for
    // rule 1. Grammar lines and most state numbers are left open, because they change with edits
    // that do not alter the format.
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
    // Named tokens are shown by number and name. The state after the shift is left out of the
    // expected text, since it depends on the generated tables.
    EXPECT_THAT(r.err, testing::HasSubstr("Reading a token: Next token is 258 (tSURFACE)\n"
                                          "Shifting token 258 (tSURFACE), Entering state "));
    EXPECT_THAT(r.err,
                testing::ContainsRegex("Reducing via rule 9 \\(line [0-9]+\\), tSURFACE  -> shader_type\n"
                                       "state stack now 0 [0-9]+\n"));
    // A token of one character has its character code as its number, 40 for the parenthesis, and
    // is shown in single quotes.
    EXPECT_THAT(r.err,
                testing::HasSubstr("Next token is 40 ('(')\nShifting token 40 ('('), Entering state "));
    EXPECT_THAT(r.err, testing::ContainsRegex(
                           "Reducing via rule 8 \\(line [0-9]+\\), shader_type shader_name shdr1 sl1 '\\(' "
                           "parameters '\\)' shdr2 '\\{' locals_stmts '\\}'  -> shader\n"));

    ParseResult marker = run_parse("surface s() { u = 1; }", true);
    // An action in the middle of a rule appears in the trace as an empty rule of its own, named @
    // and a number. It is reduced without taking any symbol, and the rule it belongs to then lists
    // it among its symbols, as rule 129 does with @7.
    EXPECT_THAT(marker.err, testing::ContainsRegex("Reducing via rule 19 \\(line [0-9]+\\),  -> @1\n"));
    EXPECT_THAT(marker.err,
                testing::ContainsRegex(
                    "Reducing via rule 129 \\(line [0-9]+\\), nonc_ident assign_op @7 assign_expr  -> "
                    "assignexpr\n"));
}

TEST(ParserTrace, UnknownCharacterIsNamedInQuotes)
{
    // After a blank the # does not start a directive and reaches the parser as a plain character,
    // 35. No grammar rule takes it there, so the error follows directly on the trace line that
    // names it.
    ParseResult r = run_parse("surface s() { # }", true);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, testing::HasSubstr("Next token is 35 ('#')\n<E>file t.sl: line 1: parse error\n"));
}

TEST(ParserStack, GrowsByDoublingAndOverflowsAtLimit)
{
    // Every open parenthesis keeps one more state on the stack.
    std::string deep = "surface s() { u = " + std::string(1000, '(') + "1" + std::string(1000, ')') + "; }";
    // A thousand open parentheses need more than 800 states but fewer than 1600, so doubling
    // passes 400 and stops at 1600. A step to 3200 would mean that the stack grew without need or
    // used more than one state for each parenthesis.
    ParseResult grown = run_parse(deep, true);
    EXPECT_EQ(grown.status, 0);
    EXPECT_THAT(grown.err, testing::HasSubstr("Stack size increased to 400\n"));
    EXPECT_THAT(grown.err, testing::HasSubstr("Stack size increased to 1600\n"));
    EXPECT_THAT(grown.err, testing::Not(testing::HasSubstr("Stack size increased to 3200\n")));

    std::string deeper =
        "surface s() { u = " + std::string(10000, '(') + "1" + std::string(10000, ')') + "; }";
    // Ten thousand levels go past the limit, which must end in an ordinary message and status 1
    // rather than a crash. The trace is off, so the message is all that is written.
    ParseResult overflow = run_parse(deeper);
    EXPECT_EQ(overflow.status, 1);
    EXPECT_EQ(overflow.err, "<E>file t.sl: line 1: parser stack overflow\n");
}

// ---------------------------------------------------------------------------------------
// Positions and messages of the gcc and json diagnostic styles

struct Span {
    int token;
    int line;
    int column;
    int length;
};

// Every token of the text, the end of the input last, with where the scanner says it stands.
std::vector<Span> scan_spans(const std::string& text)
{
    FILE* f = start_scan(text);
    std::vector<Span> spans;
    for (;;) {
        int t = yylex();
        // last_token describes the token that yylex has just returned, so it is asked before the
        // next call. lineno is read at the same moment for the same reason.
        token_span at = last_token();
        // Recorded before the loop ends, so the last entry is the end of the input, with token 0.
        // A row can therefore check where the scanner places that as well.
        spans.push_back({t > 0 ? t : 0, lineno, at.column, at.length});
        if (t <= 0)
            break;
    }
    std::fclose(f);
    return spans;
}

struct ColumnCase {
    const char* what;
    std::string input;
    std::size_t nth;  // the token looked at, from 0
    Span expected;
};

class ScannerColumn : public testing::TestWithParam<ColumnCase> {};

TEST_P(ScannerColumn, CountsBytesFromOneOnEachLine)
{
    const ColumnCase& c = GetParam();
    std::vector<Span> spans = scan_spans(c.input);
    ASSERT_LT(c.nth, spans.size()) << c.what;
    const Span& s = spans[c.nth];
    EXPECT_EQ(s.token, c.expected.token) << c.what;
    EXPECT_EQ(s.line, c.expected.line) << c.what;
    EXPECT_EQ(s.column, c.expected.column) << c.what;
    EXPECT_EQ(s.length, c.expected.length) << c.what;
}

const ColumnCase column_cases[] = {
    {"after a blank", "a b", 1, {tID, 1, 3, 1}},
    {"a tab is one column", "\tx", 0, {tID, 1, 2, 1}},
    {"after a block comment", "/* c */ y", 0, {tID, 1, 9, 1}},
    {"a block comment over two lines", "/* a\n b */ z", 0, {tID, 2, 7, 1}},
    {"after a line comment", "// c\nq", 0, {tID, 2, 1, 1}},
    {"a carriage return ends no line", "a\r\nbb", 1, {tID, 2, 1, 2}},
    {"after a line marker", "# 5 \"f.sl\"\n  w", 0, {tID, 5, 3, 1}},
    {"after an ordinary # line", "#pragma x\n  k", 0, {tID, 2, 3, 1}},
    {"an operator of two characters", "x == yy", 1, {tEQ, 1, 3, 2}},
    {"a string as written, escapes included", "\"s\\\"t\" k", 0, {tSCONST, 1, 1, 6}},
    {"after a number", "1.5e3;", 1, {';', 1, 6, 1}},
    {"the end of the input has no length", "ab\n", 1, {0, 2, 1, 0}},
    {"a long line", std::string(5000, 'a') + " b", 1, {tID, 1, 5002, 1}},
};

INSTANTIATE_TEST_SUITE_P(Table, ScannerColumn, testing::ValuesIn(column_cases));

TEST(ScannerColumn, RemembersWhereIdentifiersAndTheTokenBeforeStood)
{
    FILE* f = start_scan("a\n  bb c\n\n d");
    ASSERT_EQ(yylex(), tID);
    ASSERT_EQ(yylex(), tID);
    // Keeps the pointer that the scanner gave for bb. identifier_position is asked with this
    // pointer later, after two more names have been read.
    const char* bb = yylval.s;
    ASSERT_EQ(yylex(), tID);
    ASSERT_EQ(yylex(), tID);
    EXPECT_EQ(previous_token_line(), 2);
    EXPECT_EQ(previous_token_end(), 8);  // just past "c"
    identifier_site site;
    ASSERT_TRUE(identifier_position(bb, &site));
    EXPECT_EQ(site.line, 2);
    EXPECT_EQ(site.column, 3);
    EXPECT_EQ(site.offset, 4);
    // The same letters at another address are not found: the lookup goes by the pointer, so that
    // two uses of one name can have different places. A caller must pass on the scanner's pointer,
    // not a copy of the text.
    char other[] = "bb";
    EXPECT_FALSE(identifier_position(other, &site));
    std::fclose(f);
}

struct MessageCase {
    const char* what;
    std::string source;
    const char* first_line;  // of the gcc style; the source line is not read, t.sl is no file
};

class GccMessage : public testing::TestWithParam<MessageCase> {};

TEST_P(GccMessage, NamesPositionFoundTokenAndExpectedTokens)
{
    const MessageCase& c = GetParam();
    // Set in the parent because the child takes over its memory at the fork. It is put back right
    // after the run, as later tests in the same process compare messages in the classic style.
    diag_style = diag_gcc;
    ParseResult r = run_parse(c.source);
    diag_style = diag_classic;
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, std::string(c.first_line) + "\n") << c.what;
}

const MessageCase message_cases[] = {
    {"a number for a name", "surface 1",
     "t.sl:1:9: error: parse error: unexpected number '1', expecting identifier"},
    {"a keyword for a name", "surface float",
     "t.sl:1:9: error: parse error: unexpected 'float', expecting identifier"},
    {"two expected tokens", "surface s() { Ci = atan(u v); }",
     "t.sl:1:27: error: parse error: unexpected identifier 'v', expecting ')' or ','"},
    {"a missing semicolon", "surface s() { break 1 }",
     "t.sl:1:23: error: parse error: unexpected '}', expecting ';'"},
    {"a tab counts one column", "surface s() {\n\tu = 1 2; }",
     "t.sl:2:8: error: parse error: unexpected number '2', expecting ';'"},
    {"a long list is left out", "surface s() {\n do u = 1; }",
     "t.sl:2:2: error: parse error: unexpected 'do'"},
    {"the end of the input", "surface s() { u = 1;",
     "t.sl:1:21: error: parse error: unexpected end of input"},
    {"one expected token", "surface s() { if u }",
     "t.sl:1:18: error: parse error: unexpected identifier 'u', expecting '('"},
    {"a character of no rule", "surface s() { u = 1 @ }",
     "t.sl:1:21: error: parse error: unexpected '@', expecting ';'"},
    {"a NUL byte", std::string("surface s() { u = 1\0 }", 22),
     "t.sl:1:20: error: parse error: unexpected '\\000', expecting ';'"},
    {"a string constant", "surface s() { printf(\"a\" \"b\"); }",
     "t.sl:1:26: error: parse error: unexpected string constant '\"b\"', expecting ')'"},
    {"an undeclared name is shown at the name", "surface s() {\n  u = zz\n  ; }",
     "t.sl:2:7: error: Undeclared indentifier: zz"},
    {"a message's own newline is dropped", "surface s() { extern float nope; }",
     "t.sl:1:28: error: Extern variable is not declared"},
    {"an undefined function is shown at its name", "surface s() { u = f(1,\n 2); }",
     "t.sl:1:19: error: function undefined: f"},
    {"a check on a construct is shown at its start", "surface s() { Ci = 1 + N . Cs; }",
     "t.sl:1:24: error: Illegal types for '.'"},
    {"a call's argument of the wrong type",
     "float f(float a) { return a; }\nsurface s() { float x = f(Cs); }",
     "t.sl:2:27: error: parameter types don't match"},
    {"the initialiser that overflows", "surface s() { float a[2] = {1, 2, 3}; }",
     "t.sl:1:35: error: Too many initializers in array initializer list"},
    {"the light loop's position, checked after its body", "surface s() { illuminance(1) { Ci = Cl; } }",
     "t.sl:1:27: error: Invalid position expression in 'illuminance'"},
    {"a constant index out of range", "surface s() { float f = comp(Cs, 5); }",
     "t.sl:1:34: error: Illegal index value for 'comp'"},
    {"a triple where one value is wanted", "surface s() { float x = 1; x = (1, 2, 3) + 1; }",
     "t.sl:1:32: error: Triple expression used as a single value"},
};

INSTANTIATE_TEST_SUITE_P(Table, GccMessage, testing::ValuesIn(message_cases));

}  // namespace
