// The interpreter loop: one switch over the decoded instructions, storage and stack as plain float
// arrays. The stack grows upward; a triple on it has its x component on top, and of two operands
// the first pushed is the left one. Every pop and push is checked, so a hostile file ends in a
// fault, never outside the arrays. The shading library computes everything beyond arithmetic.
#include <cmath>
#include <cstring>

#include "kvo.h"
#include "machine.h"
#include "program.h"
#include "shading.h"
#include "values.h"

namespace {

constexpr float PI_F = 3.14159265358979323846f;

// Faults are recorded here and end the loop; the message names the instruction.
bool fault(KvmState* st, int index, const std::string& what)
{
    const KvmProgram& p = *st->program;
    int op = p.opcodes[index];
    const char* name = op != 0 ? kvo_mnemonic(op) : "end of code";
    st->status = KVM_FAULTED;
    st->fault_position = p.positions[index];
    st->fault = "position " + std::to_string(p.positions[index]) + " (" + name + "): " + what;
    return false;
}

std::string num(double v)
{
    return kvm_format_number(v);
}

float safe_div(float a, float b)
{
    return b == 0 ? 0.0f : a / b;
}

// mod takes the sign of the divisor, as floor division does.
float fmod_floor(float a, float b)
{
    if (b == 0)
        return 0.0f;
    float r = a - b * std::floor(a / b);
    return r == b ? 0.0f : r;
}

float clampf(float x, float lo, float hi)
{
    return x < lo ? lo : x > hi ? hi : x;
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

float logf_safe(float x)
{
    return x > 0 ? std::log(x) : 0.0f;
}

KvmVec3 v3(float x, float y, float z)
{
    return KvmVec3{x, y, z};
}

float dot3(const KvmVec3& a, const KvmVec3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

float len3(const KvmVec3& a)
{
    return std::sqrt(dot3(a, a));
}

// Finds the next light that the loop at `st->illums.back()` visits; sets Cl and L for it.
bool next_light(KvmState* st, float* slots)
{
    KvmIllum& loop = st->illums.back();
    const std::vector<KvmLight>& lights = st->scene->lights;
    while (loop.next_light < static_cast<int>(lights.size())) {
        const KvmLight& light = lights[loop.next_light++];
        KvmVec3 l, cl;
        if (kvm_light_visits(light, loop.p, loop.axis, loop.angle, &l, &cl)) {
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

// Runs from instruction `pc` until end or endinit.
bool execute(KvmState* st, int pc)
{
    const KvmProgram& prog = *st->program;
    const KvmInsn* code = prog.code.data();
    float* slots = st->slots.data();
    float* s = st->stack.data();
    const int cap = KVM_STACK_SLOTS;
    int sp = 0;
    long long budget = st->step_limit - st->steps;
    const KvmScene& scene = *st->scene;

#define NEED(k)                                                                           \
    do {                                                                                  \
        if (sp < (k))                                                                     \
            return st->steps = st->step_limit - budget, fault(st, pc, "stack underflow"); \
    } while (0)
#define ROOM(k)                                                                                        \
    do {                                                                                               \
        if (sp + (k) > cap)                                                                            \
            return st->steps = st->step_limit - budget,                                                \
                   fault(st, pc, "stack overflow: the stack holds " + std::to_string(cap) + " slots"); \
    } while (0)
#define FAULT(msg) return st->steps = st->step_limit - budget, fault(st, pc, (msg))
#define TOP3(i)    v3(s[(i)-1], s[(i)-2], s[(i)-3])
#define POP3(v)           \
    KvmVec3 v = TOP3(sp); \
    sp -= 3
#define PUSH3(v)           \
    do {                   \
        KvmVec3 pv_ = (v); \
        s[sp] = pv_.z;     \
        s[sp + 1] = pv_.y; \
        s[sp + 2] = pv_.x; \
        sp += 3;           \
    } while (0)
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
#define UN(expr)              \
    do {                      \
        NEED(1);              \
        float a_ = s[sp - 1]; \
        s[sp - 1] = (expr);   \
    } while (0)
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
// An index from the stack, truncated toward zero, checked against the access's bound.
#define INDEX(var)                                                                                     \
    NEED(1);                                                                                           \
    float fi_ = s[--sp];                                                                               \
    if (!(fi_ > -1.0f && fi_ < static_cast<float>(in.b)))                                              \
        FAULT("index " + num(fi_) + " is outside the array of " + std::to_string(in.b) + " elements"); \
    int var = static_cast<int>(fi_)

    for (;;) {
        if (--budget < 0)
            FAULT(kvm_step_limit_text(*st));
        const KvmInsn& in = code[pc];
        switch (in.op) {
        case oABS: UN(std::fabs(a_)); break;
        case oACOS: UN(std::acos(clampf(a_, -1, 1))); break;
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
        case oARR:
        case oARR3: FAULT("an index prefix without an access it can index");
        case oASIN: UN(std::asin(clampf(a_, -1, 1))); break;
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
            if (str != &st->strings[in.a])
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
        case oCF2T: {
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
            s[sp - 1] = clampf(x, lo, hi);
            break;
        }
        case oCLAMP3: {
            NEED(9);
            for (int k = 1; k <= 3; k++)
                s[sp - 6 - k] = clampf(s[sp - 6 - k], s[sp - 3 - k], s[sp - k]);
            sp -= 6;
            break;
        }
        case oCOMP: {
            NEED(4);
            float fi = s[--sp];
            if (!(fi > -1.0f && fi < 3.0f))
                FAULT("component " + num(fi) + " is not 0, 1 or 2");
            int k = static_cast<int>(fi);
            float c = s[sp - 1 - k];
            sp -= 3;
            s[sp++] = c;
            break;
        }
        case oCOS: UN(std::cos(a_)); break;
        case oCROSSP: {
            NEED(6);
            POP3(b);
            POP3(a);
            PUSH3(v3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x));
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
            PUSH3(kvm_diffuse(scene, v3(slots[KVO_P], slots[KVO_P + 1], slots[KVO_P + 2]), n));
            break;
        }
        case oDISTANCE: {
            NEED(6);
            POP3(b);
            POP3(a);
            s[sp++] = len3(v3(a.x - b.x, a.y - b.y, a.z - b.z));
            break;
        }
        case oDIV: BIN(safe_div(a_, b_)); break;
        case oDIV3: BIN3(safe_div(a_, b_)); break;
        case oDIVEQ:
            NEED(1);
            slots[in.a] = safe_div(slots[in.a], s[--sp]);
            break;
        case oDIVEQ3:
            NEED(3);
            slots[in.a] = safe_div(slots[in.a], s[sp - 1]);
            slots[in.a + 1] = safe_div(slots[in.a + 1], s[sp - 2]);
            slots[in.a + 2] = safe_div(slots[in.a + 2], s[sp - 3]);
            sp -= 3;
            break;
        case oDOTP: {
            NEED(6);
            POP3(b);
            POP3(a);
            s[sp++] = dot3(a, b);
            break;
        }
        case oEND:
        case oENDINIT: st->steps = st->step_limit - budget; return true;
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
            if (!resume) {
                pc = head;  // a fault names the loop's head
                drop_loops_from(st, head);
                NEED(args);
                KvmIllum loop{head, 0, {}, {0, 0, 1}, PI_F};
                if (args == 7) {
                    loop.angle = s[sp - 1];
                    loop.axis = TOP3(sp - 1);
                    loop.p = TOP3(sp - 4);
                } else {
                    loop.p = TOP3(sp);
                }
                if (st->illums.size() >= static_cast<size_t>(prog.illum_loops))
                    FAULT("too many light loops open at once");
                st->illums.push_back(loop);
            }
            if (next_light(st, slots)) {
                pc = h.a;
                continue;
            }
            st->illums.pop_back();
            pc = head;
            NEED(args);
            sp -= args;  // leaving the loop drops its position, axis and angle
            break;
        }
        case oINVSQRT: UN(a_ > 0 ? 1.0f / std::sqrt(a_) : 0.0f); break;
        case oJMP: pc = in.a; continue;
        case oLENGTH: {
            NEED(3);
            POP3(a);
            s[sp++] = len3(a);
            break;
        }
        case oLOG: UN(logf_safe(a_)); break;
        case oLOG2: BIN(b_ > 0 && b_ != 1 ? safe_div(logf_safe(a_), std::log(b_)) : 0.0f); break;
        case oMAX: BIN(a_ > b_ ? a_ : b_); break;
        case oMAX3: BIN3(a_ > b_ ? a_ : b_); break;
        case oMIN: BIN(a_ < b_ ? a_ : b_); break;
        case oMIN3: BIN3(a_ < b_ ? a_ : b_); break;
        case oMIX: {
            NEED(3);
            float t = s[sp - 1], b = s[sp - 2], a = s[sp - 3];
            sp -= 2;
            s[sp - 1] = a * (1 - t) + b * t;
            break;
        }
        case oMIX3: {
            NEED(7);
            float t = s[--sp];
            for (int k = 1; k <= 3; k++)
                s[sp - 3 - k] = s[sp - 3 - k] * (1 - t) + s[sp - k] * t;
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
            float l = len3(a);
            PUSH3(l > 0 ? v3(a.x / l, a.y / l, a.z / l) : v3(0, 0, 0));
            break;
        }
        case oPHONG:
        case oSPECULAR: {
            NEED(7);
            float size = s[--sp];
            POP3(v);
            POP3(n);
            KvmVec3 p = v3(slots[KVO_P], slots[KVO_P + 1], slots[KVO_P + 2]);
            PUSH3(in.op == oPHONG ? kvm_phong(scene, p, n, v, size) : kvm_specular(scene, p, n, v, size));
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
        case oPOW: BIN(a_ < 0 && b_ != std::floor(b_) ? 0.0f : std::pow(a_, b_)); break;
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
        case oPUSHALEN:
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
        case oPUSHC:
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
        case oSQRT: UN(a_ > 0 ? std::sqrt(a_) : 0.0f); break;
        case oSTEP: BIN(b_ < a_ ? 0.0f : 1.0f); break;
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
            default: t = safe_div(t, v); break;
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
                default: t[k] = safe_div(t[k], v); break;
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

bool kvm_run_init(KvmState* st)
{
    st->random_state = kvm_random_seed(kvm_get_triple(*st, KVO_P), st->slots[KVO_S], st->slots[KVO_T]);
    st->illums.clear();
    return execute(st, 0);
}

bool kvm_run_body(KvmState* st)
{
    if (st->status == KVM_FAULTED)
        return false;
    st->random_state = kvm_random_seed(kvm_get_triple(*st, KVO_P), st->slots[KVO_S], st->slots[KVO_T]);
    st->illums.clear();
    return execute(st, st->program->body_start);
}

bool kvm_run(KvmState* st)
{
    return kvm_run_init(st) && kvm_run_body(st);
}
