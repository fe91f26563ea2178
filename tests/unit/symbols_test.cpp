// The symbol table, the constant pool, storage lookup and relocation, scopes and visibility,
// loop records and helper-function records. Fixtures reset every module's globals first;
// loop patching writes into the code buffer of codegen/gener.cpp.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "driver.h"
#include "gener.h"
#include "gram.hpp"
#include "shdrglob.h"
#include "shmem.h"
#include "syms.h"

namespace {

// The array has static storage, so the pointer that reset_all() stores in cur_input_file stays
// valid for the whole run. diagnostic() spells the same name with its dot escaped, and the two
// must change together.
char unit_file[] = "unit.sl";

// The whole diagnostic line of a compile error raised at line 7 of unit.sl.
std::string diagnostic(const char* message_regex)
{
    return std::string("^<E>file unit\\.sl: line 7: ") + message_regex + "\n$";
}

// The argument order differs from install(): dim comes before flags here and after them there. The
// offset is passed on as given and no storage is reserved, so a test that needs cur_offset to
// advance passes new_storage() as the offset.
sym* declare(const char* name, int type, int offset, int dim = 1, int flags = sym_shader_local)
{
    return install(strsave(name), type, offset, flags, dim);
}

void reset_all()
{
    sh_release_mem();
    reset_compiler();
    // These two are set after both resets, so nothing the resets do can disturb the position that
    // diagnostic() expects.
    lineno = 7;
    cur_input_file = unit_file;
}

// Built-ins installed, as the driver leaves things before the parse.
class SymbolTable : public testing::Test {
protected:
    void SetUp() override
    {
        // The reset has to come first: installing a built-in aborts unless cur_offset equals the
        // slot it is declared for, so a cursor left over from an earlier test would end the run.
        reset_all();
        sym_initialize();
    }
};

// No built-ins: one open context and storage from offset 0, so offsets can be placed freely.
class EmptyTable : public testing::Test {
protected:
    void SetUp() override
    {
        reset_all();
        set_context(strsave("sh"));
    }
};

TEST(SymbolHash, SumsSignedCharactersInUnsignedAccumulator)
{
    // The bucket is the character sum modulo 101: 749 - 7 * 101 = 42. Byte 0xe9 is 233, or -23 as
    // a signed char; counted as positive it would give (97 + 233) % 101 = 27 instead of 74. The
    // last name is written as two literals because a hex escape takes every hex digit that
    // follows, and the c would become part of it.
    struct {
        const char* name;
        int bucket;
    } const cases[] = {
        {"", 0},          // no characters
        {"Cs", 81},       // 67 + 115 = 182
        {"iso_val", 42},  // 749
        {"a\xe9", 74},    // 97 - 23: the byte counts as negative
        {"\xe9", 45},     // 2^32 - 23 in the unsigned accumulator
        {"ab\xe9"
         "c",
         69},  // 195 % 101 = 94, 94 - 23 = 71, 71 + 99 = 170: after the byte, on as before
    };
    for (const auto& c : cases)
        EXPECT_EQ(hash(c.name), c.bucket) << c.name;
}

TEST_F(SymbolTable, InstallFillsRecordAndPutsItFirstInBucketAndOnStack)
{
    set_context(strsave("sh"));
    enter_block();
    sym* param = declare("k", tFLOAT, 44, 1, sym_shader_param);
    sym* local = declare("ab", tCOLOR, 45);
    sym* same_bucket = declare("ba", tFLOAT, 48);
    sym* text = declare("str", tSTRING, 3);

    // A shader parameter gets block 0 although block 2 is open at this point. A new context starts
    // at block 1 and enter_block() makes it 2, which is what the local receives.
    EXPECT_EQ(param->block_count, 0);
    EXPECT_EQ(local->block_count, 2);
    EXPECT_STREQ(local->context, "sh");
    EXPECT_EQ(local->flags, sym_shader_local);
    EXPECT_EQ(local->repl_offset, -1);
    EXPECT_EQ(local->reloc_offset, -1);

    // The sum ignores the order of the letters: 97 + 98 = 195 either way, bucket 94. The chain
    // checks below mean nothing unless both names share a bucket, hence the assertion.
    ASSERT_EQ(hash("ab"), hash("ba"));
    EXPECT_EQ(symtab[hash("ab")], same_bucket);
    EXPECT_EQ(same_bucket->next, local);

    // A string variable's index is final from the start.
    EXPECT_EQ(text->reloc_offset, 3);
    EXPECT_NE(text->flags & sym_relocated, 0);
    // active_count is the index of the top entry, not the number of entries.
    EXPECT_EQ(active_sym_stack[active_count], text);
}

TEST_F(SymbolTable, BuiltinsFillFirstFortyFourSlotsAlreadyRelocated)
{
    // Parse-time storage and final storage both go on from slot 44, so relocation never hands out
    // a built-in's slot. The last built-in is one float at slot 43.
    EXPECT_EQ(cur_offset, 44);
    EXPECT_EQ(relocation_offset, 44);
    EXPECT_STREQ(get_context_name(), "GLOBAL");

    sym* iso = lookup_prev_decl("iso_val");
    ASSERT_NE(iso, nullptr);
    EXPECT_EQ(iso->type, tFLOAT);
    EXPECT_EQ(iso->offset, 43);
    EXPECT_EQ(iso->flags, sym_builtin | sym_relocated);
    EXPECT_EQ(iso->reloc_offset, 43);
    EXPECT_EQ(iso->block_count, 0);

    for (const char* name : {"Cl", "L"})
        EXPECT_NE(lookup_prev_decl(name)->flags & sym_illum_only, 0) << name;
    EXPECT_EQ(lookup_prev_decl("Ci")->flags & sym_illum_only, 0);
    EXPECT_EQ(lookup_prev_decl("L")->offset, 37);
}

TEST_F(SymbolTable, BuiltinOutOfStepAbortsAlsoWithoutAssert)
{
    // The cursor stands at 44, so a declared slot of 45 is one off. EXPECT_EXIT runs the statement
    // in a child process, and the abort leaves this process and its table alone.
    EXPECT_EXIT(dfltsym("x", tFLOAT, 45), testing::KilledBySignal(SIGABRT),
                "^kelvac: syms: Assertion `cur_offset == offset' failed\\.\n$");
}

TEST_F(EmptyTable, ConstantPoolSharesEqualValuesAndKeepsIndexSpacesApart)
{
    // string s = "x": the variable takes its index before its initial value is read.
    EXPECT_EQ(get_string_offset(), 0);
    EXPECT_EQ(install_sconst(strsave("\"x\"")), 1);
    EXPECT_EQ(install_sconst(strsave("\"X\"")), 2);
    EXPECT_EQ(install_sconst(strsave("\"x\"")), 1);
    // Variables and constants draw from one string counter: index 0 went to the variable, 1 and 2
    // to the two texts that differ in case. The repeated text took no new index.
    EXPECT_EQ(nstrings, 3);

    for (const char* spelling : {"1", "1.0", "1.00"})
        EXPECT_EQ(install_fconst(std::strtod(spelling, nullptr)), 0) << spelling;
    EXPECT_EQ(install_fconst(2.0), 1);
    // Numbers are compared by value, so the three spellings share slot 0 and 2.0 takes slot 1. The
    // strings above did not move this cursor.
    EXPECT_EQ(cur_offset, 2);

    // Offset 1 is both the number 2 and the string "x"; index 0 is a variable, no constant.
    EXPECT_TRUE(is_number_constant(1));
    EXPECT_TRUE(is_string_constant(1));
    EXPECT_FALSE(is_string_constant(0));
    EXPECT_FALSE(is_number_constant(2));
    EXPECT_EQ(getfloat(1), 2.0);
    // An offset without a number constant yields 0.0, which looks the same as a constant zero;
    // is_number_constant() tells them apart.
    EXPECT_EQ(getfloat(2), 0.0);
    EXPECT_STREQ(getstring(1), "\"x\"");
    EXPECT_STREQ(getstring(0), "");

    // The header lists constants newest first.
    ASSERT_NE(cnsts, nullptr);
    EXPECT_EQ(cnsts->v.f, 2.0);
    EXPECT_EQ(cnsts->next->v.f, 1.0);
    EXPECT_STREQ(cnsts->next->next->v.s, "\"X\"");
    EXPECT_EQ(cnsts->next->next->reloc_offset, 2);
}

TEST_F(EmptyTable, GetsymMatchesScalarsAtFirstSlotAndArraysInside)
{
    sym* c = declare("c", tCOLOR, 60);
    declare("str", tSTRING, 61);
    sym* fa = declare("fa", tFLOAT, 70, 4);
    sym* ca = declare("ca", tCOLOR, 80, 2);
    sym* open = declare("open", tCOLOR, 90, -1, sym_func_param);
    declare("gone", tFLOAT, -1, 9);  // an array that received no final storage

    // A color scalar fills 60..62 but answers only to 60. The float array covers 70..73, and the
    // color array 2 * 3 slots, 80..85. An open array has no known length, so only its first slot
    // matches. Taken literally, offset -1 with 9 elements would span -1..7, which is why -1, 0 and
    // 7 are tried.
    struct {
        int offset;
        sym* found;
    } const cases[] = {
        {60, c},    {61, nullptr}, {62, nullptr}, {69, nullptr}, {70, fa},
        {73, fa},   {74, nullptr}, {80, ca},      {85, ca},      {86, nullptr},
        {90, open}, {91, nullptr}, {-1, nullptr}, {0, nullptr},  {7, nullptr},
    };
    for (const auto& k : cases)
        EXPECT_EQ(getsym(k.offset), k.found) << "offset " << k.offset;

    // String variables are numbered in their own index space, so 61 finds one here while
    // getsym(61) finds nothing.
    EXPECT_STREQ(get_string_sym(61)->name, "str");
    EXPECT_EQ(get_string_sym(60), nullptr);
}

TEST_F(SymbolTable, RelocationHandsOutStorageInOrderOfFirstReference)
{
    sym* f = declare("f", tFLOAT, new_storage(1));                      // 44
    sym* arr = declare("arr", tFLOAT, new_storage(5), 5);               // 45..49
    sym* col = declare("col", tCOLOR, new_storage(3));                  // 50..52
    int two = install_fconst(2.0);                                      // 53
    sym* ta = declare("ta", tCOLOR, new_storage(12), 4);                // 54..65
    sym* g = declare("g", tFLOAT, new_storage(1));                      // 66
    sym* p = declare("p", tCOLOR, new_storage(3), -1, sym_func_param);  // 67..69
    sym* unused = declare("unused", tFLOAT, new_storage(10), 10);       // 70..79
    int half = install_fconst(0.5);                                     // 80
    sym* text = declare("text", tSTRING, get_string_offset());
    // The table below uses these offsets as plain numbers, so the test stops here if the layout
    // differs.
    ASSERT_EQ(two, 53);
    ASSERT_EQ(half, 80);

    // The rows depend on their order. A first reference places the whole object at
    // relocation_offset and advances it by the object's size; later references add the distance
    // from the object's start. Offset 47 is 45 + 2, so arr takes 50..54 and the result is 50 + 2 =
    // 52. Offset 57 is 54 + 3, giving 55 + 3 = 58.
    struct {
        int offset;
        int final_offset;
    } const refs[] = {
        {53, 44},            // the first reference takes 44, whatever it is
        {50, 45},            // col: 45..47
        {44, 48},            // f
        {66, 49},            // g
        {47, 52},            // element 2 of arr, which lands at 50
        {45, 50},            // element 0: no new storage
        {53, 44}, {57, 58},  // element 1 of ta, which lands at 55..66
        {67, 67},            // an open array parameter holds one element: 67..69
        {18, 18},            // Ci keeps its slot
    };
    for (const auto& r : refs)
        EXPECT_EQ(relocate_sym(r.offset), r.final_offset) << "offset " << r.offset;
    // The sizes placed are 1 + 3 + 1 + 1 + 5 + 12 + 3 = 26, and 44 + 26 = 70. The unreferenced
    // array and the constant 0.5 take no space.
    EXPECT_EQ(relocation_offset, 70);

    // Until this call symbols are found by their parse-time offsets, even once placed: 44 still
    // meant f after the constant 2.0 had landed there. From here on the final offsets replace
    // them, and what was never referenced gets -1.
    end_sym_relocation();
    EXPECT_EQ(f->offset, 48);
    EXPECT_EQ(arr->offset, 50);
    EXPECT_EQ(col->offset, 45);
    EXPECT_EQ(ta->offset, 55);
    EXPECT_EQ(g->offset, 49);
    EXPECT_EQ(p->offset, 67);
    EXPECT_EQ(unused->offset, -1);
    EXPECT_EQ(unused->flags & sym_relocated, 0);
    EXPECT_EQ(text->offset, 0);
    EXPECT_EQ(lookup_prev_decl("Ci")->offset, 18);
    EXPECT_TRUE(is_number_constant(44));
    EXPECT_FALSE(is_number_constant(-1));  // 0.5 was never referenced

    // Later lookups by final offset must not let the unplaced array claim slots 0..8.
    EXPECT_EQ(getsym(50), arr);
    EXPECT_EQ(getsym(5), nullptr);
}

TEST_F(SymbolTable, OperandOfNoSymbolOrConstantEndsRun)
{
    // This message carries no file and line prefix, so it is matched directly and not through
    // diagnostic(). The two spaces before the number are part of it.
    EXPECT_EXIT(relocate_sym(999), testing::ExitedWithCode(1), "^invalid relocation offset  999 found\n$");
}

TEST_F(SymbolTable, UvUsedSeesShaderNamesBeforeBuiltins)
{
    EXPECT_EQ(uv_used(), 0);
    use_sym(lookup_prev_decl("s"));
    EXPECT_EQ(uv_used(), 1);

    set_context(strsave("sh"));
    sym* param = declare("s", tFLOAT, new_storage(1), 1, sym_shader_param);
    // The name now finds the shader's parameter, which is not yet marked as used; the mark on the
    // built-in of the same name no longer counts.
    EXPECT_EQ(uv_used(), 0);
    use_sym(param);
    EXPECT_EQ(uv_used(), 1);
}

TEST_F(SymbolTable, LookupsStopAtBlockAndContextBoundaries)
{
    set_context(strsave("sh"));
    sym* k = declare("k", tFLOAT, new_storage(1), 1, sym_shader_param);
    enter_block();
    sym* x = declare("x", tFLOAT, new_storage(1));
    sym* inner_k = declare("k", tFLOAT, new_storage(1));

    EXPECT_EQ(lookup("x"), x);
    EXPECT_EQ(lookup("k"), inner_k);
    EXPECT_EQ(lookup_cur_context("k"), inner_k);
    // The built-ins belong to the GLOBAL context, so a search limited to the current context
    // misses them, while lookup_prev_decl() goes on into the enclosing ones.
    EXPECT_EQ(lookup_cur_context("Cs"), nullptr);
    EXPECT_NE(lookup_prev_decl("Cs"), nullptr);

    leave_block();
    EXPECT_EQ(lookup("k"), k);
    EXPECT_EQ(lookup_prev_decl("x"), nullptr);
    EXPECT_EQ(getsym(x->offset), x);  // out of sight, storage kept

    // A helper function sees the shader's names only through an extern re-activation, and
    // only until the block of that declaration ends.
    set_context(strsave("f"));
    EXPECT_EQ(lookup_cur_context("k"), nullptr);
    EXPECT_EQ(lookup_prev_decl("k"), k);
    enter_block();
    // This puts the existing record on the active stack again instead of creating a second one.
    // leave_block() then drops that entry only, so k is still visible in its own context after
    // remove_context() below.
    add_active_symbol(k);
    EXPECT_EQ(lookup("k"), k);
    leave_block();
    EXPECT_EQ(lookup_cur_context("k"), nullptr);
    sym* local = declare("y", tFLOAT, new_storage(1));
    EXPECT_STREQ(local->context, "f");
    // Block numbers start again at 1 in each context.
    EXPECT_EQ(local->block_count, 1);

    remove_context();
    EXPECT_STREQ(get_context_name(), "sh");
    EXPECT_EQ(lookup_prev_decl("y"), nullptr);
    EXPECT_EQ(lookup("k"), k);
}

TEST_F(SymbolTable, IlluminanceIsBlockAndItsEndClearsFlagForOuterOneToo)
{
    set_context(strsave("sh"));
    start_illuminance();
    EXPECT_EQ(get_block(), 2);
    EXPECT_EQ(in_illuminance(), 1);
    sym* x = declare("x", tFLOAT, new_storage(1));
    EXPECT_EQ(x->block_count, 2);

    start_illuminance();
    end_illuminance();
    EXPECT_EQ(in_illuminance(), 0);
    // The inner illuminance opened block 3, and its end returns to block 2, where x was declared.
    // The outer end returns to block 1 and takes x out of sight.
    EXPECT_EQ(lookup("x"), x);
    end_illuminance();
    EXPECT_EQ(get_block(), 1);
    EXPECT_EQ(lookup_cur_context("x"), nullptr);
}

TEST_F(SymbolTable, BreaksAndContinuesArePatchedByTheLoopTheirLevelNames)
{
    // A result of 0 means that the level names no open loop. Level 1 is the innermost loop and 2
    // the one around it, so with two loops open the levels 3, 0 and -1 are refused.
    EXPECT_EQ(reg_break(mkilist(2), 1), 0);  // no loop open

    start_loop();  // outer
    start_loop();  // inner
    EXPECT_EQ(reg_break(mkilist(10), 1), 1);
    EXPECT_EQ(reg_break(mkilist(12), 1), 1);
    EXPECT_EQ(reg_break(mkilist(20), 2), 1);
    EXPECT_EQ(reg_continue(mkilist(30), 2), 1);
    EXPECT_EQ(reg_break(mkilist(40), 3), 0);
    EXPECT_EQ(reg_break(mkilist(42), 0), 0);
    EXPECT_EQ(reg_continue(mkilist(44), -1), 0);

    // set_dot() chooses the code position that the next set_continue() or set_break() writes into
    // the waiting jumps, so it must precede each of them. Both calls act on the innermost loop and
    // come before end_loop(), which closes its record.
    set_dot(100);
    set_continue();
    set_dot(110);
    set_break();
    end_loop();
    // loop_count is the index of the innermost open loop: 0 with one loop left, -1 with none.
    EXPECT_EQ(loop_count, 0);
    for (int pos : {10, 12}) {
        // Targets are stored in two bytes, high byte first, so 110 becomes 0 and 110.
        EXPECT_EQ(code[pos], 0) << pos;
        EXPECT_EQ(code[pos + 1], 110) << pos;
    }
    // The low byte is the telling one: patching with 110 would leave the high byte at 0 anyway.
    EXPECT_EQ(code[21], 0);  // the outer loop's jumps wait for its end

    // The two bytes of each target differ, so swapped byte order would show in the checks below.
    set_dot(0x0200);
    set_continue();
    set_dot(0x1234);
    set_break();
    end_loop();
    EXPECT_EQ(loop_count, -1);
    EXPECT_EQ(code[20], 0x12);
    EXPECT_EQ(code[21], 0x34);
    EXPECT_EQ(code[30], 0x02);
    EXPECT_EQ(code[31], 0x00);
    // The positions of refused jumps were never recorded, so neither loop wrote to them.
    for (int pos : {40, 42, 44})
        EXPECT_EQ(code[pos] | code[pos + 1], 0) << pos;
}

// Each limit is reached (and accepted), then exceeded by one.
struct LimitCase {
    const char* what;
    void (*fill)();
    void (*exceed)();
    // This is a regular expression for diagnostic(), so literal dots and parentheses are escaped,
    // and it includes the message's own newline where there is one.
    const char* message;
};

const LimitCase limit_cases[] = {
    {"contexts, GLOBAL included",
     [] {
         // GLOBAL already counts as one context, so counting from 1 adds 49 and reaches 50.
         for (int i = 1; i < MAX_CONTEXTS; i++)
             set_context(strsave("c"));
     },
     [] { set_context(strsave("c")); }, "Maximum context nesting 50 has been reached\\.\n"},
    {"blocks of one context",
     [] {
         // The context already stands at block 1, so 49 calls reach block 50. The excess comes
         // from start_illuminance(), which opens a block too.
         for (int b = 1; b < MAX_BLOCKS; b++)
             enter_block();
     },
     [] { start_illuminance(); }, "Maximum block nesting 50 has been reached\\.\n"},
    {"active symbols",
     [] {
         // The highest valid index is MAX_ACTIVE_SYMBOLS - 1, where this loop stops. Pushing one
         // existing symbol repeatedly fills the stack without creating records.
         while (active_count + 1 < MAX_ACTIVE_SYMBOLS)
             add_active_symbol(lookup_prev_decl("P"));
     },
     [] { declare("x", tFLOAT, new_storage(1)); }, "Active symbol stack overflow\\.\n"},
    {"loops",
     [] {
         for (int i = 0; i < MAX_LOOPS; i++)
             start_loop();
     },
     [] { start_loop(); }, "Maximum loop nesting 50 has been  reached\\.\n"},
    {"storage slots",
     [] {
         // This reserves 32768 - 1 - 44 = 32723 slots, leaving exactly one for the constant 0.5.
         // The value that exceeds the limit must differ from it, since an equal constant would
         // share its slot.
         new_storage(MAX_STORAGE - 1 - cur_offset);
         install_fconst(0.5);
     },
     [] { install_fconst(0.25); }, "Storage exceeds 32768 float slots"},
    {"string indices",
     [] {
         while (nstrings < MAX_STRINGS)
             get_string_offset();
     },
     [] { install_sconst(strsave("\"x\"")); }, "Too many strings \\(at most 65536\\)"},
};

TEST(SymbolLimits, LimitIsAcceptedAndOneMoreIsReported)
{
    for (const LimitCase& c : limit_cases) {
        reset_all();
        sym_initialize();
        // Each statement runs in its own child process, so the second one fills the tables from
        // the same fresh state as the first. EXPECT_EXIT requires the statement to end the
        // process, hence the explicit exit, and the empty pattern demands that reaching the limit
        // prints nothing.
        EXPECT_EXIT((c.fill(), std::exit(0)), testing::ExitedWithCode(0), "^$") << c.what;
        EXPECT_EXIT((c.fill(), c.exceed()), testing::ExitedWithCode(1), diagnostic(c.message)) << c.what;
    }
}

TEST(SymbolLimits, BrokenScopeAndLoopBookkeepingIsReported)
{
    const struct {
        void (*run)();
        const char* message;
    } cases[] = {
        {[] { end_loop(); }, "Error in loop handling ending\n"},
        {[] {
             // A new context stands at block 1, its lowest, so there is no block to leave.
             set_context(strsave("sh"));
             leave_block();
         },
         "Error in block ending function\\.\n"},
        {[] { remove_context(); }, "Error in active symbol removing: invalid index\\.\n"},  // GLOBAL
        {[] {
             scopes_init();
             remove_context();
         },
         "Error in context removing function\\.\n"},
    };
    for (const auto& c : cases) {
        reset_all();
        sym_initialize();
        EXPECT_EXIT(c.run(), testing::ExitedWithCode(1), diagnostic(c.message)) << c.message;
    }
}

TEST(FunctionRecords, NameFindsNewestDefinitionAndPositionFindsEach)
{
    reset_all();
    func_tree* first = install_function(strsave("sq"), tFLOAT, 44, 0, 0);
    func_tree* second = install_function(strsave("sq"), tCOLOR, 50, 12, 0);

    EXPECT_EQ(get_function("sq"), second);
    EXPECT_EQ(get_function_by_offset(0), first);
    EXPECT_EQ(get_function_by_offset(12), second);
    EXPECT_EQ(get_function("cube"), nullptr);
    // Position 5 lies between the two starts; only an exact start address matches.
    EXPECT_EQ(get_function_by_offset(5), nullptr);
    EXPECT_EQ(second->next, first);
    EXPECT_EQ(second->func_code, nullptr);

    // Parameters run last declared first, like a call's argument list.
    set_context(strsave("sq"));
    sym* x = declare("x", tFLOAT, 45, 1, sym_func_param);
    sym* y = declare("y", tFLOAT, 46, 1, sym_func_param);
    add_param(first, x);
    add_param(first, y);
    ASSERT_NE(first->first_param, nullptr);
    EXPECT_EQ(first->first_param->param, y);
    EXPECT_EQ(first->first_param->array_index, nullptr);
    ASSERT_NE(first->first_param->next_param, nullptr);
    EXPECT_EQ(first->first_param->next_param->param, x);
    EXPECT_EQ(first->first_param->next_param->next_param, nullptr);
    // Parameters belong to the record passed to add_param(), not to the name, so the second
    // function called sq still has none.
    EXPECT_EQ(second->first_param, nullptr);
}

}  // namespace
