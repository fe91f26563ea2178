// Code generation: operand encoding and the code size limit, jump lists, the type rules,
// negation of conditions, the list helpers, array initialisers and the code emitted for trees.
#include <gtest/gtest.h>

#include <vector>

#include "gener.h"
#include "gram.hpp"
#include "opcodes.h"
#include "shdrglob.h"

namespace {

// Fixture for the tests that emit code or build trees. code and dot are globals shared by the
// whole test program, so each test starts with gener_init; without it the bytes of an earlier test
// would stand in front of the expected ones, and jump targets, which count from the start of code,
// would be shifted.
class Codegen : public testing::Test {
protected:
    void SetUp() override
    {
        gener_init();
    }
};

std::vector<int> emitted()
{
    // Takes the bytes from code up to but not including dot, widened to int so that they compare
    // directly with opcode names and plain numbers. An empty buffer gives an empty vector, which
    // is what the null op case expects.
    return std::vector<int>(code, code + dot);
}

// Leaves at fixed storage offsets, small enough that every operand's high byte is 0.
constexpr int A = 50, B = 51, C = 52, D = 53, I = 54, J = 56;  // floats
// Triples lie three slots apart: P covers 60 to 62, Q 63 to 65, K 66 to 68 and R 69 to 71. The
// names stand for offsets, not types, so col(P) and pt(P) are both usable leaves at 60.
constexpr int P = 60, Q = 63, K = 66, R = 69;                  // triples
constexpr int ONE = 80, TWO = 81, THREE = 82, FOUR = 83;       // float constants
// FARR falls inside the slots of R, which does not matter here: the tests compare the emitted
// bytes and do not run them, so an offset is just a number to recognise. A new offset has to stay
// below 256, or the zero high bytes written in the expected code no longer hold.
constexpr int FARR = 70, CARR = 90;                            // float and colour arrays
constexpr int S1 = 5, S2 = 6;                                  // string indices

tree* fl(int off)
{
    // constnode makes a leaf whose op is the type token itself, as the De Morgan test checks
    // through lt->kids[0]->op. Its off is the operand that appears after the push opcode in the
    // expected code.
    return constnode(tFLOAT, off);
}
tree* col(int off)
{
    return constnode(tCOLOR, off);
}
tree* pt(int off)
{
    return constnode(tPOINT, off);
}
tree* vec(int off)
{
    return constnode(tVECTOR, off);
}
tree* str(int index)
{
    return constnode(tSTRING, index);
}

// A node without kids: a space or basis name, pi, a null op.
tree* bare(int op, int ty)
{
    return node2(op, ty, nullptr, nullptr);
}

tree* element(int op, int ty, int base, tree* index)
{
    // The index expression becomes the first kid and the base of the array goes into off, which
    // node2 does not take. The callers pair tINDEX with float elements and tINDEX3 with triple
    // ones.
    tree* t = node2(op, ty, index, nullptr);
    t->off = base;
    return t;
}

// A list in the order the argument rules build it: the last element at the head.
tree* arg_list(std::vector<tree*> elements)
{
    // Each step puts the list so far in the first kid and the new element in the second, so {a, b,
    // c} ends with c at the head and a deepest. No elements give a null list.
    tree* list = nullptr;
    for (tree* e : elements)
        list = node2(',', e->ty, list, e);
    return list;
}

// An array initialiser list: the first element at the head.
tree* init_list(std::vector<tree*> elements)
{
    // Going backwards wraps the last element first, so {a, b, c} ends with a at the head.
    // gen_arr_initializer is expected to store from the head on, so arg_list would give it the
    // elements in reverse.
    tree* list = nullptr;
    for (auto it = elements.rbegin(); it != elements.rend(); ++it)
        list = node2(',', (*it)->ty, list, *it);
    return list;
}

tree* assign(int op, tree* target, tree* value)
{
    // The node takes the type of the target and nothing is converted here. A float stored into a
    // triple therefore has to arrive already wrapped in tCVTF2TRIPLE. op is '=', a compound token
    // such as tPLUSEQ, or 'P' for a parameter copy.
    return node2(op, target->ty, target, value);
}

// ---------------------------------------------------------------------------------------
// Code buffer

TEST_F(Codegen, OperandsKeepLowSixteenBitsHighByteFirst)
{
    struct Case {
        int n, high, low;
    };
    // Worked out by hand: 300 is 1 * 256 + 44, 65536 + 7 loses the 65536 and keeps 7, and -1 has
    // all sixteen low bits set, so both bytes are 255.
    const Case cases[] = {{-1, 255, 255}, {300, 1, 44}, {65536 + 7, 0, 7}, {0xabcd, 0xab, 0xcd}};
    for (const Case& c : cases) {
        // Resets within the loop, so that each row sees just its own two bytes.
        gener_init();
        emitshort(c.n);
        EXPECT_EQ(emitted(), (std::vector<int>{c.high, c.low})) << c.n;
    }
}

TEST_F(Codegen, InstructionLayoutAndStoreShortLeavesDot)
{
    // An instruction is one opcode byte followed by two bytes for each operand. emit3 fills
    // positions 0 to 4, emit2 5 to 7 and emit1 position 8, so the operand of the jump starts at 6,
    // which is where storeshort writes.
    emit3(oTRANSFORM, 4, 300);
    emit2(oJMP, 0);
    emit1(oEND);
    storeshort(6, 0x0102);
    // The opcodes are given as numbers here, not names, so a renumbering of oTRANSFORM, oJMP or
    // oEND shows up in this test. The operand 300 appears as 1, 44 and the stored 0x0102 as 1, 2.
    EXPECT_EQ(emitted(), (std::vector<int>{131, 0, 4, 1, 44, 61, 1, 2, 45}));
    // Nine bytes were emitted. The store went back to position 6 and must not move the place where
    // the next instruction goes.
    EXPECT_EQ(get_dot(), 9);
}

TEST_F(Codegen, OperandReadBackAndBodyEndSkipsNestedBodies)
{
    // 0: FSTART, 1: PUSH 300, 4: FSTART, 5: ADD, 6: RET (inner), 7: RET (outer), 8: END
    emit1(oFSTART);
    emit2(oPUSH, 300);
    emit1(oFSTART);
    emit1(oADD);
    emit1(oRET);
    emit1(oRET);
    emit1(oEND);
    // oPUSH stands at 1, so its operand is read at 2. Positions given to read_operand and
    // store_operand are those of the operand, not of the opcode.
    EXPECT_EQ(read_operand(code, 2), 300);
    store_operand(code, 2, 0x12345);  // the low 16 bits only
    EXPECT_EQ(read_operand(code, 2), 0x2345);
    struct Case {
        int pos, size, end;
    };
    // Each row holds the start of a body, the bound of the code and the position just past the
    // body's own oRET. From 0 the nesting goes to one at 0, two at 4, back to one at 6 and to none
    // at 7, so the end is 8. From 4 the oRET at 6 closes it, giving 7. With a bound of 6 both
    // oRETs are out of reach and the bound itself comes back.
    const Case cases[] = {
        {0, 9, 8},  // the outer body ends after its own oRET, not the inner one
        {4, 9, 7},  // the inner body alone
        {0, 6, 6},  // an unclosed body stops at the bound
    };
    for (const Case& c : cases)
        EXPECT_EQ(body_end(code, c.pos, c.size), c.end) << c.pos << " " << c.size;
}

// Nothing is emitted here, so the fixture is not needed. Code that walks an array has to step by
// element_stride: stepping by slots_of would stay on the same string, since that is 0 for tSTRING.
TEST(TypeSize, SlotsAndArrayStrideOfEveryType)
{
    struct Case {
        int type, slots, stride;
    };
    // A string takes no float slot, but its array elements are one string index apart.
    const Case cases[] = {
        {tFLOAT, 1, 1},  {tCOLOR, 3, 3},  {tPOINT, 3, 3}, {tNORMAL, 3, 3},
        {tVECTOR, 3, 3}, {tSTRING, 0, 1}, {tVOID, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(slots_of(c.type), c.slots) << c.type;
        EXPECT_EQ(element_stride(c.type), c.stride) << c.type;
    }
}

TEST_F(Codegen, CodeBufferHoldsExactlyCodeSizeBytes)
{
    // Fills the buffer to the brim, which must still be accepted. emit1 keeps the low byte of i,
    // so the last one, 16383, is stored as 255.
    for (int i = 0; i < CODE_SIZE; i++)
        emit1(i);
    EXPECT_EQ(dot, CODE_SIZE);
    EXPECT_EQ(code[CODE_SIZE - 1], (CODE_SIZE - 1) & 0xff);
    // One byte more ends the program with status 1. EXPECT_EXIT runs the call in a child process,
    // so the test program itself survives, and it also matches the text written to the error
    // stream.
    EXPECT_EXIT(emit1(0), testing::ExitedWithCode(1), "Code size exceeds 16384 bytes");
}

// ---------------------------------------------------------------------------------------
// Jump lists

std::vector<int> positions(ilist* list)
{
    // Walks the links from the head, so the result shows the order of the list as well as its
    // contents; null gives an empty vector.
    std::vector<int> out;
    for (; list != nullptr; list = list->next_ilist)
        out.push_back(list->i);
    return out;
}

TEST_F(Codegen, MergeAppendsSecondListAndHandlesEmptyLists)
{
    EXPECT_EQ(merge(nullptr, nullptr), nullptr);

    ilist* a = merge(mkilist(1), mkilist(2));
    // merge links the second list behind the first and returns the head of the first, so a itself
    // now holds all four positions. A caller that keeps an old pointer to the first list sees the
    // longer one.
    ilist* joined = merge(a, merge(mkilist(3), mkilist(4)));
    EXPECT_EQ(joined, a);
    EXPECT_EQ(positions(joined), (std::vector<int>{1, 2, 3, 4}));

    // With one side empty the other comes back as the same list, not as a copy, and stays
    // unchanged.
    EXPECT_EQ(merge(a, nullptr), a);
    EXPECT_EQ(positions(a), (std::vector<int>{1, 2, 3, 4}));
    ilist* b = mkilist(9);
    EXPECT_EQ(merge(nullptr, b), b);
}

TEST_F(Codegen, BackpatchWritesEveryOperandOfTheList)
{
    // The position is taken before the jump is emitted, while dot is still where the opcode will
    // go, so the operand starts at dot + 1. Taken after emit2 it would point into the next
    // instruction. Here the entries are 1 and, after three bytes of oJMP and one of oADD, 5.
    ilist* list = mkilist(get_dot() + 1);
    emit2(oJMP, 0);
    emit1(oADD);
    list = merge(list, mkilist(get_dot() + 1));
    emit2(oGE, 0);
    backpatch(list, 0x0107);
    EXPECT_EQ(emitted(), (std::vector<int>{oJMP, 1, 7, oADD, oGE, 1, 7}));

    // An empty list writes nothing, so a condition without open jumps can be patched like any
    // other.
    backpatch(nullptr, 0xffff);
    EXPECT_EQ(emitted(), (std::vector<int>{oJMP, 1, 7, oADD, oGE, 1, 7}));
}

// ---------------------------------------------------------------------------------------
// Type rules

constexpr int NONE = -1;

TEST_F(Codegen, ArithnodeResultTypesAndPromotion)
{
    // promoted: 0 none, 1 the left operand, 2 the right operand
    struct Case {
        int lty, rty, result, promoted;
    };
    // The rows show three rules. A float next to a triple is promoted to that triple's type;
    // point, vector and normal mix and the left one gives the result; a colour goes with a colour
    // or a float alone. A string is refused on either side, even with another string.
    const Case cases[] = {
        {tFLOAT, tFLOAT, tFLOAT, 0},  {tFLOAT, tCOLOR, tCOLOR, 1},   {tCOLOR, tFLOAT, tCOLOR, 2},
        {tFLOAT, tPOINT, tPOINT, 1},  {tNORMAL, tFLOAT, tNORMAL, 2}, {tCOLOR, tCOLOR, tCOLOR, 0},
        {tPOINT, tVECTOR, tPOINT, 0}, {tVECTOR, tPOINT, tVECTOR, 0}, {tNORMAL, tVECTOR, tNORMAL, 0},
        {tCOLOR, tPOINT, NONE, 0},    {tVECTOR, tCOLOR, NONE, 0},    {tSTRING, tFLOAT, NONE, 0},
        {tFLOAT, tSTRING, NONE, 0},   {tSTRING, tSTRING, NONE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lty << " + " << c.rty);
        tree* l = constnode(c.lty, A);
        tree* r = constnode(c.rty, B);
        tree* t = arithnode('+', l, r);
        if (c.result == NONE) {
            EXPECT_EQ(t, nullptr);
            continue;
        }
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->op, '+');
        EXPECT_EQ(t->ty, c.result);
        tree* left = t->kids[0];
        tree* right = t->kids[1];
        if (c.promoted == 1) {
            // The promoted operand sits below a conversion node that already has the result type.
            // An operand that needs no promotion must be the very node passed in, which the
            // pointer comparisons check.
            EXPECT_EQ(left->op, tCVTF2TRIPLE);
            EXPECT_EQ(left->ty, c.result);
            EXPECT_EQ(left->kids[0], l);
        } else {
            EXPECT_EQ(left, l);
        }
        if (c.promoted == 2) {
            EXPECT_EQ(right->op, tCVTF2TRIPLE);
            EXPECT_EQ(right->ty, c.result);
            EXPECT_EQ(right->kids[0], r);
        } else {
            EXPECT_EQ(right, r);
        }
    }
}

TEST_F(Codegen, AssigntypeAcceptsFloatIntoTriplesAndGeometricMixes)
{
    struct Case {
        int lty, rty, result;
    };
    // The first type is the target and the result, when allowed, is that same type. The rule has a
    // direction: a float goes into a colour, but a colour does not go into a float. tVOID is
    // refused as a target even for tVOID.
    const Case cases[] = {
        {tCOLOR, tFLOAT, tCOLOR}, {tCOLOR, tCOLOR, tCOLOR},    {tCOLOR, tPOINT, NONE},
        {tPOINT, tFLOAT, tPOINT}, {tPOINT, tNORMAL, tPOINT},   {tVECTOR, tPOINT, tVECTOR},
        {tNORMAL, tCOLOR, NONE},  {tFLOAT, tFLOAT, tFLOAT},    {tFLOAT, tCOLOR, NONE},
        {tFLOAT, tSTRING, NONE},  {tSTRING, tSTRING, tSTRING}, {tSTRING, tFLOAT, NONE},
        {tVOID, tFLOAT, NONE},    {tVOID, tVOID, NONE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(assigntype(c.lty, c.rty), c.result) << c.lty << " <- " << c.rty;
}

TEST_F(Codegen, RelequivChoosesFormTypeAndPromotion)
{
    struct Case {
        int lty, rty, op, ty, promoted;  // op NONE: no node
    };
    // The node's type is that of the compared operands, not of a truth value, and for two
    // geometric types it is the left one. The triple operator is chosen as soon as one side is a
    // triple; floats and strings keep the plain one.
    const Case cases[] = {
        {tFLOAT, tCOLOR, tEQ3, tCOLOR, 1}, {tPOINT, tFLOAT, tEQ3, tPOINT, 2},
        {tFLOAT, tFLOAT, tEQ, tFLOAT, 0},  {tSTRING, tSTRING, tEQ, tSTRING, 0},
        {tCOLOR, tCOLOR, tEQ3, tCOLOR, 0}, {tNORMAL, tVECTOR, tEQ3, tNORMAL, 0},
        {tCOLOR, tPOINT, NONE, 0, 0},      {tSTRING, tFLOAT, NONE, 0, 0},
        {tCOLOR, tSTRING, NONE, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lty << " == " << c.rty);
        tree* l = constnode(c.lty, A);
        tree* r = constnode(c.rty, B);
        // Both forms of the operator are handed in and relequiv picks one by the operand types, so
        // the same function can serve tNE with tNE3.
        tree* t = relequiv(tEQ, tEQ3, l, r);
        if (c.op == NONE) {
            EXPECT_EQ(t, nullptr);
            continue;
        }
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->op, c.op);
        EXPECT_EQ(t->ty, c.ty);
        // Picks the kid that should have been wrapped, or null when the row expects both operands
        // untouched.
        tree* promoted = c.promoted == 1 ? t->kids[0] : c.promoted == 2 ? t->kids[1] : nullptr;
        if (promoted != nullptr) {
            EXPECT_EQ(promoted->op, tCVTF2TRIPLE);
            EXPECT_EQ(promoted->ty, c.ty);
        } else {
            EXPECT_EQ(t->kids[0], l);
            EXPECT_EQ(t->kids[1], r);
        }
    }
}

TEST_F(Codegen, RelopComparesOnlyFloats)
{
    tree* t = relop(tLE, fl(A), fl(B));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->op, tLE);
    EXPECT_EQ(t->ty, tFLOAT);
    // Order is defined between floats alone. Nothing is promoted here, unlike in relequiv, so a
    // float against a colour is refused too, and so are two operands of the same triple or string
    // type.
    EXPECT_EQ(relop(tLT, pt(P), pt(Q)), nullptr);
    EXPECT_EQ(relop(tGT, fl(A), col(K)), nullptr);
    EXPECT_EQ(relop(tGE, str(S1), str(S2)), nullptr);
}

// ---------------------------------------------------------------------------------------
// Negation

TEST_F(Codegen, NotexpressionFlipsEachComparison)
{
    // Each pair is listed in both directions, so a token that flips to the wrong partner is caught
    // whichever side it starts from. The opposite of < is >=, not >, since equal operands must
    // fall on one side.
    const int pairs[][2] = {{tEQ, tNE}, {tNE, tEQ}, {tEQ3, tNE3}, {tNE3, tEQ3},
                            {tLT, tGE}, {tGE, tLT}, {tGT, tLE},   {tLE, tGT}};
    for (const auto& p : pairs) {
        tree* t = node2(p[0], tFLOAT, fl(A), fl(B));
        notexpression(t);
        EXPECT_EQ(t->op, p[1]) << p[0];
    }
}

TEST_F(Codegen, NotexpressionAppliesDeMorganAndTwiceRestores)
{
    // !(a < b || c == d) is a >= b && c != d
    tree* lt = node2(tLT, tFLOAT, fl(A), fl(B));
    tree* eq = node2(tEQ, tFLOAT, fl(C), fl(D));
    tree* t = node2(tOR, tFLOAT, lt, eq);
    // The tree is changed in place and nothing is returned, so lt and eq, still held here, show
    // the new operators. The operands below the comparisons must stay as they are.
    notexpression(t);
    EXPECT_EQ(t->op, tAND);
    EXPECT_EQ(lt->op, tGE);
    EXPECT_EQ(eq->op, tNE);
    EXPECT_EQ(lt->kids[0]->op, tFLOAT);
    EXPECT_EQ(eq->kids[1]->off, D);

    // Negating again has to bring back all three operators. This holds because each flip is its
    // own inverse.
    notexpression(t);
    EXPECT_EQ(t->op, tOR);
    EXPECT_EQ(lt->op, tLT);
    EXPECT_EQ(eq->op, tEQ);
}

// ---------------------------------------------------------------------------------------
// Lists

TEST_F(Codegen, ListLengthsCountNodesAndFloatSlots)
{
    // Three nodes, but four slots: the float takes one, the colour three and the string none.
    tree* list = arg_list({fl(A), col(K), str(S1)});
    EXPECT_EQ(llen(list), 3);
    EXPECT_EQ(tlen(list), 4);
    EXPECT_EQ(llen(nullptr), 0);
    EXPECT_EQ(tlen(nullptr), 0);
}

TEST_F(Codegen, CheckListArgsGivesTheCommonType)
{
    EXPECT_EQ(check_list_args(arg_list({col(K), col(P), col(Q)})), tCOLOR);
    EXPECT_EQ(check_list_args(arg_list({fl(A)})), tFLOAT);
    // An empty list has no common type and gives -1, so a caller has to tell that apart from a
    // type token.
    EXPECT_EQ(check_list_args(nullptr), -1);
    // A point among colours is refused too: triples of different kinds do not mix here.
    EXPECT_EXIT(check_list_args(arg_list({col(K), pt(P), col(Q)})), testing::ExitedWithCode(1),
                "Arguments must have the same type");
}

// ---------------------------------------------------------------------------------------
// Array initialisers

TEST_F(Codegen, ArrayInitializerStoresElementsAtConsecutiveSlots)
{
    // Elements land at 100, 101 and 102, one slot apart for floats. Each is a push of the constant
    // followed by a plain store, and success is reported as 0.
    EXPECT_EQ(gen_arr_initializer(tFLOAT, 3, 100, init_list({fl(ONE), fl(TWO), fl(THREE)})), 0);
    EXPECT_EQ(emitted(), (std::vector<int>{oPUSH, 0, ONE, oASSIGN, 0, 100, oPUSH, 0, TWO, oASSIGN, 0, 101,
                                           oPUSH, 0, THREE, oASSIGN, 0, 102}));
}

TEST_F(Codegen, ArrayInitializerStepsTriplesAndPromotesFloats)
{
    // Two elements for three: the last slot gets no code.
    gen_arr_initializer(tCOLOR, 3, 100, init_list({col(K), fl(ONE)}));
    // A colour takes three slots, so the second element is stored at 103. The float constant is
    // pushed as one value and widened by oCF2T before the triple store, which would otherwise find
    // one value where it needs three.
    EXPECT_EQ(emitted(),
              (std::vector<int>{oPUSH3, 0, K, oASSIGN3, 0, 100, oPUSH, 0, ONE, oCF2T, oASSIGN3, 0, 103}));
}

TEST_F(Codegen, ArrayInitializerRefusals)
{
    // The size given is 3 and the list has four elements. Fewer elements than the size are fine,
    // as the test above shows; more are refused.
    EXPECT_EXIT(gen_arr_initializer(tFLOAT, 3, 100, init_list({fl(ONE), fl(TWO), fl(THREE), fl(FOUR)})),
                testing::ExitedWithCode(1), "Too many initializers in array initializer list");
    EXPECT_EXIT(gen_arr_initializer(tPOINT, 2, 100, init_list({pt(P), col(K)})), testing::ExitedWithCode(1),
                "Invalid type in initializer list");
}

// ---------------------------------------------------------------------------------------
// Tree emission

struct EmitCase {
    const char* name;
    tree* (*build)();
    std::vector<int> expected;
};

// In expected, each opcode is followed by its operands, high byte first. A value is emitted before
// its store, and an assignment used as a value pushes its target again. For x = a < b ? c : d the
// pushes take 0 to 5, oGE at 6 jumps to 15 when a < b is false, c is pushed at 9, oJMP at 12 skips
// to 18, d is pushed at 15 and the common store stands at 18.
const EmitCase emit_cases[] = {
    // Stores and assignments used as values.
    {"a = b = c stores b, reads it back, stores a",
     [] { return assign('=', fl(A), assign('=', fl(B), fl(C))); },
     {oPUSH, 0, C, oASSIGN, 0, B, oPUSH, 0, B, oASSIGN, 0, A}},
    {"a = (b += c) reads b after the compound store",
     [] { return assign('=', fl(A), assign(tPLUSEQ, fl(B), fl(C))); },
     {oPUSH, 0, C, oADDEQ, 0, B, oPUSH, 0, B, oASSIGN, 0, A}},
    {"an assignment under a promotion pushes its target for the conversion",
     [] { return assign('=', col(K), node2(tCVTF2TRIPLE, tCOLOR, assign('=', fl(A), fl(C)), nullptr)); },
     {oPUSH, 0, C, oASSIGN, 0, A, oPUSH, 0, A, oCF2T, oASSIGN3, 0, K}},
    {"c[i] = p puts the index and the triple prefix between value and store",
     [] { return assign('=', element(tINDEX3, tCOLOR, CARR, fl(I)), col(P)); },
     {oPUSH3, 0, P, oPUSH, 0, I, oARR3, oASSIGN3, 0, CARR}},
    {"a = (f[i] = c) reads the element back through its index",
     [] { return assign('=', fl(A), assign('=', element(tINDEX, tFLOAT, FARR, fl(I)), fl(C))); },
     {oPUSH, 0, C, oPUSH, 0, I, oARR, oASSIGN, 0, FARR, oPUSH, 0, I, oARR, oPUSH, 0, FARR, oASSIGN, 0, A}},
    {"f[i] *= a uses the float prefix and the compound store",
     [] { return assign(tTIMESEQ, element(tINDEX, tFLOAT, FARR, fl(I)), fl(A)); },
     {oPUSH, 0, A, oPUSH, 0, I, oARR, oMULEQ, 0, FARR}},
    {"p -= q and v /= a take the triple forms",
     [] {
         // The promotion is built by hand because assign does not add one. As arg_list is emitted
         // from its last element, the code of v /= a comes first although it is written second,
         // and each assignment leaves its triple pushed.
         tree* by = node2(tCVTF2TRIPLE, tVECTOR, fl(A), nullptr);
         return arg_list({assign(tMINUSEQ, pt(P), pt(Q)), assign(tDIVEQ, vec(R), by)});
     },
     {oPUSH, 0, A, oCF2T, oDIVEQ3, 0, R, oPUSH3, 0, R, oPUSH3, 0, Q, oSUBEQ3, 0, P, oPUSH3, 0, P}},
    {"a string store", [] { return assign('=', str(S1), str(S2)); }, {oPUSHS, 0, S2, oASSIGNS, 0, S1}},
    {"a parameter copy stores like an assignment",
     [] { return assign('P', pt(P), node2(tCVTF2TRIPLE, tPOINT, fl(A), nullptr)); },
     {oPUSH, 0, A, oCF2T, oASSIGN3, 0, P}},

    // Lists and operators.
    {"a list pushes its last element first", [] { return arg_list({fl(A), fl(B), fl(C)}); },
     {oPUSH, 0, C, oPUSH, 0, B, oPUSH, 0, A}},
    {"assignments in a list store last first and each leaves its value",
     [] { return arg_list({assign('=', fl(I), fl(ONE)), assign('=', fl(J), fl(TWO))}); },
     {oPUSH, 0, TWO, oASSIGN, 0, J, oPUSH, 0, J, oPUSH, 0, ONE, oASSIGN, 0, I, oPUSH, 0, I}},
    {"an argument-list node emits only its own argument",
     [] { return node2('F', tFLOAT, arg_list({fl(A)}), fl(B)); }, {oPUSH, 0, B}},
    {"a triple constructor pushes its first component last",
     [] { return node3(tTRIPLEEXPR, tCOLOR, fl(THREE), fl(TWO), fl(ONE)); },
     {oPUSH, 0, THREE, oPUSH, 0, TWO, oPUSH, 0, ONE}},
    {"2 * p promotes the float and multiplies triples", [] { return arithnode('*', fl(TWO), pt(P)); },
     {oPUSH, 0, TWO, oCF2T, oPUSH3, 0, P, oMUL3}},
    {"float operators", [] { return arithnode('-', arithnode('/', fl(A), fl(B)), fl(C)); },
     {oPUSH, 0, A, oPUSH, 0, B, oDIV, oPUSH, 0, C, oSUB}},
    {"p . (q ^ v)", [] { return node2('.', tFLOAT, pt(P), node2('^', tPOINT, pt(Q), vec(R))); },
     {oPUSH3, 0, P, oPUSH3, 0, Q, oPUSH3, 0, R, oCROSSP, oDOTP}},
    {"negating a vector and a float",
     [] {
         // Both negations use tUMINUS, and the type of the node decides between oNEGATE3 and
         // oNEGATE. arithnode then wraps the negated float, so its conversion follows the
         // negation.
         tree* minus_v = node2(tUMINUS, tVECTOR, vec(R), nullptr);
         return arithnode('+', minus_v, node2(tUMINUS, tFLOAT, fl(A), nullptr));
     },
     {oPUSH3, 0, R, oNEGATE3, oPUSH, 0, A, oNEGATE, oCF2T, oADD3}},
    {"pi and an element read",
     [] { return arithnode('*', bare(tPI, tFLOAT), element(tINDEX, tFLOAT, FARR, fl(I))); },
     {oPI, oPUSH, 0, I, oARR, oPUSH, 0, FARR, oMUL}},
    {"a null op emits nothing", [] { return bare(tNULLOP, tFLOAT); }, {}},

    // The conditional value: the false branch follows the jump over it.
    {"x = a < b ? c : d",
     [] { return assign('=', fl(J), node3(tQU, tFLOAT, node2(tLT, tFLOAT, fl(A), fl(B)), fl(C), fl(D))); },
     {oPUSH, 0, A, oPUSH, 0, B, oGE, 0, 15, oPUSH, 0, C, oJMP, 0, 18, oPUSH, 0, D, oASSIGN, 0, J}},

    // Built-ins.
    {"rotate pushes its four arguments in order",
     [] { return node4(tROTATE, tPOINT, pt(P), fl(A), pt(Q), vec(R)); },
     {oPUSH3, 0, P, oPUSH, 0, A, oPUSH3, 0, Q, oPUSH3, 0, R, oROTATE}},
    {"log with one and with two arguments",
     [] { return arithnode('+', node2(tLOG, tFLOAT, fl(A), nullptr), node2(tLOG, tFLOAT, fl(B), fl(C))); },
     {oPUSH, 0, A, oLOG, oPUSH, 0, B, oPUSH, 0, C, oLOG2, oADD}},
    {"min(a, b, c, d) pushes a, b, d, c and folds three times",
     [] { return node3(tMIN, tFLOAT, fl(A), fl(B), arg_list({fl(C), fl(D)})); },
     {oPUSH, 0, A, oPUSH, 0, B, oPUSH, 0, D, oPUSH, 0, C, oMIN, oMIN, oMIN}},
    {"max of two triples folds once", [] { return node3(tMAX3, tPOINT, pt(P), pt(Q), nullptr); },
     {oPUSH3, 0, P, oPUSH3, 0, Q, oMAX3}},
    {"noise of a point and a float has dimension 4",
     [] { return node2(tNOISE, tFLOAT, pt(P), fl(A)); }, {oPUSH3, 0, P, oPUSH, 0, A, oNOISE, 0, 4}},
    {"noise of one float has dimension 1", [] { return node2(tNOISE3, tCOLOR, fl(A), nullptr); },
     {oPUSH, 0, A, oNOISE3, 0, 1}},
    {"cellnoise of two floats has dimension 2", [] { return node2(tCELLNOISE, tFLOAT, fl(A), fl(B)); },
     {oPUSH, 0, A, oPUSH, 0, B, oCELLNOISE, 0, 2}},
    {"cellnoise of a point has dimension 3", [] { return node2(tCELLNOISE3, tCOLOR, pt(P), nullptr); },
     {oPUSH3, 0, P, oCELLNOISE3, 0, 3}},
    {"pnoise of a float and its period has dimension 1", [] { return node2(tPNOISE, tFLOAT, fl(A), fl(B)); },
     {oPUSH, 0, A, oPUSH, 0, B, oPNOISE, 0, 1}},
    {"pnoise of a point, a float and their periods has dimension 4",
     [] { return node4(tPNOISE3, tCOLOR, pt(P), fl(A), pt(Q), fl(B)); },
     {oPUSH3, 0, P, oPUSH, 0, A, oPUSH3, 0, Q, oPUSH, 0, B, oPNOISE3, 0, 4}},
    {"transform to world from current gives 4 and 4",
     [] { return node3(tTRANSFORM, tPOINT, pt(P), bare(tPSWORLD, tPOINT), bare(tPSCURRENT, tPOINT)); },
     {oPUSH3, 0, P, oTRANSFORM, 0, 4, 0, 4}},
    {"a to-space given by a string is pushed and its operand is 0",
     [] { return node3(tTRANSFORM, tPOINT, pt(P), node2(tPSEXPR, tPOINT, str(S1), nullptr),
                       bare(tPSCURRENT, tPOINT)); },
     {oPUSH3, 0, P, oPUSHS, 0, S1, oTRANSFORM, 0, 0, 0, 4}},
    {"two string spaces are pushed to-space first",
     [] { return node3(tVTRANSFORM, tVECTOR, vec(R), node2(tPSEXPR, tPOINT, str(S1), nullptr),
                       node2(tPSEXPR, tPOINT, str(S2), nullptr)); },
     {oPUSH3, 0, R, oPUSHS, 0, S1, oPUSHS, 0, S2, oVTRANSFORM, 0, 0, 0, 0}},
    {"ntransform from NDC to raster",
     [] { return node3(tNTRANSFORM, tNORMAL, constnode(tNORMAL, Q), bare(tPSRASTER, tPOINT),
                       bare(tPSNDC, tPOINT)); },
     {oPUSH3, 0, Q, oNTRANSFORM, 0, 1, 0, 7}},
    {"ctransform to hsv from rgb",
     [] { return node3(tCTRANSFORM, tCOLOR, col(K), bare(tCSHSV, tCOLOR), bare(tCSRGB, tCOLOR)); },
     {oPUSH3, 0, K, oCTRANSFORM, 0, 2, 0, 1}},
    {"ctransform from a colour space given by a string",
     [] { return node3(tCTRANSFORM, tCOLOR, col(K), bare(tCSXY_Y, tCOLOR),
                       node2(tCSEXPR, tCOLOR, str(S2), nullptr)); },
     {oPUSH3, 0, K, oPUSHS, 0, S2, oCTRANSFORM, 0, 5, 0, 0}},
    {"a float spline with the default basis",
     [] { return node3(tSPLINE, tFLOAT, fl(A), arg_list({fl(ONE), fl(TWO), fl(THREE), fl(FOUR)}),
                       bare(tCATMULL_ROM, tFLOAT)); },
     {oPUSH, 0, FOUR, oPUSH, 0, THREE, oPUSH, 0, TWO, oPUSH, 0, ONE, oPUSHC, 0, 4, oPUSH, 0, A,
      oSPLINE, 0, 1}},
    {"a triple spline whose basis is a string",
     [] { return node3(tSPLINE3, tCOLOR, fl(A), arg_list({col(P), col(Q), col(K), col(R)}),
                       node2(tSPLINEEXPR, tFLOAT, str(S1), nullptr)); },
     {oPUSH3, 0, R, oPUSH3, 0, K, oPUSH3, 0, Q, oPUSH3, 0, P, oPUSHC, 0, 4, oPUSH, 0, A, oPUSHS, 0, S1,
      oSPLINE3, 0, 0}},
    {"spline control points from a colour array",
     [] { return node3(tSPLINEARR3, tCOLOR, fl(A), arg_list({col(CARR)}), bare(tLINEAR, tFLOAT)); },
     {oPUSHARR3, 0, CARR, oPUSHALEN, 0, CARR, oPUSH, 0, A, oSPLINE3, 0, 5}},
    {"spline control points from a float array",
     [] { return node3(tSPLINEARR, tFLOAT, fl(A), arg_list({fl(FARR)}), bare(tBEZIER, tFLOAT)); },
     {oPUSHARR, 0, FARR, oPUSHALEN, 0, FARR, oPUSH, 0, A, oSPLINE, 0, 2}},
    {"setcomp into a triple element indexes with the float prefix",
     [] { return node3(tSETCOMP, tCOLOR, element(tINDEX3, tCOLOR, CARR, fl(I)), fl(A), fl(B)); },
     {oPUSH, 0, A, oPUSH, 0, B, oPUSH, 0, I, oARR, oSETCOMP, 0, CARR}},
    {"setycomp of a point", [] { return node2(tSETYCOMP, tPOINT, pt(P), fl(A)); },
     {oPUSH, 0, A, oSETYCOMP, 0, P}},
    {"fresnel with two targets", [] { return node2(tFRESNEL, tFLOAT, fl(A), fl(B)); },
     {oFRESNEL, oASSIGN, 0, A, oASSIGN, 0, B}},
    {"fresnel with four targets, two of them elements",
     [] { return node4(tFRESNEL, tFLOAT, element(tINDEX, tFLOAT, FARR, fl(I)), fl(B),
                       element(tINDEX3, tVECTOR, CARR, fl(J)), vec(R)); },
     {oFRESNEL2, oPUSH, 0, I, oARR, oASSIGN, 0, FARR, oASSIGN, 0, B, oPUSH, 0, J, oARR3, oASSIGN3, 0, CARR,
      oASSIGN3, 0, R}},
};

TEST_F(Codegen, EmitProducesTheCodeOfEachTree)
{
    for (const EmitCase& c : emit_cases) {
        SCOPED_TRACE(c.name);
        // Starts every tree at position 0. The jump targets in the table, such as 15 and 18, are
        // counted from there.
        gener_init();
        emit(c.build());
        EXPECT_EQ(emitted(), c.expected);
    }
}

TEST_F(Codegen, EachComparisonJumpsOnItsOppositeAndListsTheJump)
{
    struct Case {
        int op, kid_type, jump;
    };
    // A comparison jumps when it is false, so the opcode is the opposite one and a true condition
    // simply falls through. tEQ on strings needs its own opcode, chosen by the type of the
    // operands, while triples already come with tEQ3 or tNE3.
    const Case cases[] = {
        {tEQ, tFLOAT, oNE},   {tEQ, tSTRING, oNES}, {tEQ3, tCOLOR, oNE3}, {tNE, tFLOAT, oEQ},
        {tNE, tSTRING, oEQS}, {tNE3, tPOINT, oEQ3}, {tLT, tFLOAT, oGE},   {tGT, tFLOAT, oLE},
        {tLE, tFLOAT, oGT},   {tGE, tFLOAT, oLT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.op << " on " << c.kid_type);
        gener_init();
        tree* t = node2(c.op, c.kid_type, constnode(c.kid_type, A), constnode(c.kid_type, B));
        emit(t);
        int push = c.kid_type == tFLOAT ? oPUSH : c.kid_type == tSTRING ? oPUSHS : oPUSH3;
        // The target is not known yet and is left as 0. Two pushes take 0 to 5 and the jump opcode
        // stands at 6, so the operand to be patched later is at 7, the one entry of the false
        // list.
        EXPECT_EQ(emitted(), (std::vector<int>{push, 0, A, push, 0, B, c.jump, 0, 0}));
        EXPECT_EQ(positions(t->tree_patch.falselist), (std::vector<int>{7}));
    }
}

TEST_F(Codegen, OrSendsLeftFalseToRightSideAndSkipsItWhenTrue)
{
    // a < b || c == d
    tree* t = node2(tOR, tFLOAT, node2(tLT, tFLOAT, fl(A), fl(B)), node2(tEQ, tFLOAT, fl(C), fl(D)));
    emit(t);
    // By position: the pushes of a and b at 0 and 3, the opposite of < at 6 with target 12, a jump
    // at 9 to 21, then c and d at 12 and 15 and the opposite of == at 18. A false left side goes
    // on to the right side at 12; a true one leaves through 21, just past the code.
    EXPECT_EQ(emitted(),
              (std::vector<int>{96, 0, 50, 96, 0, 51, 56, 0, 12, 61, 0, 21, 96, 0, 52, 96, 0, 53, 78, 0, 0}));
    // The left side's false jump has been patched to 12 and is no longer open. The one at 18
    // remains, with its operand at 19.
    EXPECT_EQ(positions(t->tree_patch.falselist), (std::vector<int>{19}));
}

TEST_F(Codegen, AndMergesBothFalseListsLeftFirst)
{
    // (a < b || c < d) && a > d: the right side of the || and the > both jump out when false.
    tree* either = node2(tOR, tFLOAT, node2(tLT, tFLOAT, fl(A), fl(B)), node2(tLT, tFLOAT, fl(C), fl(D)));
    tree* t = node2(tAND, tFLOAT, either, node2(tGT, tFLOAT, fl(A), fl(D)));
    emit(t);
    // The || occupies 0 to 20. Its left comparison goes to 12 when false and to 21 when true,
    // which is the start of the right side of the &&, not the end of the condition. The last
    // comparison stands at 27.
    EXPECT_EQ(emitted(),
              (std::vector<int>{oPUSH, 0, A, oPUSH, 0, B, oGE,   0, 12, oJMP,  0, 21, oPUSH, 0, C,
                                oPUSH, 0, D, oGE,   0, 0, oPUSH, 0, A,  oPUSH, 0, D,  oLE,   0, 0}));
    // Open operands are at 19, from c < d, and at 28, from a > d. Both must go to the same place
    // later, since either failing makes the whole condition false.
    EXPECT_EQ(positions(t->tree_patch.falselist), (std::vector<int>{19, 28}));
}

TEST_F(Codegen, EmissionRefusals)
{
    // A triple constructor whose node has the type float is refused: it would leave three values
    // where one is expected.
    EXPECT_EXIT(emit(node3(tTRIPLEEXPR, tFLOAT, fl(ONE), fl(TWO), fl(THREE))), testing::ExitedWithCode(1),
                "Triple expression used as a single value");
    EXPECT_EXIT(emit(node2(999, tFLOAT, nullptr, nullptr)), testing::ExitedWithCode(1),
                "ERROR: Unknown op: 999\n");
}

}  // namespace

namespace {

// get_op finds a row by its position, so the table must list the opcodes in order; the
// fix-up passes step through the code by these sizes.
TEST(InstructionTable, RowsInOpcodeOrderWithSizesOfTheirOperands)
{
    // Opcodes start at 1, and 0 is invalid, as the next test checks. A row in the wrong place
    // would make get_op give the size of another instruction.
    for (int op = 1; op <= NUM_OPCODES; op++) {
        const ops* row = get_op(op);
        EXPECT_EQ(row->op, op);
        // The division drops a remainder, so the check below fails for an even size: 4 gives one
        // operand and 1 + 2 * 1 is 3. Branch and offset opcodes also need at least one operand, or
        // there would be nothing to fix up.
        int operands = (row->size - 1) / 2;
        EXPECT_EQ(row->size, 1 + 2 * operands) << row->name;
        if (is_branch_op(op) || is_offset_op(op)) {
            EXPECT_GE(operands, 1) << row->name;
        }
    }
    EXPECT_STREQ(get_op(oMIX)->name, "mix");
    EXPECT_STREQ(get_op(oMIX3)->name, "mix3");
    EXPECT_STREQ(get_op(oINVSQRT)->name, "inversesqrt");
    EXPECT_EQ(get_op(oPRINTF)->size, 5);
    EXPECT_EQ(is_offset_op(oPRINTF), 1);
    // The operand of oPUSHC is a plain number, such as the count 4 in the spline cases, not a
    // storage offset.
    EXPECT_EQ(is_offset_op(oPUSHC), 0);
}

TEST(InstructionTable, InvalidOpcodeIsCodeGenerationError)
{
    EXPECT_EXIT(get_op(0), testing::ExitedWithCode(1), "Code generation error: invalid op.\n");
    EXPECT_EXIT(get_op(NUM_OPCODES + 1), testing::ExitedWithCode(1), "Code generation error: invalid op.\n");
}

}  // namespace
