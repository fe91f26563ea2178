// The fast form of the machine: the decoded code translated once more at load, into instructions
// that fuse the common sequences (push-push-operation, push-compare-branch, operation-assign,
// push-assign ...), dispatched by threaded code where the compiler has computed goto and by a
// switch otherwise. Each instruction pays its steps as it is dispatched; the steps left and the
// stack's room are tested only at checks (a phase's start, the targets of backward jumps, where
// the interpreter hands a run back), for the longest forward path to the next check. Underflow
// needs no test at all, since the verifier proves the stack height at every position (dead slots
// left by a light loop only raise it).
//
// Whatever could end differently is left to the straightforward interpreter (run.cpp), which
// therefore decides every fault: a path that the remaining steps or the stack's room cannot
// cover runs there instruction by instruction, an index outside its array hands the instruction
// over before it changes anything, and the rare instructions (noise, spaces, splines, printf,
// string comparisons ...) run there one at a time; a light loop's pass is the interpreter's own
// function. So every result, fault, printf output and step count is the interpreter's own.
#include <algorithm>
#include <cmath>
#include <functional>

#include "arith.h"
#include "kvo.h"
#include "machine.h"
#include "program.h"
#include "vec3.h"

namespace {

// The fast operations. F_ marks one decoded instruction; the fused ones name their parts: P a
// push of a storage float (operand a, or b for the second), P3 of a storage triple, A an assign
// to storage (operand c), B a compare-and-branch (target c).
// clang-format off
#define KVM_BINOPS(X) X(ADD) X(SUB) X(MUL) X(DIV) X(MIN) X(MAX)
#define KVM_CMPS(X)   X(EQ) X(NE) X(LT) X(LE) X(GT) X(GE)
#define KVM_EQOPS(X)  X(ADDEQ) X(SUBEQ) X(MULEQ) X(DIVEQ)

#define KVM_FAST_OPS(X)                                                                          \
    X(F_DELEGATE) X(F_LIGHT) X(F_CHECK) X(F_GOTO) X(F_LOOP) X(F_END)                                        \
    X(F_PUSH) X(F_PUSH3) X(F_PUSHC) X(F_PI) X(F_POP) X(F_POP3) X(F_ASSIGN) X(F_ASSIGN3)          \
    X(F_CF2T) X(F_NEGATE) X(F_NEGATE3) X(F_DOTP) X(F_LENGTH) X(F_NORMALIZE)                      \
    X(F_XCOMP) X(F_YCOMP) X(F_ZCOMP) X(F_POW) X(F_SQRT) X(F_ABS) X(F_FLOOR) X(F_CLAMP) X(F_MIX)  \
    X(F_PUSH_I) X(F_ASSIGN_I) X(F_PUSH3_I) X(F_ASSIGN3_I) X(F_COPY) X(F_COPY3) X(F_P_CF2T)       \
    X(F_P3_DOTP) X(F_P3P3_DOTP) X(F_P3_NORMALIZE) X(F_NORMALIZE_A3) X(F_P_SCALE3) X(F_P_POW)     \
    X(F_P3_DOTP_A) X(F_P3P3_DOTP_A) X(F_P3_NORMALIZE_A3) X(F_SCALE3) X(F_SCALE3_ADDEQ3)            \
    X(F_P_SCALE3_ADDEQ3) X(F_P3P_SCALE3_ADDEQ3) X(F_P_ADDEQ_LOOP) X(F_MAD_A) X(F_COPY_GOTO)       \
    KVM_BINOPS(KVM_BIN_NAMES) KVM_CMPS(KVM_CMP_NAMES) KVM_EQOPS(KVM_EQ_NAMES)                    \
    KVM_BINOPS(KVM_BIN3_NAMES)
#define KVM_BIN_NAMES(N)  X(F_##N) X(F_P_##N) X(F_PP_##N) X(F_##N##_A) X(F_P_##N##_A) X(F_PP_##N##_A)
#define KVM_CMP_NAMES(N)  X(F_##N) X(F_P_##N) X(F_PP_##N)
#define KVM_EQ_NAMES(N)   X(F_##N) X(F_##N##3) X(F_P_##N)
#define KVM_BIN3_NAMES(N) X(F_##N##3) X(F_P3_##N##3) X(F_P3P3_##N##3) X(F_##N##3_A3)
// clang-format on

enum FastOp {
#define X(name) name,
    KVM_FAST_OPS(X)
#undef X
        F_COUNT
};

// The operations themselves, by name; a compound assignment is its operation.
#define KVM_OP(type, name, expr)            \
    inline type op_##name(float a, float b) \
    {                                       \
        return expr;                        \
    }
KVM_OP(float, ADD, a + b)
KVM_OP(float, SUB, a - b)
KVM_OP(float, MUL, a* b)
KVM_OP(float, DIV, kvm_div(a, b))
KVM_OP(float, MIN, kvm_min(a, b))
KVM_OP(float, MAX, kvm_max(a, b))
KVM_OP(bool, EQ, a == b)
KVM_OP(bool, NE, a != b)
KVM_OP(bool, LT, a < b)
KVM_OP(bool, LE, a <= b)
KVM_OP(bool, GT, a > b)
KVM_OP(bool, GE, a >= b)
#undef KVM_OP
#define op_ADDEQ op_ADD
#define op_SUBEQ op_SUB
#define op_MULEQ op_MUL
#define op_DIVEQ op_DIV

// What the translator needs of a decoded instruction it can run itself.
struct Shape {
    int fast;    // its F_ operation, -1 when it is handed to the interpreter
    int pops;    // stack slots it takes
    int pushes;  // and leaves
};

Shape shape_of(int op)
{
    switch (op) {
    case oPUSH: return {F_PUSH, 0, 1};
    case oPUSH3: return {F_PUSH3, 0, 3};
    case oPUSHC: return {F_PUSHC, 0, 1};
    case oPI: return {F_PI, 0, 1};
    case oPOP: return {F_POP, 1, 0};
    case oPOP3: return {F_POP3, 3, 0};
    case oASSIGN: return {F_ASSIGN, 1, 0};
    case oASSIGN3: return {F_ASSIGN3, 3, 0};
    case oCF2T: return {F_CF2T, 1, 3};
    case oNEGATE: return {F_NEGATE, 1, 1};
    case oNEGATE3: return {F_NEGATE3, 3, 3};
    case oDOTP: return {F_DOTP, 6, 1};
    case oLENGTH: return {F_LENGTH, 3, 1};
    case oNORMALIZE: return {F_NORMALIZE, 3, 3};
    case oXCOMP: return {F_XCOMP, 3, 1};
    case oYCOMP: return {F_YCOMP, 3, 1};
    case oZCOMP: return {F_ZCOMP, 3, 1};
    case oPOW: return {F_POW, 2, 1};
    case oSQRT: return {F_SQRT, 1, 1};
    case oABS: return {F_ABS, 1, 1};
    case oFLOOR: return {F_FLOOR, 1, 1};
    case oCLAMP: return {F_CLAMP, 3, 1};
    case oMIX: return {F_MIX, 3, 1};
    case oJMP: return {F_GOTO, 0, 0};
    case oEND:
    case oENDINIT: return {F_END, 0, 0};
    case X_PUSH_I: return {F_PUSH_I, 1, 1};
    case X_ASSIGN_I: return {F_ASSIGN_I, 2, 0};
    case X_PUSH3_I: return {F_PUSH3_I, 1, 3};
    case X_ASSIGN3_I: return {F_ASSIGN3_I, 4, 0};
#define X(N) \
    case o##N: return {F_##N, 2, 1};
        KVM_BINOPS(X)
#undef X
#define X(N) \
    case o##N: return {F_##N, 2, 0};
        KVM_CMPS(X)
#undef X
#define X(N)                         \
    case o##N: return {F_##N, 1, 0}; \
    case o##N##3: return {F_##N##3, 3, 0};
        KVM_EQOPS(X)
#undef X
#define X(N) \
    case o##N##3: return {F_##N##3, 6, 3};
        KVM_BINOPS(X)
#undef X
    default: return {-1, 0, 0};
    }
}

bool is_binop(int op)
{
    return op == oADD || op == oSUB || op == oMUL || op == oDIV || op == oMIN || op == oMAX;
}

bool is_binop3(int op)
{
    return op == oADD3 || op == oSUB3 || op == oMUL3 || op == oDIV3 || op == oMIN3 || op == oMAX3;
}

bool is_compare(int op)
{
    return op == oEQ || op == oNE || op == oLT || op == oLE || op == oGT || op == oGE;
}

// The F_ operation of a binary operation's fused form `form`: 0 the plain one, then P_, PP_, _A,
// P_..._A, PP_..._A, in the order KVM_BIN_NAMES lists them.
int binop_form(int op, int form)
{
    int k = op == oADD ? 0 : op == oSUB ? 1 : op == oMUL ? 2 : op == oDIV ? 3 : op == oMIN ? 4 : 5;
    return F_ADD + 6 * k + form;
}

int compare_form(int op, int form)
{
    int k = op == oEQ ? 0 : op == oNE ? 1 : op == oLT ? 2 : op == oLE ? 3 : op == oGT ? 4 : 5;
    return F_EQ + 3 * k + form;
}

int eq_form(int op)  // the P_ form of a compound assignment of a float
{
    int k = op == oADDEQ ? 0 : op == oSUBEQ ? 1 : op == oMULEQ ? 2 : 3;
    return F_ADDEQ + 3 * k + 2;
}

bool is_eqop(int op)
{
    return op == oADDEQ || op == oSUBEQ || op == oMULEQ || op == oDIVEQ;
}

int binop3_form(int op, int form)  // 0 plain, 1 P3_, 2 P3P3_, 3 _A3
{
    int k = op == oADD3 ? 0 : op == oSUB3 ? 1 : op == oMUL3 ? 2 : op == oDIV3 ? 3 : op == oMIN3 ? 4 : 5;
    return F_ADD3 + 4 * k + form;
}

// Whether the straight line ends after the decoded instruction `in`: a jump, an end, or an
// instruction the interpreter runs, which may go anywhere.
bool ends_line(const KvmInsn& in)
{
    Shape sh = shape_of(in.op);
    return sh.fast < 0 || sh.fast == F_GOTO || sh.fast == F_END || is_compare(in.op);
}

bool is_indexed(int op)
{
    return op >= X_PUSH_I && op <= X_SETZCOMP_I;
}

// The fused form of the decoded instructions from i, as far as `op_at(k)` (the operation k
// places on, -1 past a jump target) allows; sets *parts to the instructions it covers and
// *target to the decoded target of a jump, else -1.
KvmFastInsn fuse(const std::vector<KvmInsn>& code, int i, const std::function<int(int)>& op_at, int* parts,
                 int* target)
{
    const KvmInsn& in = code[i];
    int o1 = op_at(1), o2 = op_at(2), o3 = op_at(3);
    KvmFastInsn f{0, 0, i, in.a, in.b, 0, 0};
    *parts = 1;
    *target = -1;
    auto form = [&](int op, int count, int b_from = -1, int c_from = -1) {
        f.op = static_cast<uint16_t>(op);
        *parts = count;
        if (b_from >= 0)
            f.b = code[i + b_from].a;
        if (c_from >= 0)
            f.c = code[i + c_from].a;
    };
    int o4 = op_at(4), o5 = op_at(5);
    if (in.op == oPUSH && o1 == oPUSH && o2 == oMUL && o3 == oPUSH && o4 == oADD && o5 == oASSIGN) {
        form(F_MAD_A, 6, 1, 3);  // a * b + c, stored to d
        f.d = code[i + 5].a;
    } else if (in.op == oPUSH && o1 == oASSIGN && o2 == oJMP) {
        form(F_COPY_GOTO, 3, 1);  // b the slot copied to, c the target
        *target = code[i + 2].a;
    } else if (in.op == oPUSH3 && o1 == oPUSH && o2 == oCF2T && o3 == oMUL3 && o4 == oADDEQ3) {
        form(F_P3P_SCALE3_ADDEQ3, 5, 1, 4);
    } else if (in.op == oPUSH && o1 == oCF2T && o2 == oMUL3 && o3 == oADDEQ3) {
        form(F_P_SCALE3_ADDEQ3, 4, -1, 3);
    } else if (in.op == oCF2T && o1 == oMUL3 && o2 == oADDEQ3) {
        form(F_SCALE3_ADDEQ3, 3, -1, 2);
    } else if (in.op == oCF2T && o1 == oMUL3) {
        form(F_SCALE3, 2);
    } else if (in.op == oPUSH3 && o1 == oPUSH3 && o2 == oDOTP && o3 == oASSIGN) {
        form(F_P3P3_DOTP_A, 4, 1, 3);
    } else if (in.op == oPUSH3 && o1 == oDOTP && o2 == oASSIGN) {
        form(F_P3_DOTP_A, 3, -1, 2);
    } else if (in.op == oPUSH3 && o1 == oNORMALIZE && o2 == oASSIGN3) {
        form(F_P3_NORMALIZE_A3, 3, -1, 2);
    } else if (in.op == oPUSH && o1 == oADDEQ && o2 == oJMP) {
        form(F_P_ADDEQ_LOOP, 3, 1);  // b the slot added to, c the target
        *target = code[i + 2].a;
    } else if (in.op == oPUSH && o1 == oPUSH && is_binop(o2) && o3 == oASSIGN) {
        form(binop_form(o2, 5), 4, 1, 3);
    } else if (in.op == oPUSH && o1 == oPUSH && is_binop(o2)) {
        form(binop_form(o2, 2), 3, 1);
    } else if (in.op == oPUSH && o1 == oPUSH && is_compare(o2)) {
        form(compare_form(o2, 2), 3, 1);
        *target = code[i + 2].a;
    } else if (in.op == oPUSH && is_binop(o1) && o2 == oASSIGN) {
        form(binop_form(o1, 4), 3, -1, 2);
    } else if (in.op == oPUSH && is_binop(o1)) {
        form(binop_form(o1, 1), 2);
    } else if (in.op == oPUSH && is_compare(o1)) {
        form(compare_form(o1, 1), 2);
        *target = code[i + 1].a;
    } else if (in.op == oPUSH && o1 == oASSIGN) {
        form(F_COPY, 2, -1, 1);
    } else if (in.op == oPUSH && is_eqop(o1)) {
        form(eq_form(o1), 2, -1, 1);
    } else if (in.op == oPUSH && o1 == oCF2T && o2 == oMUL3) {
        form(F_P_SCALE3, 3);
    } else if (in.op == oPUSH && o1 == oCF2T) {
        form(F_P_CF2T, 2);
    } else if (in.op == oPUSH && o1 == oPOW) {
        form(F_P_POW, 2);
    } else if (is_binop(in.op) && o1 == oASSIGN) {
        form(binop_form(in.op, 3), 2, -1, 1);
    } else if (in.op == oPUSH3 && o1 == oASSIGN3) {
        form(F_COPY3, 2, -1, 1);
    } else if (in.op == oPUSH3 && o1 == oPUSH3 && o2 == oDOTP) {
        form(F_P3P3_DOTP, 3, 1);
    } else if (in.op == oPUSH3 && o1 == oPUSH3 && is_binop3(o2)) {
        form(binop3_form(o2, 2), 3, 1);
    } else if (in.op == oPUSH3 && o1 == oDOTP) {
        form(F_P3_DOTP, 2);
    } else if (in.op == oPUSH3 && is_binop3(o1)) {
        form(binop3_form(o1, 1), 2);
    } else if (in.op == oPUSH3 && o1 == oNORMALIZE) {
        form(F_P3_NORMALIZE, 2);
    } else if (in.op == oNORMALIZE && o1 == oASSIGN3) {
        form(F_NORMALIZE_A3, 2, -1, 1);
    } else if (is_binop3(in.op) && o1 == oASSIGN3) {
        form(binop3_form(in.op, 3), 2, -1, 1);
    } else {
        Shape sh = shape_of(in.op);
        bool light = in.op == oILLUM1 || in.op == oILLUM3 || in.op == X_ILLUM_NEXT;
        f.op = static_cast<uint16_t>(sh.fast >= 0 ? sh.fast : light ? F_LIGHT : F_DELEGATE);
        if (sh.fast == F_GOTO || is_compare(in.op))
            *target = in.a;
    }
    f.charge = static_cast<uint16_t>(*parts);
    return f;
}

}  // namespace

std::shared_ptr<const KvmFastCode> kvm_translate_fast(const KvmProgram& program)
{
    const std::vector<KvmInsn>& code = program.code;
    int n = static_cast<int>(code.size());  // the sentinel included
    // Leaders: jump targets and whatever follows the end of a straight line; no fused instruction
    // reaches over one. Checks: where a phase starts, the targets of backward jumps, and wherever
    // the interpreter may hand a run back; every path between two checks runs forward.
    std::vector<bool> leader(n + 2, false), check(n + 2, false);
    check[0] = check[program.body_start] = true;
    for (int i = 0; i < n; i++) {
        const KvmInsn& in = code[i];
        int after = i + (is_indexed(in.op) ? 2 : 1);
        bool jumps = kvo_is_branch(in.op) || in.op == X_ILLUM_NEXT;
        if (jumps)
            leader[in.a] = true;
        if (jumps && in.a <= i)
            check[in.a] = true;
        if (ends_line(in))
            leader[after] = true;
        if (shape_of(in.op).fast < 0) {
            check[after] = true;
            if (jumps)
                check[in.a] = true;
            if (in.op == X_ILLUM_NEXT) {  // it runs its head, which enters the body or leaves
                check[code[in.a].a] = true;
                check[in.a + 1] = true;
            }
        }
    }
    for (int i = 0; i <= n; i++)
        leader[i] = leader[i] || check[i];

    auto fc = std::make_shared<KvmFastCode>();
    fc->at.assign(n, -1);
    std::vector<int> target_of;  // per fast instruction: the decoded target of its jump, or -1
    std::vector<int> peak, net;  // per fast instruction: its highest stack and its change of it
    for (int i = 0; i < n;) {
        if (check[i]) {
            fc->at[i] = static_cast<int>(fc->code.size());
            fc->code.push_back({F_CHECK, 0, i, 0, 0, 0, 0});
            target_of.push_back(-1);
            peak.push_back(0);
            net.push_back(0);
        } else if (leader[i]) {
            fc->at[i] = static_cast<int>(fc->code.size());
        }
        auto op_at = [&](int k) {
            return i + k < n && !leader[i + k] ? static_cast<int>(code[i + k].op) : -1;
        };
        int parts, target;
        KvmFastInsn f = fuse(code, i, op_at, &parts, &target);
        int height = 0, highest = 0;
        if (f.op != F_DELEGATE)
            for (int k = i; k < i + parts; k++) {
                Shape p = shape_of(code[k].op);
                height += p.pushes - p.pops;
                highest = std::max(highest, height);
            }
        fc->code.push_back(f);
        target_of.push_back(target);
        peak.push_back(highest);
        net.push_back(height);
        i += parts + (is_indexed(code[i].op) ? 1 : 0);
    }
    int count = static_cast<int>(fc->code.size());
    for (int k = 0; k < count; k++)
        if (target_of[k] >= 0) {
            KvmFastInsn& f = fc->code[k];
            f.c = fc->at[target_of[k]];
            if (f.c < 0)  // a jump onto an access fused with its index: the interpreter takes it
                f.op = F_DELEGATE;
            else if (f.op == F_GOTO && fc->code[f.c].op == F_CHECK)
                f.op = F_LOOP;  // checks the target's path itself and goes on after its check
        }
    // The longest path (in steps) and the highest stack from each instruction to the next check,
    // worked backwards: every edge to a later check ends the path, and no other edge goes back.
    std::vector<int> path(count + 1, 0), high(count + 1, 0);
    for (int k = count - 1; k >= 0; k--) {
        const KvmFastInsn& f = fc->code[k];
        int most_path = 0, most_high = 0;
        auto follow = [&](int s) {
            if (s < count && fc->code[s].op != F_CHECK) {
                most_path = std::max(most_path, path[s]);
                most_high = std::max(most_high, high[s]);
            }
        };
        bool ends = f.op == F_DELEGATE || f.op == F_LIGHT || f.op == F_END;
        if (f.op == F_CHECK)
            follow(k + 1);
        else if (f.op == F_GOTO || f.op == F_LOOP || f.op == F_P_ADDEQ_LOOP || f.op == F_COPY_GOTO)
            follow(f.c);
        else if (!ends)
            follow(k + 1);
        if (target_of[k] >= 0 && f.op != F_GOTO && f.op != F_LOOP && f.op != F_P_ADDEQ_LOOP &&
            f.op != F_COPY_GOTO)
            follow(f.c);
        path[k] = f.charge + most_path;
        high[k] = std::max(peak[k], net[k] + most_high);
    }
    for (int k = 0; k < count; k++) {
        KvmFastInsn& f = fc->code[k];
        if (f.op == F_CHECK) {
            f.a = path[k + 1];
            f.b = KVM_STACK_SLOTS - high[k + 1];
        }
    }
    return fc;
}

KvmExit kvm_execute_fast(KvmState* st, int pc)
{
    const KvmFastCode& fc = *st->program->fast;
    const KvmFastInsn* code = fc.code.data();
    float* slots = st->slots.data();
    float* s = st->stack.data();
    int sp = 0;
    const long long limit = st->step_limit;
    long long budget = limit - st->steps;
    int entry = fc.at[pc];
    if (entry < 0 || code[entry].op != F_CHECK)
        return kvm_execute_from(st, pc, 0);
    const KvmFastInsn* ip = code + entry;

// Each instruction pays its steps as it is dispatched.
#if defined(__GNUC__)
    static void* const labels[] = {
#define X(name) &&L_##name,
        KVM_FAST_OPS(X)
#undef X
    };
#define CASE(name) \
    case name:     \
        L_##name
#define DISPATCH              \
    do {                      \
        budget -= ip->charge; \
        goto* labels[ip->op]; \
    } while (0)
#else
#define CASE(name) case name
#define DISPATCH              \
    do {                      \
        budget -= ip->charge; \
        goto decode;          \
    } while (0)
#endif
#define NEXT      \
    do {          \
        ++ip;     \
        DISPATCH; \
    } while (0)
#define JUMP(to)          \
    do {                  \
        ip = code + (to); \
        DISPATCH;         \
    } while (0)
// Leaves the rest of the phase to the interpreter from the check `chk`, which then faults exactly
// where the steps or the stack's room run out.
#define CHECK(chk)                                        \
    do {                                                  \
        if (budget < (chk)->a || sp > (chk)->b) {         \
            st->steps = limit - budget;                   \
            return kvm_execute_from(st, (chk)->orig, sp); \
        }                                                 \
    } while (0)
// Makes the check `chk` and goes on after it.
#define LOOP(chk)       \
    do {                \
        CHECK(chk);     \
        ip = (chk) + 1; \
        DISPATCH;       \
    } while (0)
// Jumps to fast instruction `to`, making its check when it is one.
#define GO(to)                        \
    do {                              \
        if (code[(to)].op == F_CHECK) \
            LOOP(code + (to));        \
        JUMP(to);                     \
    } while (0)
// Gives the instruction at ip back to the interpreter before it has changed anything, its steps
// refunded.
#define HAND_OVER()                                \
    do {                                           \
        budget += ip->charge;                      \
        st->steps = limit - budget;                \
        return kvm_execute_from(st, ip->orig, sp); \
    } while (0)
// The element index on top of the stack as a new int var; an index outside the array (or NaN)
// hands the access over, for the interpreter's fault.
#define ELEMENT(var)                                             \
    float var##_ = s[sp - 1];                                    \
    if (!(var##_ > -1.0f && var##_ < static_cast<float>(ip->b))) \
        HAND_OVER();                                             \
    int var = static_cast<int>(var##_)
// Adds the triple t times the float v to the storage triple at operand c, and goes on: the
// product is rounded before the sum, as mul3 and addeq3 do it.
#define ADD_SCALED(t, v)                                      \
    do {                                                      \
        KvmVec3 t_ = (t);                                     \
        float v_ = (v);                                       \
        float x_ = t_.x * v_, y_ = t_.y * v_, z_ = t_.z * v_; \
        slots[ip->c] += x_;                                   \
        slots[ip->c + 1] += y_;                               \
        slots[ip->c + 2] += z_;                               \
        NEXT;                                                 \
    } while (0)
#define TRIPLE_AT(p) KvmVec3{(p)[0], (p)[1], (p)[2]}  // a triple in storage
#define STACK3(i)                    \
    KvmVec3                          \
    {                                \
        s[(i)-1], s[(i)-2], s[(i)-3] \
    }  // the triple whose x is at s[i - 1]
#define PUT3(i, v)        \
    do {                  \
        KvmVec3 v_ = (v); \
        s[(i)-1] = v_.x;  \
        s[(i)-2] = v_.y;  \
        s[(i)-3] = v_.z;  \
    } while (0)

    DISPATCH;
#if !defined(__GNUC__)
decode:
#endif
    switch (ip->op) {
        CASE(F_DELEGATE) :
        {
            // The interpreter runs it and pays its step itself; it goes on at a check.
            budget += ip->charge;
            st->steps = limit - budget;
            int next = ip->orig, height = sp;
            KvmExit exit = kvm_execute_one(st, &next, &height);
            if (exit != KVM_EXIT_STEP)
                return exit;
            sp = height;
            budget = limit - st->steps;
            int to = next < static_cast<int>(fc.at.size()) ? fc.at[next] : -1;
            if (to < 0 || code[to].op != F_CHECK)
                return kvm_execute_from(st, next, sp);
            JUMP(to);
        }
        // A light loop's pass, by the interpreter's own rules; it goes on at a check.
        CASE(F_LIGHT) :
        {
            st->steps = limit - budget;
            int next = kvm_light_pass(st, ip->orig, &sp);
            if (next < 0)
                return KVM_EXIT_FAULT;
            int to = fc.at[next];
            if (to < 0 || code[to].op != F_CHECK)
                return kvm_execute_from(st, next, sp);
            JUMP(to);
        }
        // The longest path from here to the next check fits the steps left and the stack's room.
        CASE(F_CHECK) : CHECK(ip);
        NEXT;
        CASE(F_GOTO) : JUMP(ip->c);
        CASE(F_LOOP) : LOOP(code + ip->c);  // a jump back to a check, which it makes itself
        // i += step, then the jump (a check when it goes back).
        CASE(F_P_ADDEQ_LOOP) : slots[ip->b] = op_ADDEQ(slots[ip->b], slots[ip->a]);
        GO(ip->c);
        // The end of an if's branch: a store, then the jump past the else.
        CASE(F_COPY_GOTO) : slots[ip->b] = slots[ip->a];
        GO(ip->c);
        CASE(F_MAD_A) :
        {
            float product = slots[ip->a] * slots[ip->b];
            slots[ip->d] = product + slots[ip->c];
            NEXT;
        }
        CASE(F_END) : st->steps = limit - budget;
        return KVM_EXIT_END;
        CASE(F_PUSH) : s[sp++] = slots[ip->a];
        NEXT;
        CASE(F_PUSH3) : s[sp] = slots[ip->a + 2];
        s[sp + 1] = slots[ip->a + 1];
        s[sp + 2] = slots[ip->a];
        sp += 3;
        NEXT;
        CASE(F_PUSHC) : s[sp++] = static_cast<float>(ip->a);
        NEXT;
        CASE(F_PI) : s[sp++] = 3.14159265358979323846f;
        NEXT;
        CASE(F_POP) : sp--;
        NEXT;
        CASE(F_POP3) : sp -= 3;
        NEXT;
        CASE(F_ASSIGN) : slots[ip->a] = s[--sp];
        NEXT;
        CASE(F_ASSIGN3) : slots[ip->a] = s[sp - 1];
        slots[ip->a + 1] = s[sp - 2];
        slots[ip->a + 2] = s[sp - 3];
        sp -= 3;
        NEXT;
        CASE(F_CF2T) : s[sp] = s[sp - 1];
        s[sp + 1] = s[sp - 1];
        sp += 2;
        NEXT;
        CASE(F_NEGATE) : s[sp - 1] = -s[sp - 1];
        NEXT;
        CASE(F_NEGATE3) : s[sp - 1] = -s[sp - 1];
        s[sp - 2] = -s[sp - 2];
        s[sp - 3] = -s[sp - 3];
        NEXT;
        CASE(F_DOTP) :
        {
            float d = kvm_dot(STACK3(sp - 3), STACK3(sp));
            sp -= 5;
            s[sp - 1] = d;
            NEXT;
        }
        CASE(F_LENGTH) :
        {
            float l = kvm_length(STACK3(sp));
            sp -= 2;
            s[sp - 1] = l;
            NEXT;
        }
        CASE(F_NORMALIZE) : PUT3(sp, kvm_normalize(STACK3(sp)));
        NEXT;
        CASE(F_XCOMP) : s[sp - 3] = s[sp - 1];
        sp -= 2;
        NEXT;
        CASE(F_YCOMP) : s[sp - 3] = s[sp - 2];
        sp -= 2;
        NEXT;
        CASE(F_ZCOMP) : sp -= 2;
        NEXT;
        CASE(F_POW) : s[sp - 2] = kvm_pow(s[sp - 2], s[sp - 1]);
        sp--;
        NEXT;
        CASE(F_P_POW) : s[sp - 1] = kvm_pow(s[sp - 1], slots[ip->a]);
        NEXT;
        CASE(F_SQRT) : s[sp - 1] = kvm_sqrt(s[sp - 1]);
        NEXT;
        CASE(F_ABS) : s[sp - 1] = std::fabs(s[sp - 1]);
        NEXT;
        CASE(F_FLOOR) : s[sp - 1] = std::floor(s[sp - 1]);
        NEXT;
        CASE(F_CLAMP) : s[sp - 3] = kvm_clamp(s[sp - 3], s[sp - 2], s[sp - 1]);
        sp -= 2;
        NEXT;
        CASE(F_MIX) :
        {
            s[sp - 3] = kvm_mix(s[sp - 3], s[sp - 2], s[sp - 1]);
            sp -= 2;
            NEXT;
        }
        // Indexed accesses: an index outside the array goes to the interpreter, which faults.
        CASE(F_PUSH_I) :
        {
            ELEMENT(fi);
            s[sp - 1] = slots[ip->a + fi];
            NEXT;
        }
        CASE(F_ASSIGN_I) :
        {
            ELEMENT(fi);
            slots[ip->a + fi] = s[sp - 2];
            sp -= 2;
            NEXT;
        }
        CASE(F_PUSH3_I) :
        {
            ELEMENT(fi);
            const float* e = slots + ip->a + 3 * fi;
            s[sp - 1] = e[2];
            s[sp] = e[1];
            s[sp + 1] = e[0];
            sp += 2;
            NEXT;
        }
        CASE(F_ASSIGN3_I) :
        {
            ELEMENT(fi);
            float* t = slots + ip->a + 3 * fi;
            t[0] = s[sp - 2];
            t[1] = s[sp - 3];
            t[2] = s[sp - 4];
            sp -= 4;
            NEXT;
        }
        CASE(F_COPY) : slots[ip->c] = slots[ip->a];
        NEXT;
        CASE(F_COPY3) :
        {
            KvmVec3 v = TRIPLE_AT(slots + ip->a);
            slots[ip->c] = v.x;
            slots[ip->c + 1] = v.y;
            slots[ip->c + 2] = v.z;
            NEXT;
        }
        CASE(F_P_CF2T) :
        {
            float v = slots[ip->a];
            s[sp] = v;
            s[sp + 1] = v;
            s[sp + 2] = v;
            sp += 3;
            NEXT;
        }
        CASE(F_P_SCALE3) :
        {
            float v = slots[ip->a];
            s[sp - 1] = s[sp - 1] * v;
            s[sp - 2] = s[sp - 2] * v;
            s[sp - 3] = s[sp - 3] * v;
            NEXT;
        }
        CASE(F_P3_DOTP) :
        {
            float d = kvm_dot(STACK3(sp), TRIPLE_AT(slots + ip->a));
            sp -= 2;
            s[sp - 1] = d;
            NEXT;
        }
        CASE(F_P3_DOTP_A) : slots[ip->c] = kvm_dot(STACK3(sp), TRIPLE_AT(slots + ip->a));
        sp -= 3;
        NEXT;
        CASE(F_P3P3_DOTP_A) : slots[ip->c] = kvm_dot(TRIPLE_AT(slots + ip->a), TRIPLE_AT(slots + ip->b));
        NEXT;
        CASE(F_P3_NORMALIZE_A3) :
        {
            KvmVec3 v = kvm_normalize(TRIPLE_AT(slots + ip->a));
            slots[ip->c] = v.x;
            slots[ip->c + 1] = v.y;
            slots[ip->c + 2] = v.z;
            NEXT;
        }
        // A triple times a float made a triple by cf2t, and the compound assignment of the product.
        CASE(F_SCALE3) :
        {
            float v = s[sp - 1];
            s[sp - 2] = s[sp - 2] * v;
            s[sp - 3] = s[sp - 3] * v;
            s[sp - 4] = s[sp - 4] * v;
            sp--;
            NEXT;
        }
        CASE(F_SCALE3_ADDEQ3) :
        {
            float v = s[sp - 1];
            sp -= 4;
            ADD_SCALED(STACK3(sp + 3), v);
        }
        CASE(F_P_SCALE3_ADDEQ3) :
        {
            float v = slots[ip->a];
            sp -= 3;
            ADD_SCALED(STACK3(sp + 3), v);
        }
        CASE(F_P3P_SCALE3_ADDEQ3) : ADD_SCALED(TRIPLE_AT(slots + ip->a), slots[ip->b]);
        CASE(F_P3P3_DOTP) : s[sp++] = kvm_dot(TRIPLE_AT(slots + ip->a), TRIPLE_AT(slots + ip->b));
        NEXT;
        CASE(F_P3_NORMALIZE) :
        {
            KvmVec3 v = kvm_normalize(TRIPLE_AT(slots + ip->a));
            sp += 3;
            PUT3(sp, v);
            NEXT;
        }
        CASE(F_NORMALIZE_A3) :
        {
            KvmVec3 v = kvm_normalize(STACK3(sp));
            sp -= 3;
            slots[ip->c] = v.x;
            slots[ip->c + 1] = v.y;
            slots[ip->c + 2] = v.z;
            NEXT;
        }

#define X(N)                                                                \
    CASE(F_##N) : s[sp - 2] = op_##N(s[sp - 2], s[sp - 1]);                 \
    sp--;                                                                   \
    NEXT;                                                                   \
    CASE(F_P_##N) : s[sp - 1] = op_##N(s[sp - 1], slots[ip->a]);            \
    NEXT;                                                                   \
    CASE(F_PP_##N) : s[sp++] = op_##N(slots[ip->a], slots[ip->b]);          \
    NEXT;                                                                   \
    CASE(F_##N##_A) : slots[ip->c] = op_##N(s[sp - 2], s[sp - 1]);          \
    sp -= 2;                                                                \
    NEXT;                                                                   \
    CASE(F_P_##N##_A) : slots[ip->c] = op_##N(s[sp - 1], slots[ip->a]);     \
    sp--;                                                                   \
    NEXT;                                                                   \
    CASE(F_PP_##N##_A) : slots[ip->c] = op_##N(slots[ip->a], slots[ip->b]); \
    NEXT;
        KVM_BINOPS(X)
#undef X

// A comparison jumps to its target when it holds.
#define X(N)                                                              \
    CASE(F_##N) : sp -= 2;                                                \
    if (op_##N(s[sp], s[sp + 1]))                                         \
        JUMP(ip->c);                                                      \
    NEXT;                                                                 \
    CASE(F_P_##N) : sp--;                                                 \
    if (op_##N(s[sp], slots[ip->a]))                                      \
        JUMP(ip->c);                                                      \
    NEXT;                                                                 \
    CASE(F_PP_##N) : if (op_##N(slots[ip->a], slots[ip->b])) JUMP(ip->c); \
    NEXT;
        KVM_CMPS(X)
#undef X

#define X(N)                                                           \
    CASE(F_##N) : slots[ip->a] = op_##N(slots[ip->a], s[--sp]);        \
    NEXT;                                                              \
    CASE(F_##N##3) : slots[ip->a] = op_##N(slots[ip->a], s[sp - 1]);   \
    slots[ip->a + 1] = op_##N(slots[ip->a + 1], s[sp - 2]);            \
    slots[ip->a + 2] = op_##N(slots[ip->a + 2], s[sp - 3]);            \
    sp -= 3;                                                           \
    NEXT;                                                              \
    CASE(F_P_##N) : slots[ip->c] = op_##N(slots[ip->c], slots[ip->a]); \
    NEXT;
        KVM_EQOPS(X)
#undef X

// Triples: the left operand's component k below the right one's.
#define X(N)                                                                                        \
    CASE(F_##N##3) : for (int k = 1; k <= 3; k++) s[sp - 3 - k] = op_##N(s[sp - 3 - k], s[sp - k]); \
    sp -= 3;                                                                                        \
    NEXT;                                                                                           \
    CASE(F_P3_##N##3) :                                                                             \
    {                                                                                               \
        const float* r = slots + ip->a;                                                             \
        s[sp - 1] = op_##N(s[sp - 1], r[0]);                                                        \
        s[sp - 2] = op_##N(s[sp - 2], r[1]);                                                        \
        s[sp - 3] = op_##N(s[sp - 3], r[2]);                                                        \
        NEXT;                                                                                       \
    }                                                                                               \
    CASE(F_P3P3_##N##3) :                                                                           \
    {                                                                                               \
        const float *l = slots + ip->a, *r = slots + ip->b;                                         \
        s[sp] = op_##N(l[2], r[2]);                                                                 \
        s[sp + 1] = op_##N(l[1], r[1]);                                                             \
        s[sp + 2] = op_##N(l[0], r[0]);                                                             \
        sp += 3;                                                                                    \
        NEXT;                                                                                       \
    }                                                                                               \
    CASE(F_##N##3_A3) :                                                                             \
    {                                                                                               \
        float x = op_##N(s[sp - 4], s[sp - 1]);                                                     \
        float y = op_##N(s[sp - 5], s[sp - 2]);                                                     \
        float z = op_##N(s[sp - 6], s[sp - 3]);                                                     \
        sp -= 6;                                                                                    \
        slots[ip->c] = x;                                                                           \
        slots[ip->c + 1] = y;                                                                       \
        slots[ip->c + 2] = z;                                                                       \
        NEXT;                                                                                       \
    }
        KVM_BINOPS(X)
#undef X
    default: break;
    }
    // Unreachable: every fast operation ends in a dispatch or a return.
    HAND_OVER();
#undef CASE
#undef DISPATCH
#undef NEXT
#undef JUMP
#undef CHECK
#undef LOOP
#undef GO
#undef HAND_OVER
#undef ELEMENT
#undef ADD_SCALED
#undef TRIPLE_AT
#undef STACK3
#undef PUT3
}
