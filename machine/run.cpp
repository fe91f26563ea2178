// The straightforward interpreter: one switch over the decoded instructions, storage and stack as
// plain float arrays. The stack grows upward; a triple on it has its x component on top, and of
// two operands the first pushed is the left one. Every pop and push is checked, so a hostile file
// ends in a fault, never outside the arrays. The shading library computes everything beyond
// arithmetic. It is the oracle of the fast form (fast.cpp), which hands it every fault and every
// instruction it has no form of its own for; kvm_run_init and kvm_run_body pick the form.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "arith.h"
#include "kvo.h"
#include "machine.h"
#include "program.h"
#include "shading.h"
#include "values.h"
#include "vec3.h"

namespace {

constexpr float PI_F = 3.14159265358979323846f;

// Faults are recorded here and end the loop; the message names the instruction.
KvmExit fault(KvmState* st, int index, const std::string& what)
{
    const KvmProgram& p = *st->program;
    int op = p.opcodes[index];
    const char* name = op != 0 ? kvo_mnemonic(op) : "end of code";
    st->status = KVM_FAULTED;
    st->fault_position = p.positions[index];
    st->fault = "position " + std::to_string(p.positions[index]) + " (" + name + "): " + what;
    return KVM_EXIT_FAULT;
}

std::string num(double v)
{
    return kvm_format_number(v);
}

// mod takes the sign of the divisor, as floor division does.
float fmod_floor(float a, float b)
{
    if (b == 0)
        return 0.0f;
    // With a = -1 and b = 3, floor(-0.33) is -1 and r is -1 + 3 = 2, where the C library's fmod
    // would give -1.
    float r = a - b * std::floor(a / b);
    // Rounding can land exactly on b (a tiny negative a over a positive b): the result stays below |b|.
    return r == b ? 0.0f : r;
}

// The argument of asin and acos, clamped to [-1, 1]; NaN stays NaN.
float unit_range(float x)
{
    return x < -1 ? -1.0f : x > 1 ? 1.0f : x;
}

float smoothstepf(float lo, float hi, float x)
{
    if (x <= lo)
        return 0.0f;
    if (x >= hi)
        return 1.0f;
    float t = (x - lo) / (hi - lo);
    return t * t * (3 - 2 * t);
}

// Zero, negative and NaN arguments all fail the test and give 0, so no infinity or NaN comes from
// the logarithm's domain.
float logf_safe(float x)
{
    return x > 0 ? std::log(x) : 0.0f;
}

KvmVec3 v3(float x, float y, float z)
{
    return KvmVec3{x, y, z};
}

// Finds the next light that the loop at `st->illums.back()` visits; sets Cl and L for it.
bool next_light(KvmState* st, float* slots)
{
    KvmIllum& loop = st->illums.back();
    const std::vector<KvmLight>& lights = st->scene->lights;
    while (loop.next_light < static_cast<int>(lights.size())) {
        const KvmLight& light = lights[loop.next_light++];
        KvmVec3 l, cl;
        if (kvm_light_visits_prepared(light, st->light_preps[loop.next_light - 1], loop.p, loop.cone, &l,
                                      &cl)) {
            slots[KVO_CL] = cl.x;
            slots[KVO_CL + 1] = cl.y;
            slots[KVO_CL + 2] = cl.z;
            slots[KVO_L] = l.x;
            slots[KVO_L + 1] = l.y;
            slots[KVO_L + 2] = l.z;
            return true;
        }
    }
    return false;
}

// Drops the light loop that starts at `head` and every loop opened inside it since: a fresh entry
// means an earlier pass left them (by break or continue) and will never resume them.
void drop_loops_from(KvmState* st, int head)
{
    // Loops nest in order, so everything above the match was opened inside it and goes with it.
    // Without this, a loop left early on each pass of an outer loop would pile up entries until
    // the limit on open loops raised a fault.
    for (size_t k = 0; k < st->illums.size(); k++)
        if (st->illums[k].head == head) {
            st->illums.resize(k);
            return;
        }
}

// The string a stack slot refers to, or null when the slot holds no string reference.
const std::string* string_ref(const KvmState* st, float slot)
{
    int index = kvm_string_index(slot);
    if (index < 0 || index >= static_cast<int>(st->strings.size()))
        return nullptr;
    return &st->strings[index];
}

// The instruction bodies of `execute` are written with these macros. They use its locals: the
// state `st`, the instruction index `pc`, the current instruction `in`, the stack `s` with its
// height `sp`, the stack's capacity `cap` and the steps left, `budget`.

// Faults with "stack underflow" unless the stack holds at least k slots.
#define NEED(k)                                                                           \
    do {                                                                                  \
        if (sp < (k))                                                                     \
            return st->steps = st->step_limit - budget, fault(st, pc, "stack underflow"); \
    } while (0)
// Faults with "stack overflow" unless k more slots fit on the stack.
#define ROOM(k)                                                                                        \
    do {                                                                                               \
        if (sp + (k) > cap)                                                                            \
            return st->steps = st->step_limit - budget,                                                \
                   fault(st, pc, "stack overflow: the stack holds " + std::to_string(cap) + " slots"); \
    } while (0)
// Ends the run with a fault at the current instruction, recording the steps taken so far.
#define FAULT(msg) return st->steps = st->step_limit - budget, fault(st, pc, (msg))
// The triple whose x component lies at s[i - 1]: a triple's x is pushed last.
#define TOP3(i) v3(s[(i)-1], s[(i)-2], s[(i)-3])
// Pops a triple into a new variable v.
#define POP3(v)           \
    KvmVec3 v = TOP3(sp); \
    sp -= 3
// Pushes a triple: z first, so that x ends on top. The caller has made ROOM(3) (or popped 3).
#define PUSH3(v)           \
    do {                   \
        KvmVec3 pv_ = (v); \
        s[sp] = pv_.z;     \
        s[sp + 1] = pv_.y; \
        s[sp + 2] = pv_.x; \
        sp += 3;           \
    } while (0)
// A float operation of two operands a_ (pushed first) and b_ (on top), leaving its result.
#define BIN(expr)             \
    do {                      \
        NEED(2);              \
        float b_ = s[sp - 1]; \
        float a_ = s[sp - 2]; \
        (void)a_;             \
        (void)b_;             \
        s[sp - 2] = (expr);   \
        sp--;                 \
    } while (0)
// A float operation of the one operand a_ on top, replacing it.
#define UN(expr)              \
    do {                      \
        NEED(1);              \
        float a_ = s[sp - 1]; \
        s[sp - 1] = (expr);   \
    } while (0)
// A per-component operation of two triples: a_ and b_ are the same component of the left and
// right triple; the result replaces the left triple.
#define BIN3(fx)                          \
    do {                                  \
        NEED(6);                          \
        for (int k_ = 1; k_ <= 3; k_++) { \
            float b_ = s[sp - k_];        \
            float a_ = s[sp - 3 - k_];    \
            s[sp - 3 - k_] = (fx);        \
        }                                 \
        sp -= 3;                          \
    } while (0)
// A comparison that pops both operands and jumps to the instruction's target when cond holds.
// A block rather than do-while, so that `continue` reaches the interpreter loop.
#define BRANCH(cond)          \
    {                         \
        NEED(2);              \
        float b_ = s[sp - 1]; \
        float a_ = s[sp - 2]; \
        sp -= 2;              \
        if (cond) {           \
            pc = code[pc].a;  \
            continue;         \
        }                     \
    }
// Pops the index of a fused indexed access into a new int var: truncated toward zero and checked
// against the access's bound in.b (a NaN index fails the test too).
#define INDEX(var)                                                                                     \
    NEED(1);                                                                                           \
    float fi_ = s[--sp];                                                                               \
    if (!(fi_ > -1.0f && fi_ < static_cast<float>(in.b)))                                              \
        FAULT("index " + num(fi_) + " is outside the array of " + std::to_string(in.b) + " elements"); \
    int var = static_cast<int>(fi_)

// Runs from instruction `pc` with `sp` slots on the stack until end or endinit, or, when `One`,
// for one instruction only (a fault or the step limit still ends the run). st->steps holds the
// steps taken before `pc`. The fast form (fast.cpp) hands its rare instructions and every
// instruction near a fault to this loop, so that both forms share every rule.
template <bool One>
KvmExit execute(KvmState* st, int pc, int sp, int* pc_out, int* sp_out)
{
    const KvmProgram& prog = *st->program;
    const KvmInsn* code = prog.code.data();
    float* slots = st->slots.data();
    float* s = st->stack.data();
    const int cap = KVM_STACK_SLOTS;
    long long budget = st->step_limit - st->steps;
    const KvmScene& scene = *st->scene;

    bool ran = false;
    for (;;) {
        if (One && ran) {
            *pc_out = pc;
            *sp_out = sp;
            st->steps = st->step_limit - budget;
            return KVM_EXIT_STEP;
        }
        ran = true;
        // The step is counted before the instruction runs, so the limit's instruction never runs.
        if (--budget < 0)
            FAULT(kvm_step_limit_text(*st));
        const KvmInsn& in = code[pc];
        switch (in.op) {
        case oABS: UN(std::fabs(a_)); break;
        case oACOS: UN(std::acos(unit_range(a_))); break;
        case oADD: BIN(a_ + b_); break;
        case oADD3: BIN3(a_ + b_); break;
        case oADDEQ:
            NEED(1);
            slots[in.a] += s[--sp];
            break;
        case oADDEQ3:
            NEED(3);
            slots[in.a] += s[sp - 1];
            slots[in.a + 1] += s[sp - 2];
            slots[in.a + 2] += s[sp - 3];
            sp -= 3;
            break;
        case oAMBIENT:
            ROOM(3);
            PUSH3(kvm_ambient(scene));
            break;
        // The loader fuses every index prefix with the access after it; one left alone stands
        // before an instruction it cannot index, which the verifier refuses in a written file.
        case oARR:
        case oARR3: FAULT("an index prefix without an access it can index");
        case oASIN: UN(std::asin(unit_range(a_))); break;
        case oASSIGN:
            NEED(1);
            slots[in.a] = s[--sp];
            break;
        case oASSIGN3:
            NEED(3);
            slots[in.a] = s[sp - 1];
            slots[in.a + 1] = s[sp - 2];
            slots[in.a + 2] = s[sp - 3];
            sp -= 3;
            break;
        case oASSIGNS: {
            NEED(1);
            const std::string* str = string_ref(st, s[--sp]);
            if (!str)
                FAULT("the value is not a string");
            if (str != &st->strings[in.a])  // s = s: assigning a string to itself copies nothing
                st->strings[in.a] = *str;
            break;
        }
        case oATAN: UN(std::atan(a_)); break;
        case oATAN2: BIN(std::atan2(a_, b_)); break;
        case oCALCULATENORMAL: FAULT("calculatenormal is not supported: the machine shades single points");
        case oCALL:
        case oFSTART:
        case oRET: FAULT("helper-function frames are never run: calls are inlined");
        case oCEIL: UN(std::ceil(a_)); break;
        case oCELLNOISE:
        case oCELLNOISE3:
        case oNOISE:
        case oNOISE3: {
            int dim = in.a;  // a position of `dim` floats: x, x y, a triple, or a triple and a float
            if (dim < 1 || dim > 4)
                FAULT("dimension " + std::to_string(dim) + " is not 1 to 4");
            NEED(dim);
            float x[4];
            if (dim <= 2) {
                for (int k = 0; k < dim; k++)
                    x[k] = s[sp - dim + k];
            } else {
                int base = sp - dim;  // the triple, then the optional float on top
                x[0] = s[base + 2];
                x[1] = s[base + 1];
                x[2] = s[base];
                if (dim == 4)
                    x[3] = s[sp - 1];
            }
            sp -= dim;
            if (in.op == oNOISE || in.op == oCELLNOISE) {
                s[sp++] = in.op == oNOISE ? kvm_noise(dim, x) : kvm_cellnoise(dim, x);
            } else {
                ROOM(3);
                PUSH3(in.op == oNOISE3 ? kvm_noise3(dim, x) : kvm_cellnoise3(dim, x));
            }
            break;
        }
        case oPNOISE:
        case oPNOISE3: {
            int dim = in.a;
            if (dim < 1 || dim > 4)
                FAULT("dimension " + std::to_string(dim) + " is not 1 to 4");
            int used = dim * 2;
            NEED(used);
            float x[4], period[4];
            int b = sp - used;
            switch (dim) {
            case 1:
                x[0] = s[b];
                period[0] = s[b + 1];
                break;
            case 2:
                x[0] = s[b];
                x[1] = s[b + 1];
                period[0] = s[b + 2];
                period[1] = s[b + 3];
                break;
            case 3:
                x[0] = s[b + 2], x[1] = s[b + 1], x[2] = s[b];
                period[0] = s[b + 5], period[1] = s[b + 4], period[2] = s[b + 3];
                break;
            default:
                x[0] = s[b + 2], x[1] = s[b + 1], x[2] = s[b], x[3] = s[b + 3];
                period[0] = s[b + 6], period[1] = s[b + 5], period[2] = s[b + 4], period[3] = s[b + 7];
                break;
            }
            sp -= used;
            if (in.op == oPNOISE) {
                s[sp++] = kvm_pnoise(dim, x, period);
            } else {
                ROOM(3);
                PUSH3(kvm_pnoise3(dim, x, period));
            }
            break;
        }
        case oCF2T: {  // the float becomes a triple by two more copies of itself
            NEED(1);
            ROOM(2);
            float f = s[sp - 1];
            s[sp] = f;
            s[sp + 1] = f;
            sp += 2;
            break;
        }
        case oCHK: break;
        case oCLAMP: {
            NEED(3);
            float hi = s[sp - 1], lo = s[sp - 2], x = s[sp - 3];
            sp -= 2;
            s[sp - 1] = kvm_clamp(x, lo, hi);
            break;
        }
        case oCLAMP3: {
            NEED(9);
            for (int k = 1; k <= 3; k++)
                s[sp - 6 - k] = kvm_clamp(s[sp - 6 - k], s[sp - 3 - k], s[sp - k]);
            sp -= 6;
            break;
        }
        case oCOMP: {
            NEED(4);
            float fi = s[--sp];
            if (!(fi > -1.0f && fi < 3.0f))
                FAULT("component " + num(fi) + " is not 0, 1 or 2");
            int k = static_cast<int>(fi);
            float c = s[sp - 1 - k];  // x is on top, so component k lies k slots below it
            sp -= 3;
            s[sp++] = c;
            break;
        }
        case oCOS: UN(std::cos(a_)); break;
        case oCROSSP: {
            NEED(6);
            POP3(b);
            POP3(a);
            PUSH3(kvm_cross(a, b));
            break;
        }
        case oCTRANSFORM:
        case oTRANSFORM:
        case oNTRANSFORM:
        case oVTRANSFORM: {
            int to = in.a, from = in.b;
            bool colour = in.op == oCTRANSFORM;
            // The from-space string is pushed last, so it is popped first.
            for (int which = 1; which >= 0; which--) {
                int& code_ref = which == 1 ? from : to;
                if (code_ref != 0)
                    continue;
                NEED(1);
                const std::string* name = string_ref(st, s[--sp]);
                if (!name)
                    FAULT("the space name is not a string");
                code_ref = colour ? kvm_color_space_code(name->c_str()) : kvm_point_space_code(name->c_str());
                if (code_ref == 0)
                    FAULT("unknown " + std::string(colour ? "colour" : "point") + " space \"" + *name + "\"");
            }
            NEED(3);
            POP3(value);
            KvmVec3 result;
            bool ok = colour                 ? kvm_ctransform(to, from, value, &result)
                      : in.op == oTRANSFORM  ? kvm_transform_point(scene, to, from, value, &result)
                      : in.op == oVTRANSFORM ? kvm_transform_vector(scene, to, from, value, &result)
                                             : kvm_transform_normal(scene, to, from, value, &result);
            if (!ok)
                FAULT("space code " + std::to_string(to) + " or " + std::to_string(from) + " is unknown");
            PUSH3(result);
            break;
        }
        case oDEGREES: UN(a_ * (180.0f / PI_F)); break;
        case oDEPTH: {
            NEED(3);
            POP3(p);
            s[sp++] = kvm_depth(scene, p);
            break;
        }
        case oDERIV:
        case oDERIV3:
        case oDU:
        case oDU3:
        case oDV:
        case oDV3: FAULT("derivatives are not supported: the machine shades single points");
        case oAREA: FAULT("area is not supported: the machine shades single points");

        case oDIFFUSE: {
            NEED(3);
            POP3(n);
            PUSH3(kvm_diffuse(scene, v3(slots[KVO_P], slots[KVO_P + 1], slots[KVO_P + 2]), n,
                              st->light_preps.data()));
            break;
        }
        case oDISTANCE: {
            NEED(6);
            POP3(b);
            POP3(a);
            s[sp++] = kvm_length(kvm_sub(a, b));
            break;
        }
        case oDIV: BIN(kvm_div(a_, b_)); break;
        case oDIV3: BIN3(kvm_div(a_, b_)); break;
        case oDIVEQ:
            NEED(1);
            slots[in.a] = kvm_div(slots[in.a], s[--sp]);
            break;
        case oDIVEQ3:
            NEED(3);
            slots[in.a] = kvm_div(slots[in.a], s[sp - 1]);
            slots[in.a + 1] = kvm_div(slots[in.a + 1], s[sp - 2]);
            slots[in.a + 2] = kvm_div(slots[in.a + 2], s[sp - 3]);
            sp -= 3;
            break;
        case oDOTP: {
            NEED(6);
            POP3(b);
            POP3(a);
            s[sp++] = kvm_dot(a, b);
            break;
        }
        // endinit ends the defaults phase; kvm_run_body starts again after it.
        case oEND:
        case oENDINIT: st->steps = st->step_limit - budget; return KVM_EXIT_END;
        // A comparison jumps when it holds, so the compiler branches on the negated condition.
        case oEQ: BRANCH(a_ == b_); break;
        case oNE: BRANCH(a_ != b_); break;
        case oGE: BRANCH(a_ >= b_); break;
        case oGT: BRANCH(a_ > b_); break;
        case oLE: BRANCH(a_ <= b_); break;
        case oLT: BRANCH(a_ < b_); break;
        case oEQ3:
        case oNE3: {
            NEED(6);
            bool equal = s[sp - 1] == s[sp - 4] && s[sp - 2] == s[sp - 5] && s[sp - 3] == s[sp - 6];
            sp -= 6;
            if (equal == (in.op == oEQ3)) {
                pc = in.a;
                continue;
            }
            break;
        }
        case oEQS:
        case oNES: {
            NEED(2);
            const std::string* b = string_ref(st, s[sp - 1]);
            const std::string* a = string_ref(st, s[sp - 2]);
            sp -= 2;
            if (!a || !b)
                FAULT("a compared value is not a string");
            if ((*a == *b) == (in.op == oEQS)) {
                pc = in.a;
                continue;
            }
            break;
        }
        case oEXP: UN(std::exp(a_)); break;
        case oFACEFORWARD: {
            NEED(9);
            POP3(nref);
            POP3(i);
            POP3(n);
            PUSH3(kvm_faceforward(n, i, nref));
            break;
        }
        case oFLOOR: UN(std::floor(a_)); break;
        case oFRESNEL:
        case oFRESNEL2: {
            NEED(7);
            float eta = s[--sp];
            POP3(n);
            POP3(i);
            float kr, kt;
            KvmVec3 r, t;
            kvm_fresnel(i, n, eta, &kr, &kt, &r, &t);
            // The stores that follow take Kr first, then Kt, then R and T.
            if (in.op == oFRESNEL2) {
                ROOM(8);
                PUSH3(t);
                PUSH3(r);
            } else {
                ROOM(2);
            }
            s[sp++] = kt;
            s[sp++] = kr;
            break;
        }
        case oILLUM1:
        case oILLUM3:
        case X_ILLUM_NEXT: {
            st->steps = st->step_limit - budget;  // for a fault
            int next = kvm_light_pass(st, pc, &sp);
            if (next < 0)
                return KVM_EXIT_FAULT;
            pc = next;
            continue;
        }
        case oINVSQRT: UN(a_ > 0 ? 1.0f / std::sqrt(a_) : 0.0f); break;
        case oJMP: pc = in.a; continue;
        case oLENGTH: {
            NEED(3);
            POP3(a);
            s[sp++] = kvm_length(a);
            break;
        }
        case oLOG: UN(logf_safe(a_)); break;
        case oLOG2:  // log(x, base)
            BIN(b_ > 0 && b_ != 1 ? kvm_div(logf_safe(a_), std::log(b_)) : 0.0f);
            break;
        case oMAX: BIN(kvm_max(a_, b_)); break;
        case oMAX3: BIN3(kvm_max(a_, b_)); break;
        case oMIN: BIN(kvm_min(a_, b_)); break;
        case oMIN3: BIN3(kvm_min(a_, b_)); break;
        case oMIX: {
            NEED(3);
            float t = s[sp - 1], b = s[sp - 2], a = s[sp - 3];
            sp -= 2;
            s[sp - 1] = kvm_mix(a, b, t);
            break;
        }
        case oMIX3: {
            NEED(7);
            float t = s[--sp];
            for (int k = 1; k <= 3; k++)
                s[sp - 3 - k] = kvm_mix(s[sp - 3 - k], s[sp - k], t);
            sp -= 3;
            break;
        }
        case oMOD: BIN(fmod_floor(a_, b_)); break;
        case oMUL: BIN(a_ * b_); break;
        case oMUL3: BIN3(a_ * b_); break;
        case oMULEQ:
            NEED(1);
            slots[in.a] *= s[--sp];
            break;
        case oMULEQ3:
            NEED(3);
            slots[in.a] *= s[sp - 1];
            slots[in.a + 1] *= s[sp - 2];
            slots[in.a + 2] *= s[sp - 3];
            sp -= 3;
            break;
        case oNEGATE: UN(-a_); break;
        case oNEGATE3:
            NEED(3);
            s[sp - 1] = -s[sp - 1];
            s[sp - 2] = -s[sp - 2];
            s[sp - 3] = -s[sp - 3];
            break;
        case oNORMALIZE: {
            NEED(3);
            POP3(a);
            PUSH3(kvm_normalize(a));
            break;
        }
        case oPHONG:
        case oSPECULAR: {
            NEED(7);
            float size = s[--sp];
            POP3(v);
            POP3(n);
            KvmVec3 p = v3(slots[KVO_P], slots[KVO_P + 1], slots[KVO_P + 2]);
            const KvmLightPrep* preps = st->light_preps.data();
            PUSH3(in.op == oPHONG ? kvm_phong(scene, p, n, v, size, preps)
                                  : kvm_specular(scene, p, n, v, size, preps));
            break;
        }
        case oPI:
            ROOM(1);
            s[sp++] = PI_F;
            break;
        case oPOP:
            NEED(1);
            sp--;
            break;
        case oPOP3:
            NEED(3);
            sp -= 3;
            break;
        case oPOW: BIN(kvm_pow(a_, b_)); break;
        case oPRINTF: {
            std::string error;
            int left = kvm_printf(st, st->strings[in.a], s, sp, in.b, &budget, &error);
            if (left < 0)
                FAULT(error);
            sp = left;
            break;
        }
        case oPTLINED: {
            NEED(9);
            POP3(c);
            POP3(b);
            POP3(a);
            s[sp++] = kvm_ptlined(a, b, c);
            break;
        }
        case oPUSH:
            ROOM(1);
            s[sp++] = slots[in.a];
            break;
        case oPUSH3:
            ROOM(3);
            s[sp] = slots[in.a + 2];
            s[sp + 1] = slots[in.a + 1];
            s[sp + 2] = slots[in.a];
            sp += 3;
            break;
        case oPUSHALEN:  // the loader resolved the array's length into b
            ROOM(1);
            s[sp++] = static_cast<float>(in.b);
            break;
        case oPUSHARR:
            // Element 0 ends nearest the top, as a list of control points is pushed.
            ROOM(in.b);
            for (int k = in.b - 1; k >= 0; k--)
                s[sp++] = slots[in.a + k];
            break;
        case oPUSHARR3:
            ROOM(3 * in.b);
            for (int k = in.b - 1; k >= 0; k--) {
                const float* e = slots + in.a + 3 * k;
                s[sp] = e[2];
                s[sp + 1] = e[1];
                s[sp + 2] = e[0];
                sp += 3;
            }
            break;
        case oPUSHC:  // the operand itself is the number
            ROOM(1);
            s[sp++] = static_cast<float>(in.a);
            break;
        case oPUSHS:
            ROOM(1);
            s[sp++] = kvm_string_slot(in.a);
            break;
        case oRADIANS: UN(a_ * (PI_F / 180.0f)); break;
        case oRANDOM:
            ROOM(1);
            s[sp++] = kvm_random(&st->random_state);
            break;
        case oRANDOM3: {
            ROOM(3);
            float x = kvm_random(&st->random_state);
            float y = kvm_random(&st->random_state);
            float z = kvm_random(&st->random_state);
            PUSH3(v3(x, y, z));
            break;
        }
        case oREFLECT: {
            NEED(6);
            POP3(n);
            POP3(i);
            PUSH3(kvm_reflect(i, n));
            break;
        }
        case oREFRACT: {
            NEED(7);
            float eta = s[--sp];
            POP3(n);
            POP3(i);
            PUSH3(kvm_refract(i, n, eta));
            break;
        }
        case oROTATE: {
            NEED(10);
            POP3(b);
            POP3(a);
            float angle = s[--sp];
            POP3(p);
            PUSH3(kvm_rotate(p, angle, a, b));
            break;
        }
        case oROUND: UN(std::round(a_)); break;
        case oSETCOMP: {
            NEED(2);
            float fi = s[--sp];
            if (!(fi > -1.0f && fi < 3.0f))
                FAULT("component " + num(fi) + " is not 0, 1 or 2");
            slots[in.a + static_cast<int>(fi)] = s[--sp];
            break;
        }
        case oSETXCOMP:
            NEED(1);
            slots[in.a] = s[--sp];
            break;
        case oSETYCOMP:
            NEED(1);
            slots[in.a + 1] = s[--sp];
            break;
        case oSETZCOMP:
            NEED(1);
            slots[in.a + 2] = s[--sp];
            break;
        case oSIGN: UN(a_ > 0 ? 1.0f : a_ < 0 ? -1.0f : 0.0f); break;
        case oSIN: UN(std::sin(a_)); break;
        case oSMOOTHSTEP: {
            NEED(3);
            float x = s[sp - 1], hi = s[sp - 2], lo = s[sp - 3];
            sp -= 2;
            s[sp - 1] = smoothstepf(lo, hi, x);
            break;
        }
        case oSPECULARBRDF: {
            NEED(10);
            float roughness = s[--sp];
            POP3(v);
            POP3(n);
            POP3(l);
            PUSH3(kvm_specularbrdf(l, n, v, roughness));
            break;
        }
        case oSPLINE:
        case oSPLINE3: {
            int basis = in.a;
            if (basis == 0) {
                NEED(1);
                const std::string* name = string_ref(st, s[--sp]);
                if (!name)
                    FAULT("the basis name is not a string");
                basis = kvm_spline_basis_code(name->c_str());
                if (basis == 0)
                    FAULT("unknown spline basis \"" + *name + "\"");
            }
            NEED(2);
            float t = s[--sp];
            float fn = s[--sp];
            int size = in.op == oSPLINE3 ? 3 : 1;
            // The count must be whole and its points on the stack (a NaN count fails the test).
            if (!(fn >= 1 && fn <= static_cast<float>(sp / size)) || fn != std::floor(fn))
                FAULT("control point count " + num(fn) + " does not match the stack");
            int n = static_cast<int>(fn);
            sp -= n * size;
            // The first control point lies nearest the top.
            if (size == 1) {
                if (st->scratch.size() < static_cast<size_t>(n))
                    st->scratch.resize(n);
                float* points = st->scratch.data();
                for (int k = 0; k < n; k++)
                    points[k] = s[sp + n - 1 - k];
                float out;
                if (!kvm_spline(basis, t, points, n, &out))
                    FAULT("the basis cannot use " + std::to_string(n) + " control points");
                s[sp++] = out;
            } else {
                if (st->scratch_triples.size() < static_cast<size_t>(n))
                    st->scratch_triples.resize(n);
                KvmVec3* points = st->scratch_triples.data();
                for (int k = 0; k < n; k++)
                    points[k] = TOP3(sp + 3 * (n - k));
                KvmVec3 out;
                if (!kvm_spline3(basis, t, points, n, &out))
                    FAULT("the basis cannot use " + std::to_string(n) + " control points");
                ROOM(3);
                PUSH3(out);
            }
            break;
        }
        case oSQR: UN(a_ * a_); break;
        case oSQRT: UN(kvm_sqrt(a_)); break;
        case oSTEP:  // step(edge, x): the edge was pushed first
            BIN(b_ < a_ ? 0.0f : 1.0f);
            break;
        case oSUB: BIN(a_ - b_); break;
        case oSUB3: BIN3(a_ - b_); break;
        case oSUBEQ:
            NEED(1);
            slots[in.a] -= s[--sp];
            break;
        case oSUBEQ3:
            NEED(3);
            slots[in.a] -= s[sp - 1];
            slots[in.a + 1] -= s[sp - 2];
            slots[in.a + 2] -= s[sp - 3];
            sp -= 3;
            break;
        case oTAN: UN(std::tan(a_)); break;
        case oTRACE: {
            NEED(6);
            POP3(dir);
            POP3(from);
            KvmVec3 c;
            if (!kvm_trace(st, from, dir, &budget, &c))
                FAULT(kvm_step_limit_text(*st));
            PUSH3(c);
            break;
        }
        case oXCOMP:
            NEED(3);
            s[sp - 3] = s[sp - 1];
            sp -= 2;
            break;
        case oYCOMP:
            NEED(3);
            s[sp - 3] = s[sp - 2];
            sp -= 2;
            break;
        case oZCOMP:
            NEED(3);
            sp -= 2;
            break;

        // The fused indexed accesses: the access after the prefix stays in the code (so a fault
        // can name it), and is stepped over with `pc += 2`.
        case X_PUSH_I: {
            INDEX(i);
            ROOM(1);
            s[sp++] = slots[in.a + i];
            pc += 2;
            continue;
        }
        case X_PUSH3_I: {
            INDEX(i);
            ROOM(3);
            const float* e = slots + in.a + 3 * i;
            s[sp] = e[2];
            s[sp + 1] = e[1];
            s[sp + 2] = e[0];
            sp += 3;
            pc += 2;
            continue;
        }
        case X_ASSIGN_I:
        case X_ADDEQ_I:
        case X_SUBEQ_I:
        case X_MULEQ_I:
        case X_DIVEQ_I: {
            INDEX(i);
            NEED(1);
            float v = s[--sp];
            float& t = slots[in.a + i];
            switch (in.op) {
            case X_ASSIGN_I: t = v; break;
            case X_ADDEQ_I: t += v; break;
            case X_SUBEQ_I: t -= v; break;
            case X_MULEQ_I: t *= v; break;
            default: t = kvm_div(t, v); break;
            }
            pc += 2;
            continue;
        }
        case X_ASSIGN3_I:
        case X_ADDEQ3_I:
        case X_SUBEQ3_I:
        case X_MULEQ3_I:
        case X_DIVEQ3_I: {
            INDEX(i);
            NEED(3);
            float* t = slots + in.a + 3 * i;
            for (int k = 0; k < 3; k++) {
                float v = s[sp - 1 - k];
                switch (in.op) {
                case X_ASSIGN3_I: t[k] = v; break;
                case X_ADDEQ3_I: t[k] += v; break;
                case X_SUBEQ3_I: t[k] -= v; break;
                case X_MULEQ3_I: t[k] *= v; break;
                default: t[k] = kvm_div(t[k], v); break;
                }
            }
            sp -= 3;
            pc += 2;
            continue;
        }
        case X_SETCOMP_I: {
            INDEX(i);
            NEED(2);
            float fi = s[--sp];
            if (!(fi > -1.0f && fi < 3.0f))
                FAULT("component " + num(fi) + " is not 0, 1 or 2");
            slots[in.a + 3 * i + static_cast<int>(fi)] = s[--sp];
            pc += 2;
            continue;
        }
        case X_SETXCOMP_I:
        case X_SETYCOMP_I:
        case X_SETZCOMP_I: {
            INDEX(i);
            NEED(1);
            slots[in.a + 3 * i + (in.op - X_SETXCOMP_I)] = s[--sp];
            pc += 2;
            continue;
        }
        case X_OFF_END: FAULT("the code ends without end");
        // A decoded program holds no other operation; kept so that a stray code faults cleanly.
        default: FAULT("unknown operation " + std::to_string(in.op));
        }
        pc++;
    }
#undef NEED
#undef ROOM
#undef FAULT
#undef TOP3
#undef POP3
#undef PUSH3
#undef BIN
#undef UN
#undef BIN3
#undef BRANCH
#undef INDEX
}

}  // namespace

int kvm_light_pass(KvmState* st, int pc, int* sp_io)
{
    const KvmInsn* code = st->program->code.data();
    const KvmInsn& in = code[pc];
    float* s = st->stack.data();
    int sp = *sp_io;
    // The head (first pass) and the loop's back jump (every further pass) share this code: the
    // back jump resumes the loop's record, unless the record is gone because the loop was
    // entered afresh meanwhile.
    int head = in.op == X_ILLUM_NEXT ? in.a : pc;
    bool resume = false;
    if (in.op == X_ILLUM_NEXT) {
        for (size_t k = st->illums.size(); k-- > 0;)
            if (st->illums[k].head == head) {
                st->illums.resize(k + 1);
                resume = true;
                break;
            }
    }
    const KvmInsn& h = code[head];
    int args = h.op == oILLUM3 ? 7 : 3;
    // A fault names the loop's head.
    if (!resume) {
        drop_loops_from(st, head);
        if (sp < args)
            return fault(st, head, "stack underflow"), -1;
        // The one-argument form takes every direction: its cone is all of space.
        KvmIllum loop{head, 0, {}, {}};
        if (args == 7) {
            // The angle rarely changes from one entry to the next: its cosine is kept.
            float angle = s[sp - 1];
            if (!(angle == st->cone_angle)) {
                st->cone_angle = angle;
                st->cone_cos = std::cos(static_cast<double>(angle));
            }
            loop.cone = kvm_prepare_cone(v3(s[sp - 2], s[sp - 3], s[sp - 4]), angle, st->cone_cos);
            loop.p = v3(s[sp - 5], s[sp - 6], s[sp - 7]);
        } else {
            loop.cone = kvm_prepare_cone({0, 0, 1}, PI_F);
            loop.p = v3(s[sp - 1], s[sp - 2], s[sp - 3]);
        }
        if (st->illums.size() >= static_cast<size_t>(st->program->illum_loops))
            return fault(st, head, "too many light loops open at once"), -1;
        st->illums.push_back(loop);
    }
    if (next_light(st, st->slots.data()))
        return h.a;
    st->illums.pop_back();
    if (sp < args)
        return fault(st, head, "stack underflow"), -1;
    *sp_io = sp - args;  // leaving the loop drops its position, axis and angle
    return head + 1;
}

KvmExit kvm_execute_from(KvmState* st, int pc, int sp)
{
    return execute<false>(st, pc, sp, nullptr, nullptr);
}

KvmExit kvm_execute_one(KvmState* st, int* pc, int* sp)
{
    return execute<true>(st, *pc, *sp, pc, sp);
}

namespace {

// random() is seeded at the start of each phase from the P, s and t the phase starts with; a
// program without random never reads the seed, so it is not computed.
void seed_random(KvmState* st)
{
    if (st->program->uses_random)
        st->random_state = kvm_random_seed(kvm_get_triple(*st, KVO_P), st->slots[KVO_S], st->slots[KVO_T]);
}

bool run_phase(KvmState* st, int pc)
{
    seed_random(st);
    st->illums.clear();
    if (st->straightforward || !st->program->fast)
        return kvm_execute_from(st, pc, 0) == KVM_EXIT_END;
    return kvm_execute_fast(st, pc) == KVM_EXIT_END;
}

}  // namespace

bool kvm_straightforward_from_environment()
{
    static const bool chosen = [] {
        const char* form = std::getenv("KELVAC_MACHINE");
        return form != nullptr && std::strcmp(form, "straightforward") == 0;
    }();
    return chosen;
}

bool kvm_run_init(KvmState* st)
{
    return run_phase(st, 0);
}

bool kvm_run_body(KvmState* st)
{
    if (st->status == KVM_FAULTED)
        return false;
    return run_phase(st, st->program->body_start);
}

bool kvm_run(KvmState* st)
{
    // A failed init stops here and its fault is the one reported.
    return kvm_run_init(st) && kvm_run_body(st);
}
