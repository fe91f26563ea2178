// The object file writer on hand-laid code buffers: jump targets moved past left-out helper
// bodies, the written code's length, the code section's lines of 16 bytes, and the listing's
// names for offset operands. Symbols and constants are put straight into the table and pool.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "actions.h"
#include "driver.h"
#include "gener.h"
#include "gram.hpp"
#include "opcodes.h"
#include "s_dump.h"
#include "shdrglob.h"
#include "shmem.h"
#include "syms.h"

namespace {

struct ObjFile : testing::Test {
    void SetUp() override
    {
        reset_compiler();
        output_functions = 0;
        cflag = 1;
        output_filename = strsave("t.kvo");
        output_file = std::tmpfile();
        ASSERT_NE(output_file, nullptr);
    }

    void TearDown() override
    {
        std::fclose(output_file);
        output_file = nullptr;
    }

    // Lays the bytes at the start of the code buffer, as the parse would have left them.
    static void lay(const std::vector<int>& bytes)
    {
        dot = 0;
        for (int b : bytes)
            code[dot++] = static_cast<unsigned char>(b);
    }

    static int operand_at(int pos)
    {
        return (code[pos] << 8) | code[pos + 1];
    }

    static std::string written()
    {
        std::fflush(output_file);
        std::rewind(output_file);
        std::string text;
        for (int c = std::fgetc(output_file); c != EOF; c = std::fgetc(output_file))
            text += static_cast<char>(c);
        return text;
    }

    static void add_sym(const char* name, int type, int offset, int dim)
    {
        auto* s = static_cast<sym*>(sh_malloc(sizeof(sym)));
        *s = sym{strsave(name), type, strsave("s"), offset, 1, sym_relocated, dim, -1, offset, nullptr, {}};
        int bucket = hash(name);
        s->next = symtab[bucket];
        symtab[bucket] = s;
    }

    static void add_number(double value, int offset)
    {
        auto* c = static_cast<cnst*>(sh_malloc(sizeof(cnst)));
        c->type = tFLOAT;
        c->offset = offset;
        c->reloc_offset = offset;
        c->v.f = value;
        c->next = cnsts;
        cnsts = c;
    }

    static void add_string(const char* text, int index)
    {
        auto* c = static_cast<cnst*>(sh_malloc(sizeof(cnst)));
        c->type = tSCONST;
        c->offset = index;
        c->reloc_offset = index;
        c->v.s = strsave(text);
        c->next = cnsts;
        cnsts = c;
    }
};

// A helper function before the shader (0..4), the shader from 5, a body A in the shader's
// body with a body nested in it (9..15), a second body B (19..20). Written code:
// 5 endinit @0, 6 jmp @1, 16 lt @4, 21 jmp @7, 24 gt @10, 27 end @13: 14 bytes.
// clang-format off
const std::vector<int> shader_with_bodies = {
    oFSTART, oJMP, 0, 4, oRET,
    oENDINIT,
    oJMP, 0, 27,
    oFSTART, oJMP, 0, 13, oFSTART, oRET, oRET,
    oLT, 0, 9,
    oFSTART, oRET,
    oJMP, 0, 19,
    oGT, 0, 6,
    oEND,
};
// clang-format on
constexpr int bodies_shaderstart = 5;

TEST_F(ObjFile, JumpFixupSubtractsOnlyBodiesEndingBeforeTheTarget)
{
    lay(shader_with_bodies);
    shaderstart = bodies_shaderstart;
    s_fixcode(code, dot);

    struct {
        int operand;
        int expected;
    } const cases[] = {
        {7, 13},   // to oEND, past both bodies
        {17, 4},   // to the start of A: A itself is not before it
        {22, 7},   // to the start of B: only A
        {25, 1},   // before every body
        {11, 13},  // inside A: not written, so left alone
        {2, 4},    // in the function before the shader: left alone
    };
    for (const auto& c : cases)
        EXPECT_EQ(operand_at(c.operand), c.expected) << "operand at " << c.operand;
}

TEST_F(ObjFile, CodeSizeLeavesOutEveryBody)
{
    struct {
        std::vector<int> bytes;
        int start;
        int expected;
    } const cases[] = {
        {shader_with_bodies, bodies_shaderstart, 14},
        // A function defined after the shader.
        {{oENDINIT, oEND, oFSTART, oPUSH, 0, 44, oRET}, 0, 2},
        // Functions only: nothing is written.
        {{oFSTART, oFSTART, oRET, oPUSH, 0, 44, oRET, oFSTART, oRET}, 0, 0},
    };
    for (const auto& c : cases) {
        lay(c.bytes);
        shaderstart = c.start;
        EXPECT_EQ(calc_codesize(code, dot), c.expected) << "shader at " << c.start;
    }
}

// Ten pushes of offset 44, three bytes each, put the line breaks inside instructions.
std::vector<int> ten_pushes()
{
    std::vector<int> bytes;
    for (int i = 0; i < 10; i++)
        bytes.insert(bytes.end(), {oPUSH, 0, 44});
    return bytes;
}

TEST_F(ObjFile, CodeSectionOf32BytesEndsWithANewline)
{
    std::vector<int> bytes = ten_pushes();
    bytes.insert(bytes.end(), {oENDINIT, oEND});
    lay(bytes);
    s_dumpcode(code, dot);
    EXPECT_EQ(written(),
              "-\n"
              "  96   0  44  96   0  44  96   0  44  96   0  44  96   0  44  96\n"
              "   0  44  96   0  44  96   0  44  96   0  44  96   0  44  46  45\n");
}

TEST_F(ObjFile, CodeSectionOf33BytesEndsAfterOneByte)
{
    // The body in the middle is not written and does not count towards a line.
    std::vector<int> bytes = ten_pushes();
    bytes.insert(bytes.begin() + 6, {oFSTART, oPUSH, 0, 45, oRET});
    bytes.insert(bytes.end(), {oPUSH, 1, 44});
    lay(bytes);
    s_dumpcode(code, dot);
    EXPECT_EQ(written(),
              "-\n"
              "  96   0  44  96   0  44  96   0  44  96   0  44  96   0  44  96\n"
              "   0  44  96   0  44  96   0  44  96   0  44  96   0  44  96   1\n"
              "  44");
}

TEST_F(ObjFile, CodeBytesAreRightAlignedInFourColumns)
{
    // Every width of a byte, and only the low 8 bits of a larger value.
    for (int byte : {0, 9, 10, 99, 100, 255, 0x1ff})
        s_dumpop(byte);
    EXPECT_EQ(written(), "   0   9  10  99 100 255 255");
}

// A header line longer than the writer's buffer still arrives whole and in its place.
TEST_F(ObjFile, HeaderLineLongerThanTheBufferIsWrittenWhole)
{
    std::string name(40000, 'x');
    add_sym(name.c_str(), tFLOAT, 44, 1);
    relocation_offset = 45;
    dumpsyms();
    std::string text = written();
    std::string line = "; sym " + name + " float 44 1 1\n";  // dimension 1, block 1
    ASSERT_NE(text.find(line), std::string::npos);
    EXPECT_EQ(text.find(line) + line.size(), text.size());
}

// The header's numbers must read exactly as printf's %g writes them: short decimals, values
// near the ends of the fixed-point range, ones just past six digits, and ones no decimal holds.
TEST(NumberText, SameAsPrintfGeneralConversion)
{
    std::vector<double> values = {
        0.0,        -0.0,   1,      2.5,      -2.5, 0.1,        0.30000000000000004, 1e-4,       9.9999e-5,
        0.00012345, 123456, 999999, 999999.5, 1e6,  1234567,    0.1234565,           3.14159265, 1.0 / 3,
        2.0 / 3,    1e-300, 1e300,  5e-324,   46.5, 1e15 + 0.5, 4503599627370497.0};
    for (int k = 0; k <= 2000; k++)
        for (double scale : {1.0, 0.1, 0.01, 0.001, 1e-4, 1e-5, 1e-6, 10.0, 1000.0})
            values.push_back(k * scale);
    unsigned seed = 12345;  // a fixed linear congruential sequence of bit patterns
    for (int i = 0; i < 20000; i++) {
        seed = seed * 1103515245u + 12345u;
        double x = (seed >> 8) / 1024.0;  // up to four binary places: many exact short decimals
        values.push_back(i % 2 == 0 ? x : -x / 7);
    }
    values.push_back(std::numeric_limits<double>::infinity());
    values.push_back(-std::numeric_limits<double>::infinity());
    values.push_back(std::numeric_limits<double>::quiet_NaN());
    for (double x : values) {
        char expected[64], actual[64];
        std::snprintf(expected, sizeof expected, "%g", x);
        s_format_g(x, actual);
        ASSERT_STREQ(actual, expected) << std::hexfloat << x;
    }
}

TEST_F(ObjFile, ListingNamesElementsAndConstantsInTheirOwnIndexSpaces)
{
    add_sym("fa", tFLOAT, 50, 4);  // 50..53
    add_sym("ca", tCOLOR, 60, 3);  // 60..68
    add_sym("c", tCOLOR, 70, 1);   // 70..72
    add_sym("sv", tSTRING, 0, 1);
    add_number(1.5, 80);
    add_string("\"hi\\n\"", 1);
    end_sym_relocation();  // the listing runs on relocated storage: offsets are final
    // clang-format off
    lay({
        oPUSH, 0, 53,            //  0
        oFSTART, oPUSH, 0, 50, oRET,
        oPUSH3, 0, 66,           //  8, listed at 3
        oASSIGN3, 0, 70,         // 11
        oPUSH, 0, 80,            // 14
        oPUSHS, 0, 0,            // 17
        oPRINTF, 0, 1, 0, 2,     // 20
        oPUSH, 0, 71,            // 25: inside c, but a scalar triple has only its first slot
        oPUSHS, 0, 80,           // 28: a string index, and no string has it
        oPUSH, 0, 1,             // 31: a storage offset, and no number has it
        oNOISE, 0, 3,            // 34
        oEND,                    // 37
    });
    // clang-format on
    testing::internal::CaptureStderr();
    s_dumpobj(code, dot);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "invalid offset @25\ninvalid offset @28\ninvalid offset @31\n");
    EXPECT_EQ(written(),
              "# 0000:\tpush                \t 53\tfa[3]\n"
              "# 0003:\tpush3               \t 66\tca[2]\n"
              "# 0006:\tassign3             \t 70\tc\n"
              "# 0009:\tpush                \t 80\t<1.500000>\n"
              "# 0012:\tpushs               \t 0\tsv\n"
              "# 0015:\tprintf              \t 1 2\t\"hi\\n\"\n"
              "# 0020:\tpush                \t 71\n"
              "# 0023:\tpushs               \t 80\n"
              "# 0026:\tpush                \t 1\n"
              "# 0029:\tnoise               \t 3\n"
              "# 0032:\tend                 \n");
}

}  // namespace
