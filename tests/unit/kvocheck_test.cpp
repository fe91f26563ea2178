// The object-file verifier: it accepts every object file that a successful golden compile
// expects, and refuses hand-broken files for the fault that was put in. The small files here are
// laid out by hand from the object format, their code instruction by instruction.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kvo.h"
#include "kvo_lines.h"
#include "opcodes.h"

namespace {

namespace fs = std::filesystem;

fs::path golden_dir()
{
#ifdef KELVAC_GOLDEN_DIR
    return fs::path(KELVAC_GOLDEN_DIR);
#else
    return fs::path(__FILE__).parent_path().parent_path() / "golden";
#endif
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::string all_problems(const std::vector<KvoProblem>& problems)
{
    std::string text;
    for (const KvoProblem& p : problems)
        text += kvo_problem_line("f.kvo", p) + "\n";
    return text;
}

// Every case line "name | source | setup | environment | arguments | status | object" whose
// status is 0 and that leaves an object file: its NAME.kvo is a file the ray tracer must load.
TEST(KvoGolden, AcceptsTheObjectOfEverySuccessfulCompile)
{
    fs::path dir = golden_dir();
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    std::vector<std::string> checked;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.path().extension() != ".cases")
            continue;
        std::ifstream table(entry.path());
        for (std::string line; std::getline(table, line);) {
            std::vector<std::string> columns;
            std::stringstream cells(line);
            for (std::string cell; std::getline(cells, cell, '|');)
                columns.push_back(trim(cell));
            // The setup column holds shell text, so count the status and object from the end.
            if (line.empty() || line[0] == '#' || columns.size() < 7)
                continue;
            if (columns[columns.size() - 2] != "0" || columns.back() == "-")
                continue;
            fs::path object = entry.path().parent_path() / (columns[0] + ".kvo");
            std::string text = read_file(object);
            if (text.empty())
                continue;
            checked.push_back(columns[0]);
            std::vector<KvoProblem> problems = kvo_check(kvo_read(text));
            EXPECT_TRUE(problems.empty()) << object << ":\n" << all_problems(problems);
        }
    }
    // Guards against a folder or table layout that the loop no longer finds.
    EXPECT_FALSE(checked.empty());
}

// One instruction: its opcode byte and its 16-bit operands.
struct I {
    int op;
    std::vector<int> operands;
};

std::vector<int> assemble(const std::vector<I>& instructions)
{
    std::vector<int> bytes;
    for (const I& in : instructions) {
        bytes.push_back(in.op);
        for (int operand : in.operands) {
            bytes.push_back(operand >> 8);
            bytes.push_back(operand & 0xff);
        }
    }
    return bytes;
}

struct Fixture {
    std::string header;     // every line up to the separator, each with its newline
    std::vector<int> code;  // the code bytes
};

// A small shader's object file: parameter k (default 2), local a, an if-else, a store into Ci
// and a printf. The positions in the comments are the ones the corruptions below refer to.
Fixture base_fixture()
{
    return {
        "; version 0.3\n"
        "; shadername s 0\n"
        "; shadertype 0\n"
        "; requires 47\n"
        "; codesize 47\n"
        "; numstrings 1\n"
        "; sym k float 45 1 0\n"
        "; sym a float 46 1 1\n"
        "; const float <2> 44\n"
        "; const string \"hi\" 0\n",
        assemble({
            {oPUSH, {44}},      //  0: k = 2
            {oASSIGN, {45}},    //  3
            {oENDINIT, {}},     //  6
            {oPUSH, {45}},      //  7: if (k < 2)
            {oPUSH, {44}},      // 10
            {oGE, {25}},        // 13
            {oPUSH, {45}},      // 16:     a = k;
            {oASSIGN, {46}},    // 19
            {oJMP, {31}},       // 22: else
            {oPUSH, {44}},      // 25:     a = 2;
            {oASSIGN, {46}},    // 28
            {oPUSH, {46}},      // 31: Ci = a;
            {oCF2T, {}},        // 34
            {oASSIGN3, {18}},   // 35
            {oPUSHS, {0}},      // 38: printf("hi");
            {oPRINTF, {0, 0}},  // 41
            {oEND, {}},         // 46
        })};
}

// The fixture as an object file: its header, the separator and its code section.
std::string render(const Fixture& f)
{
    return f.header + "-\n" + kvo_code_text(f.code);
}

void replace(std::string& s, const std::string& from, const std::string& to)
{
    size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
}

// The problems must include one that contains `expected` at `position` (-1: none).
void expect_problem(const std::vector<KvoProblem>& problems, const std::string& expected, int position)
{
    bool found = false;
    for (const KvoProblem& p : problems)
        found |= p.text.find(expected) != std::string::npos && p.position == position;
    EXPECT_TRUE(found) << "expected \"" << expected << "\" at " << position << ", got:\n"
                       << all_problems(problems);
}

TEST(KvoFixture, BaseFileIsAccepted)
{
    std::vector<KvoProblem> problems = kvo_check(kvo_read(render(base_fixture())));
    EXPECT_TRUE(problems.empty()) << all_problems(problems);
}

struct CodeCorruption {
    const char* name;
    void (*edit)(Fixture&);
    const char* expected;
    int position;
};

const CodeCorruption code_corruptions[] = {
    {"codesize one more than the bytes",
     [](Fixture& f) { replace(f.header, "; codesize 47", "; codesize 48"); },
     "the code has 47 bytes, ; codesize says 48", -1},
    {"opcode byte 0", [](Fixture& f) { f.code[34] = 0; }, "invalid opcode 0", 34},
    {"opcode byte 136", [](Fixture& f) { f.code[34] = 136; }, "invalid opcode 136", 34},
    {"last instruction cut short",
     [](Fixture& f) {
         f.code.resize(44);
         replace(f.header, "; codesize 47", "; codesize 44");
     },
     "printf cut short", 41},
    {"branch into the middle of an instruction", [](Fixture& f) { f.code[15] = 26; },
     "ge target 26 is no instruction", 13},
    {"jump past the end", [](Fixture& f) { f.code[24] = 47; }, "jmp target 47 is no instruction", 22},
    {"jump back into the defaults", [](Fixture& f) { f.code[24] = 3; }, "jmp to 3 crosses endinit", 22},
    {"storage operand at requires", [](Fixture& f) { f.code[12] = 47; },
     "push operand 47 is not below ; requires 47", 10},
    {"string operand at numstrings", [](Fixture& f) { f.code[40] = 1; },
     "pushs operand 1 is not below ; numstrings 1", 38},
    {"triple access to a constant",
     [](Fixture& f) {
         f.code[31] = oPUSH3;
         f.code[33] = 44;
     },
     "push3 operand 44 addresses a number constant, not a triple", 31},
    {"float access to a triple", [](Fixture& f) { f.code[27] = 0; },
     "push operand 0 addresses the triple built-in Cs", 25},
    {"store into a constant", [](Fixture& f) { f.code[30] = 44; },
     "assign operand 44 writes into a number constant", 28},
    {"fstart in the written code", [](Fixture& f) { f.code[34] = oFSTART; }, "fstart in the written code",
     34},
    {"ret in the written code", [](Fixture& f) { f.code[34] = oRET; }, "ret in the written code", 34},
    {"missing end", [](Fixture& f) { f.code[46] = oCHK; }, "the code does not end with end", -1},
    {"second endinit", [](Fixture& f) { f.code[34] = oENDINIT; }, "endinit occurs 2 times", -1},
    {"index prefix before a triple store", [](Fixture& f) { f.code[34] = oARR; },
     "arr is not followed by an instruction it can index", 34},
    {"if whose branches leave different depths", [](Fixture& f) { f.code[28] = oPUSH; },
     "the stack differs between the paths into this instruction: nothing against f f", 31},
    {"pop from an empty stack", [](Fixture& f) { f.code[16] = oASSIGN; },
     "stack underflow: assign needs f, the stack holds nothing", 16},
    {"both branches leave a value",
     [](Fixture& f) {
         f.code[19] = oPUSH;
         f.code[28] = oPUSH;
     },
     "the stack is not empty at end: it holds f f", 46},
    {"printf slots that no argument fills", [](Fixture& f) { f.code[45] = 2; },
     "stack underflow: printf needs arguments of 2 float slots", 41},
    {"symbol overlapping another",
     [](Fixture& f) { replace(f.header, "; sym k float 45 1 0", "; sym k float 45 2 0"); },
     "symbol a (line 8) overlaps symbol k (line 7)", -1},
    {"symbol in the built-in slots",
     [](Fixture& f) { replace(f.header, "; sym a float 46 1 1", "; sym a float 43 1 1"); },
     "overlaps the built-in slots 0 to 43", -1},
    {"symbol past requires",
     [](Fixture& f) { replace(f.header, "; sym a float 46 1 1", "; sym a color 46 1 1"); },
     "its storage 46 to 48 is not below ; requires 47", -1},
    {"number constant inside a symbol",
     [](Fixture& f) { replace(f.header, "; const float <2> 44", "; const float <2> 46"); },
     "offset 46 lies inside symbol a", -1},
    {"string constant sharing a string variable's index",
     [](Fixture& f) {
         replace(f.header, "; sym a float 46 1 1\n", "; sym a float 46 1 1\n; sym n string 0 1 0\n");
     },
     "takes string index 0 of symbol n", -1},
};

void PrintTo(const CodeCorruption& c, std::ostream* os)
{
    *os << c.name;
}

class KvoCodeCorruption : public testing::TestWithParam<CodeCorruption> {};

TEST_P(KvoCodeCorruption, IsRefused)
{
    Fixture f = base_fixture();
    GetParam().edit(f);
    expect_problem(kvo_check(kvo_read(render(f))), GetParam().expected, GetParam().position);
}

INSTANTIATE_TEST_SUITE_P(Kvo, KvoCodeCorruption, testing::ValuesIn(code_corruptions),
                         [](const testing::TestParamInfo<CodeCorruption>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; c++)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

struct TextCorruption {
    const char* from;      // text of the well-formed file
    const char* to;        // what replaces it
    const char* expected;  // a problem that must be reported
};

TEST(KvoFormat, MalformedTextIsRefused)
{
    const TextCorruption cases[] = {
        {"; version 0.3", "; version 0.4", "unknown version at line 1"},
        {"; shadertype 0", "; shadertype 2", "shader type 2 is neither 0 nor 1"},
        {"; requires 47", "; requires 047", "malformed header line 4"},
        {"; codesize 47", "; codesize  47", "malformed header line 5"},
        {"; numstrings 1\n", "", "missing \"; numstrings\" line at line 6"},
        {"; sym a float 46 1 1\n; const float <2> 44\n", "; const float <2> 44\n; sym a float 46 1 1\n",
         "header line 9 out of order"},
        {"; sym a float", "; sym a double", "malformed symbol line 8"},
        {"; sym a float 46 1 1", "; sym a float 46 1", "malformed symbol line 8"},
        {"<2>", "<2.0>", "malformed constant line 9"},
        {"\"hi\"", "\"h\\qi\"", "malformed constant line 10"},
        {"\"hi\" 0", "hi 0", "malformed constant line 10"},
        {"; numstrings 1\n", "; numstrings 1\n; bogus\n", "unexpected header line 7"},
        {"\n-\n", "\n", "missing separator line \"-\""},
        {"  96   0  44  12", " 096   0  44  12", "field \" 096\" is not a byte written as \" %3d\""},
        {"  96   0  44  12", " 256   0  44  12", "field \" 256\" is not a byte written as \" %3d\""},
        {"  96   0  44  12", "  96  0  44  12", "fields are not 4 characters wide"},
        {"  94   0   0   0   0  45", "  94   0   0   0   0  45\n",
         "code section is not laid out as 16 bytes a line"},
    };
    std::string good = render(base_fixture());
    for (const TextCorruption& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        std::string text = good;
        size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::strlen(c.from), c.to);
        expect_problem(kvo_check(kvo_read(text)), c.expected, -1);
    }
    expect_problem(kvo_check(kvo_read("")), "empty file", -1);
}

// Files whose header is all there is: the functions mode ("-f") and a source without a shader.
TEST(KvoFormat, HeaderOnlyFiles)
{
    const std::string functions_mode =
        "; version 0.3\n"
        "; shadername s 0\n"
        "; shadertype 0\n"
        "; requires 44\n"
        "; codesize 9\n"
        "; numstrings 1\n"
        "; sym n string 0 1 0\n"
        "; const float <1> 47\n"
        "; func f, start address 0, returns void @ 44.\n"
        ";\tParam #1: offset 46, type: float\n"
        ";\tParam #2: offset 45, type: float\n"
        "-\n";
    const std::string no_shader =
        "; version 0.3\n"
        "; shadername - 0\n"
        "; shadertype 0\n"
        "; requires 45\n"
        "; codesize 0\n"
        "; numstrings 0\n"
        "; sym y float 44 1 1\n"
        "-\n";
    struct Case {
        const std::string& base;
        const char* from;
        const char* to;
        const char* expected;  // nullptr: accepted
    } cases[] = {
        {functions_mode, "", "", nullptr},
        {no_shader, "", "", nullptr},
        {functions_mode, "; sym n string 0 1 0", "; sym n float 50 1 0", "lists only string variables"},
        {functions_mode, "Param #2", "Param #3", "parameter #3 should be numbered 2"},
        {functions_mode, "returns void", "returns array", "malformed function line 9"},
        {functions_mode, "; requires 44", "; requires 46", "must require 44 slots"},
        {functions_mode, "-\n", "-\n  46  45", "must have no code bytes"},
        {no_shader, "; codesize 0", "; codesize 2", "the code has 0 bytes, ; codesize says 2"},
        {no_shader, "-\n", "-\n  46  45", "a file without a shader must have no code"},
        {no_shader, "; shadername - 0", "; shadername - 3", "must give the start 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        std::string text = c.base;
        if (*c.from)
            text.replace(text.find(c.from), std::strlen(c.from), c.to);
        std::vector<KvoProblem> problems = kvo_check(kvo_read(text));
        if (c.expected)
            expect_problem(problems, c.expected, -1);
        else
            EXPECT_TRUE(problems.empty()) << all_problems(problems);
    }
}

// Storage for the stack cases: the built-ins, a float array fa[4] at 45, a color array ca[4]
// at 49, the constant 1 at 44 and the string "x" with index 0.
std::string stack_file(const std::vector<I>& body)
{
    Fixture f{
        "; version 0.3\n"
        "; shadername s 0\n"
        "; shadertype 0\n"
        "; requires 61\n"
        "; codesize CODESIZE\n"
        "; numstrings 1\n"
        "; sym fa float 45 4 1\n"
        "; sym ca color 49 4 1\n"
        "; const float <1> 44\n"
        "; const string \"x\" 0\n",
        assemble(body)};
    f.code.insert(f.code.begin(), oENDINIT);
    f.code.push_back(oEND);
    replace(f.header, "CODESIZE", std::to_string(f.code.size()));
    return render(f);
}

struct StackCase {
    const char* name;
    std::vector<I> body;   // code between endinit (position 0) and the final end
    const char* expected;  // nullptr: accepted
    int position;
};

template <size_t N>
void check_stack_cases(const StackCase (&cases)[N])
{
    for (const StackCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<KvoProblem> problems = kvo_check(kvo_read(stack_file(c.body)));
        if (c.expected)
            expect_problem(problems, c.expected, c.position);
        else
            EXPECT_TRUE(problems.empty()) << all_problems(problems);
    }
}

// The instructions whose stack effect depends on their operands or on their neighbours.
TEST(KvoStack, VariableEffects)
{
    const StackCase cases[] = {
        {"noise of a point and a float",
         {{oPUSH3, {6}}, {oPUSH, {44}}, {oNOISE, {4}}, {oASSIGN, {24}}},
         nullptr,
         0},
        {"noise of dimension 3 given a float",
         {{oPUSH, {44}}, {oNOISE, {3}}, {oASSIGN, {24}}},
         "noise needs t on top of the stack, found f",
         4},
        {"pnoise3 of dimension 4",
         {{oPUSH3, {6}}, {oPUSH, {44}}, {oPUSH3, {6}}, {oPUSH, {44}}, {oPNOISE3, {4}}, {oASSIGN3, {18}}},
         nullptr,
         0},
        {"pnoise of dimension 2 given three floats",
         {{oPUSH, {44}}, {oPUSH, {44}}, {oPUSH, {44}}, {oPNOISE, {2}}, {oASSIGN, {24}}},
         "stack underflow: pnoise needs f f f f",
         10},
        {"transform to a space named by a string",
         {{oPUSH3, {6}}, {oPUSHS, {0}}, {oTRANSFORM, {0, 4}}, {oASSIGN3, {6}}},
         nullptr,
         0},
        {"transform without its space string",
         {{oPUSH3, {6}}, {oTRANSFORM, {0, 4}}, {oASSIGN3, {6}}},
         "transform needs t s on top of the stack, found t",
         4},
        {"ctransform with both spaces as strings",
         {{oPUSH3, {0}}, {oPUSHS, {0}}, {oPUSHS, {0}}, {oCTRANSFORM, {0, 0}}, {oASSIGN3, {18}}},
         nullptr,
         0},
        {"spline over four listed points",
         {{oPUSH, {44}},
          {oPUSH, {44}},
          {oPUSH, {44}},
          {oPUSH, {44}},
          {oPUSHC, {4}},
          {oPUSH, {24}},
          {oSPLINE, {1}},
          {oASSIGN, {24}}},
         nullptr,
         0},
        {"spline count above the pushed points",
         {{oPUSH, {44}},
          {oPUSH, {44}},
          {oPUSH, {44}},
          {oPUSH, {44}},
          {oPUSHC, {5}},
          {oPUSH, {24}},
          {oSPLINE, {1}},
          {oASSIGN, {24}}},
         "stack underflow: spline needs f f f f f",
         19},
        {"spline3 over a triple array, basis named by a string",
         {{oPUSHARR3, {49}},
          {oPUSHALEN, {49}},
          {oPUSH, {24}},
          {oPUSHS, {0}},
          {oSPLINE3, {0}},
          {oASSIGN3, {18}}},
         nullptr,
         0},
        {"spline without its count",
         {{oPUSHARR, {45}}, {oPUSH, {24}}, {oSPLINE, {1}}, {oASSIGN, {24}}},
         "spline needs the control point count below its value, found f",
         7},
        {"pusharr of a triple array",
         {{oPUSHARR, {49}}, {oPUSHALEN, {49}}, {oPUSH, {24}}, {oSPLINE, {1}}},
         "pusharr operand 49 names the triple array ca",
         1},
        {"count used as a float",
         {{oPUSHC, {4}}, {oPOP, {}}},
         "pop needs f on top of the stack, found c4",
         4},
        {"triple constructor's three floats stored as a triple",
         {{oPUSH, {44}}, {oPUSH, {44}}, {oPUSH, {44}}, {oASSIGN3, {18}}},
         nullptr,
         0},
        {"two floats stored as a triple",
         {{oPUSH, {44}}, {oPUSH, {44}}, {oASSIGN3, {18}}},
         "assign3 needs t on top of the stack, found f",
         7},
        {"printf of a point, a float and a string",
         {{oPUSH3, {6}}, {oPUSH, {24}}, {oPUSHS, {0}}, {oPRINTF, {0, 4}}},
         nullptr,
         0},
        {"printf string argument below its float",
         {{oPUSHS, {0}}, {oPUSH, {24}}, {oPRINTF, {0, 1}}},
         nullptr,
         0},
        {"printf slot count splitting a triple",
         {{oPUSH3, {6}}, {oPRINTF, {0, 2}}},
         "printf slot count 2 splits a triple argument",
         4},
        {"fresnel2 stores two floats and two triples",
         {{oPUSH3, {15}},
          {oPUSH3, {9}},
          {oPUSH, {44}},
          {oFRESNEL2, {}},
          {oASSIGN, {24}},
          {oASSIGN, {25}},
          {oASSIGN3, {6}},
          {oASSIGN3, {6}}},
         nullptr,
         0},
        {"fresnel with one store",
         {{oPUSH3, {15}}, {oPUSH3, {9}}, {oPUSH, {44}}, {oFRESNEL, {}}, {oASSIGN, {24}}},
         "the stack is not empty at end: it holds f",
         14},
        {"indexed float store", {{oPUSH, {44}}, {oPUSH, {24}}, {oARR, {}}, {oASSIGN, {45}}}, nullptr, 0},
        {"triple index prefix before a float store",
         {{oPUSH, {44}}, {oPUSH, {24}}, {oARR3, {}}, {oASSIGN, {45}}},
         "arr3 is not followed by an instruction it can index",
         7},
        // 1 push3 P; 4 illum1 10; 7 jmp 19; 10 push3 Cl; 13 assign3 Ci; 16 jmp 4; 19 end
        {"illuminance: the body runs with the position, the exit drops it",
         {{oPUSH3, {6}}, {oILLUM1, {10}}, {oJMP, {19}}, {oPUSH3, {34}}, {oASSIGN3, {18}}, {oJMP, {4}}},
         nullptr,
         0},
        {"illuminance body that leaves a value",
         {{oPUSH3, {6}}, {oILLUM1, {10}}, {oJMP, {19}}, {oPUSH3, {34}}, {oPUSH, {44}}, {oJMP, {4}}},
         "the stack differs between the paths into this instruction: t against t t f",
         4},
        {"illuminance without its exit jump",
         {{oPUSH3, {6}}, {oILLUM1, {10}}, {oPUSH3, {34}}, {oASSIGN3, {18}}, {oJMP, {4}}},
         "illum1 is not followed by its exit jump",
         4},
        // 1 push s; 4 push 1; 7 ge 16; 10 push3 Cs; 13 jmp 25; 16 push 1 (three times); 25 assign3 Ci
        {"conditional value joining a triple and a triple constructor",
         {{oPUSH, {24}},
          {oPUSH, {44}},
          {oGE, {16}},
          {oPUSH3, {0}},
          {oJMP, {25}},
          {oPUSH, {44}},
          {oPUSH, {44}},
          {oPUSH, {44}},
          {oASSIGN3, {18}}},
         nullptr,
         0},
        {"conditional value joining a float and a triple constructor",
         {{oPUSH, {24}},
          {oPUSH, {44}},
          {oGE, {16}},
          {oPUSH, {24}},
          {oJMP, {25}},
          {oPUSH, {44}},
          {oPUSH, {44}},
          {oPUSH, {44}},
          {oASSIGN3, {18}}},
         "the stack differs between the paths into this instruction: f against f f f",
         25},
        {"nothing but endinit and end", {}, nullptr, 0},
    };
    check_stack_cases(cases);

    // endinit sits at position 0 in the cases above; here a default's value stays behind.
    std::string text = stack_file({});
    Fixture f{text.substr(0, text.find("-\n")), {oPUSH, 0, 44, oENDINIT, oEND}};
    replace(f.header, "; codesize 2", "; codesize 5");
    expect_problem(kvo_check(kvo_read(render(f))), "the stack is not empty at endinit: it holds f", 3);
}

// A break or continue inside a light loop's body that leaves an enclosing loop leaves the light
// loop's position (and axis and angle) on the stack. Where that path meets one without them, they
// become dead slots below everything: accepted, as long as nothing would ever read them.
TEST(KvoStack, JumpsOutOfLightLoops)
{
    // while (s < 1) illuminance (P) BODY: 1 push s; 4 push 1; 7 ge 28; 10 push3 P; 13 illum1 19;
    // 16 jmp 25; 19 BODY; 22 jmp 13; 25 jmp 1; 28 what follows the loop.
    auto while_illuminance = [](std::vector<I> body, std::vector<I> after) {
        std::vector<I> code = {{oPUSH, {24}}, {oPUSH, {44}},   {oGE, {28}},
                               {oPUSH3, {6}}, {oILLUM1, {19}}, {oJMP, {25}}};
        code.insert(code.end(), body.begin(), body.end());
        code.push_back({oJMP, {13}});
        code.push_back({oJMP, {1}});
        code.insert(code.end(), after.begin(), after.end());
        return code;
    };
    const StackCase cases[] = {
        {"break out of the loop", while_illuminance({{oJMP, {28}}}, {}), nullptr, 0},
        {"continue with the loop's next pass", while_illuminance({{oJMP, {25}}}, {}), nullptr, 0},
        {"a pop after the loop reaches the dead slots", while_illuminance({{oJMP, {28}}}, {{oPOP, {}}}),
         "stack underflow: pop needs f, the stack holds nothing above the dead slots of left light loops",
         28},
        // 19 pop3; 20 push3 P; 23 jmp 13; 26 jmp 1; 29 end
        {"the body takes its own loop's position",
         {{oPUSH, {24}},
          {oPUSH, {44}},
          {oGE, {29}},
          {oPUSH3, {6}},
          {oILLUM1, {19}},
          {oJMP, {26}},
          {oPOP3, {}},
          {oPUSH3, {6}},
          {oJMP, {13}},
          {oJMP, {1}}},
         "pop3 needs t on top of the stack, found the frame of a light loop",
         19},
        // 1 push 1 (a value the rest of an expression waits with); 4 while (s < 1); 13 push3 P;
        // 16 illum1 22; 19 jmp 28; 22 jmp 31 (break); 25 jmp 16; 28 jmp 4; 31 assign s
        {"a break would leave the position above a waiting value",
         {{oPUSH, {44}},
          {oPUSH, {24}},
          {oPUSH, {44}},
          {oGE, {31}},
          {oPUSH3, {6}},
          {oILLUM1, {22}},
          {oJMP, {28}},
          {oJMP, {31}},
          {oJMP, {16}},
          {oJMP, {4}},
          {oASSIGN, {24}}},
         "the stack differs between the paths into this instruction: f against f t",
         31},
        // The loop's exit pushes a triple at 28; the break pushes a float and jumps past it to 31.
        {"a break with a value of another kind",
         {{oPUSH, {24}},
          {oPUSH, {44}},
          {oGE, {28}},
          {oPUSH3, {6}},
          {oILLUM1, {19}},
          {oJMP, {25}},
          {oPUSH, {44}},
          {oJMP, {31}},
          {oJMP, {1}},
          {oPUSH3, {0}},
          {oASSIGN3, {18}}},
         "the stack differs between the paths into this instruction: t f against t",
         31},
        // The loop's exit pushes three floats at 28 to 36; the break jumps to their store at 37.
        {"a break whose position would be stored as three floats",
         while_illuminance({{oJMP, {37}}}, {{oPUSH, {44}}, {oPUSH, {44}}, {oPUSH, {44}}, {oASSIGN3, {18}}}),
         "the stack differs between the paths into this instruction: t against f f f", 37},
        // 1 while (s < 1); 10 push3 P; 13 illum1 19; 16 jmp 37; 19 push3 P; 22 illum1 28;
        // 25 jmp 34; 28 jmp 40 (break); 31 jmp 22; 34 jmp 13; 37 jmp 1; 40 end
        {"break out of two nested light loops",
         {{oPUSH, {24}},
          {oPUSH, {44}},
          {oGE, {40}},
          {oPUSH3, {6}},
          {oILLUM1, {19}},
          {oJMP, {37}},
          {oPUSH3, {6}},
          {oILLUM1, {28}},
          {oJMP, {34}},
          {oJMP, {40}},
          {oJMP, {22}},
          {oJMP, {13}},
          {oJMP, {1}}},
         nullptr,
         0},
        // illuminance (P, N, 1) while (s < 1) illuminance (P) continue; 1 push3 P; 4 push3 N;
        // 7 push 1; 10 illum3 16; 13 jmp 46; 16 while (s < 1); 25 push3 P; 28 illum1 34; 31 jmp 40;
        // 34 jmp 40 (continue); 37 jmp 28; 40 jmp 16; 43 jmp 10; 46 end. The inner frame of 3
        // slots is left above the outer one of 7, which the outer loop's exit takes off by slots.
        {"continue out of a light loop inside another of another size",
         {{oPUSH3, {6}},
          {oPUSH3, {9}},
          {oPUSH, {44}},
          {oILLUM3, {16}},
          {oJMP, {46}},
          {oPUSH, {24}},
          {oPUSH, {44}},
          {oGE, {43}},
          {oPUSH3, {6}},
          {oILLUM1, {34}},
          {oJMP, {40}},
          {oJMP, {40}},
          {oJMP, {28}},
          {oJMP, {16}},
          {oJMP, {10}}},
         nullptr,
         0},
    };
    check_stack_cases(cases);
}

// The tables other tools read: a slot inside a built-in triple names that triple, and the
// first user slot names none; the compound assignments read their target before writing it.
TEST(KvoTables, BuiltinSlotsAndOperandUse)
{
    struct SlotCase {
        int slot;
        const char* name;  // null: no built-in there
    };
    const SlotCase slots[] = {{0, "Cs"}, {2, "Cs"},       {20, "Ci"},    {24, "s"},    {30, "time"},
                              {33, "E"}, {43, "iso_val"}, {44, nullptr}, {-1, nullptr}};
    for (const SlotCase& c : slots) {
        const KvoBuiltin* b = kvo_builtin_at(c.slot);
        if (c.name == nullptr)
            EXPECT_EQ(b, nullptr) << c.slot;
        else
            EXPECT_STREQ(b != nullptr ? b->name : "(none)", c.name) << c.slot;
    }
    // The table fills the built-in slots exactly, without a gap.
    int next = 0;
    for (const KvoBuiltin& b : kvo_builtins) {
        EXPECT_EQ(b.offset, next) << b.name;
        next += kvo_slots_of(b.type);
    }
    EXPECT_EQ(next, KVO_BUILTIN_SLOTS);

    struct UseCase {
        int op;
        KvoStorageUse use;
        bool string;
    };
    const UseCase uses[] = {
        {oPUSH, KVO_READS, false},     {oPUSH3, KVO_READS, false},       {oPUSHALEN, KVO_READS, false},
        {oASSIGN3, KVO_WRITES, false}, {oSETYCOMP, KVO_WRITES, false},   {oADDEQ, KVO_UPDATES, false},
        {oDIVEQ3, KVO_UPDATES, false}, {oASSIGNS, KVO_NO_STORAGE, true}, {oPRINTF, KVO_NO_STORAGE, true},
        {oJMP, KVO_NO_STORAGE, false}, {oNOISE, KVO_NO_STORAGE, false},  {0, KVO_NO_STORAGE, false},
    };
    for (const UseCase& c : uses) {
        EXPECT_EQ(kvo_storage_use(c.op), c.use) << c.op;
        EXPECT_EQ(kvo_is_storage_op(c.op), c.use != KVO_NO_STORAGE) << c.op;
        EXPECT_EQ(kvo_is_string_op(c.op), c.string) << c.op;
    }
    EXPECT_STREQ(kvo_type_name(KVO_NORMAL), "normal");
    EXPECT_EQ(kvo_type_name(259), nullptr);
    EXPECT_EQ(kvo_operand({1, 2, 3}, 1), 0x0203);
    EXPECT_EQ(kvo_operand({1, 2, 3}, 2), 0);  // one byte short of an operand
}

}  // namespace

// The reader refuses any other layout, so files laid out by hand must match the writer's exactly.
TEST(KvoTables, CodeTextIsLaidOutAsTheWriterDoes)
{
    std::vector<int> sixteen(16, 7);
    sixteen[0] = 255;
    EXPECT_EQ(kvo_code_text(sixteen), " 255   7   7   7   7   7   7   7   7   7   7   7   7   7   7   7\n");
    std::vector<int> seventeen = sixteen;
    seventeen.push_back(42);
    EXPECT_EQ(kvo_code_text(seventeen), kvo_code_text(sixteen) + "  42");
    EXPECT_EQ(kvo_code_text({}), "");
}

// Overlapping symbols and constants are reported one by one, in the order of the storage they
// claim: the symbols holding a constant by offset, the earlier constants at one offset by line.
// A storage operand names the first region (built-ins, symbols in file order, constants) that
// holds its slot.
TEST(KvoLayout, OverlapsAreReportedInStorageOrder)
{
    Fixture f = base_fixture();
    replace(f.header, "; requires 47", "; requires 50");
    replace(f.header, "; sym a float 46 1 1\n; const float <2> 44\n",
            "; sym a float 46 1 1\n; sym w color 45 1 1\n; const float <2> 44\n; const float <3> 46\n"
            "; const float <4> 49\n; const float <5> 49\n; const float <6> 49\n");
    std::vector<KvoProblem> problems = kvo_check(kvo_read(render(f)));
    std::vector<std::string> layout;
    for (const KvoProblem& p : problems)
        if (p.position == -1)
            layout.push_back(p.text);
    const std::vector<std::string> expected = {
        "symbol w (line 9) overlaps symbol k (line 7)",
        "symbol a (line 8) overlaps symbol w (line 9)",
        "constant on line 11: offset 46 lies inside symbol w (line 9)",
        "constant on line 11: offset 46 lies inside symbol a (line 8)",
        "constant on line 13 shares offset 49 with constant on line 12",
        "constant on line 14 shares offset 49 with constant on line 12",
        "constant on line 14 shares offset 49 with constant on line 13",
    };
    EXPECT_EQ(layout, expected) << all_problems(problems);

    f.code[31] = oPUSH3;
    f.code[33] = 45;
    expect_problem(kvo_check(kvo_read(render(f))), "push3 operand 45 addresses symbol k, not a triple", 31);
}

// The object tools tell a shader source from an object file by the object's version line first,
// then by what only a source holds.
TEST(KvoFormat, ShaderSourcesAreToldFromObjectFiles)
{
    struct SourceCase {
        std::string text;
        bool source;
    };
    const SourceCase cases[] = {
        {"surface s() { Ci = 1; }\n", true},
        {"float f(float x) { return x; }\niso_function g() { return f(1); }", true},
        {"  #  include \"common.h\"\n", true},
        {"/* helpers */\n#define HALF 0.5\n", true},
        {"; version 0.3\n; shadername surface 0\n", false},  // an object file, however broken
        {"; version 0.3\n#include <x.h>\n-\n", false},       // its listing may hold any line
        {"not an object file\n", false},                     // text, but no source either
        {"surfaces and iso_functions\n#defined\n", false},   // no whole word, no directive
        {std::string("surface s() {}\0\x01", 17), false},    // control bytes: no text
        {"", false},
    };
    for (const SourceCase& c : cases)
        EXPECT_EQ(kvo_looks_like_source(c.text), c.source) << c.text;
    EXPECT_EQ(kvo_source_message("a.sl"), "a.sl looks like a shader source; compile it with kelvac first");
}

namespace {

// A line table beside an object in a scratch folder; the fingerprint is FNV-1a 64 of the text.
struct LineTableFixture {
    fs::path dir = fs::temp_directory_path() / ("kvo_lines_test." + std::to_string(getpid()));
    std::string object = "x";  // FNV-1a 64 of "x": 0xaf63f54c86021707
    LineTableFixture()
    {
        fs::create_directories(dir);
    }
    ~LineTableFixture()
    {
        fs::remove_all(dir);
    }
    std::string write(const std::string& table)
    {
        std::ofstream((dir / "t.kvo.lines").string()) << table;
        return (dir / "t.kvo").string();
    }
};

const char TABLE[] =
    R"({"version": 1, "object": "t.kvo", "fingerprint": "af63f54c86021707", "directory": "/src",
"entries": [
{"position":0,"kind":"statement","file":"a.sl","line":3,"column":5},
{"position":5,"kind":"fault","file":"a.sl","line":3,"column":9},
{"position":9,"kind":"none"},
{"position":12,"kind":"statement","file":"h.sl","line":7,"column":2,"inlined_from":[{"file":"a.sl","line":4,"column":10}]}
]})";

}  // namespace

TEST(KvoLines, APositionIsPlacedByItsFaultEntryElseItsStatement)
{
    LineTableFixture f;
    KvoLines lines;
    std::string error;
    ASSERT_TRUE(kvo_load_lines(f.write(TABLE), f.object, &lines, &error)) << error;
    EXPECT_EQ(lines.directory, "/src");
    struct Case {
        int position;
        int line, column;  // 0: not placed
    } cases[] = {{0, 3, 5}, {3, 3, 5}, {5, 3, 9}, {6, 3, 5}, {9, 0, 0}, {11, 0, 0}, {12, 7, 2}, {400, 7, 2}};
    for (const Case& c : cases) {
        const KvoLineEntry* e = kvo_line_at(lines, c.position);
        if (c.line == 0) {
            EXPECT_EQ(e, nullptr) << c.position;
            continue;
        }
        ASSERT_NE(e, nullptr) << c.position;
        EXPECT_EQ(e->place.line, c.line) << c.position;
        EXPECT_EQ(e->place.column, c.column) << c.position;
    }
    ASSERT_EQ(kvo_line_at(lines, 12)->inlined_from.size(), 1u);
    EXPECT_EQ(kvo_line_at(lines, 12)->inlined_from[0].line, 4);
    EXPECT_EQ(kvo_fault_what("position 5 (push): index 4 is outside the array of 4 elements"),
              "index 4 is outside the array of 4 elements");
    // Not readable source: the report is the one line and the calls.
    EXPECT_EQ(kvo_fault_report(lines, 13, "the step limit of 9 instructions is reached"),
              "/src/h.sl:7:2: run-time fault: the step limit of 9 instructions is reached\n"
              "    inlined from /src/a.sl:4\n");
    EXPECT_EQ(kvo_fault_report(lines, 10, "x"), "");
}

TEST(KvoLines, ATableThatCannotBeUsedSaysWhy)
{
    struct Case {
        std::string table;
        std::string object;
        const char* reason;  // after "DIR/t.kvo.lines: "
    } cases[] = {
        {TABLE, "y", "the line table belongs to another compile of the object"},
        {"{\"version\": 1", "x", "not a line table"},
        {std::string(TABLE).replace(std::string(TABLE).find("1,"), 1, "2"), "x",
         "a line table of another version"},
    };
    for (const Case& c : cases) {
        LineTableFixture f;
        KvoLines lines;
        std::string error;
        std::string file = f.write(c.table);
        EXPECT_FALSE(kvo_load_lines(file, c.object, &lines, &error));
        EXPECT_EQ(error, file + ".lines: " + c.reason);
        EXPECT_TRUE(lines.entries.empty());
    }
    LineTableFixture f;
    KvoLines lines;
    std::string error = "left over";
    EXPECT_FALSE(kvo_load_lines((f.dir / "none.kvo").string(), "x", &lines, &error));
    EXPECT_EQ(error, "");
}
