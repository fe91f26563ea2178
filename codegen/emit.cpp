// Tree emission: one walk that turns an expression tree into stack-machine code at dot, and
// the numbers the transform and spline instructions take for their space and basis names.
// Values are left on the machine stack, stores consume theirs, and conditions leave nothing
// but jumps taken when they are false, kept in the node's false list for the statement.
#include <cstdio>
#include <cstdlib>

#include "diag.h"
#include "gener.h"
#include "gram.hpp"
#include "lines.h"
#include "opcodes.h"
#include "shdrglob.h"
#include "syms.h"

bool is_assignment(const tree* t)
{
    return t->op == '=' || t->op == tPLUSEQ || t->op == tMINUSEQ || t->op == tTIMESEQ || t->op == tDIVEQ;
}

// Emits a tree whose value is used. A store leaves nothing on the stack, so an assignment in
// this place pushes its target again once it has stored: a = b = c stores b, then reads b.
void emit_value(tree* t)
{
    emit(t);
    if (is_assignment(t))
        emit(t->kids[0]);
}

// Stores the value on the stack into target. An element with a run-time index gets its index
// code and the index prefix right before the store, which the prefix applies to.
static void store_into(tree* target, int ty, int float_op, int triple_op, int string_op)
{
    if (ty == tSTRING) {
        emit2(string_op, target->off);
        return;
    }
    if (istriple(ty)) {
        if (target->op == tINDEX3) {
            emit_value(target->kids[0]);
            emit1(oARR3);
        }
        emit2(triple_op, target->off);
        return;
    }
    if (target->op == tINDEX) {
        emit_value(target->kids[0]);
        emit1(oARR);
    }
    emit2(float_op, target->off);
}

static void emit_store(tree* t, int float_op, int triple_op, int string_op)
{
    emit_value(t->kids[1]);
    store_into(t->kids[0], t->ty, float_op, triple_op, string_op);
}

static void emit_binary(tree* t, int op)
{
    emit_value(t->kids[0]);
    emit_value(t->kids[1]);
    emit1(op);
}

// A comparison jumps when it is false, so it emits the test of the opposite relation.
static void emit_compare(tree* t, int jump_op)
{
    emit_value(t->kids[0]);
    emit_value(t->kids[1]);
    t->tree_patch.falselist = mkilist(get_dot() + 1);
    emit2(jump_op, 0);
}

// The left side's false jumps go to the start of the right side; when the left side holds,
// a jump skips the right side to where both fall through.
static void emit_or(tree* t)
{
    emit(t->kids[0]);
    ilist* skip = mkilist(get_dot() + 1);
    emit2(oJMP, 0);
    int right_start = get_dot();
    emit(t->kids[1]);
    backpatch(t->kids[0]->tree_patch.falselist, right_start);
    backpatch(skip, get_dot());
    t->tree_patch.falselist = t->kids[1]->tree_patch.falselist;
}

static void emit_conditional(tree* t)
{
    emit(t->kids[0]);
    emit_value(t->kids[1]);
    ilist* skip = mkilist(get_dot() + 1);
    emit2(oJMP, 0);
    int false_start = get_dot();
    emit_value(t->kids[2]);
    backpatch(t->kids[0]->tree_patch.falselist, false_start);
    backpatch(skip, get_dot());
}

// A built-in without operands of its own: its arguments in order, then the opcode.
static void emit_builtin(tree* t, int op)
{
    for (tree* kid : t->kids)
        if (kid != nullptr)
            emit_value(kid);
    emit1(op);
}

// min and max fold their arguments pairwise: the first two, then the further ones pushed
// last first, and one instruction per argument after the first.
static void emit_min_max(tree* t, int op)
{
    emit_value(t->kids[0]);
    emit_value(t->kids[1]);
    tree* more = t->kids[2];
    if (more != nullptr) {
        emit(more);
        for (tree* node = more; node != nullptr && node->op == ','; node = node->kids[0])
            emit1(op);
    }
    emit1(op);
}

// The dimension operand tells the machine what the position is made of: a float or a
// triple, and one more for the optional float that follows it.
static void emit_noise(tree* t, int op)
{
    int dimension = slots_of(t->kids[0]->ty);
    emit_value(t->kids[0]);
    if (t->kids[1] != nullptr) {
        emit_value(t->kids[1]);
        dimension++;
    }
    emit2(op, dimension);
}

static void emit_pnoise(tree* t, int op)
{
    int dimension = slots_of(t->kids[0]->ty);
    emit_value(t->kids[0]);
    emit_value(t->kids[1]);
    if (t->kids[2] != nullptr) {
        dimension++;
        emit_value(t->kids[2]);
        emit_value(t->kids[3]);
    }
    emit2(op, dimension);
}

// A space named by a string expression travels on the stack, to-space first, and its operand
// is 0; a named space is only its operand.
static void emit_transform(tree* t, int op, int expr_op, int (*translate)(int))
{
    tree* to = t->kids[1];
    tree* from = t->kids[2];
    emit_value(t->kids[0]);
    if (to->op == expr_op)
        emit(to);
    if (from->op == expr_op)
        emit(from);
    emit3(op, translate(to->op), translate(from->op));
}

static void emit_basis(tree* t, int op)
{
    tree* basis = t->kids[2];
    if (basis->op == tSPLINEEXPR)
        emit(basis);
    emit2(op, translate_spline(basis->op));
}

static void emit_spline(tree* t, int op)
{
    emit(t->kids[1]);
    emit2(oPUSHC, llen(t->kids[1]));
    emit_value(t->kids[0]);
    emit_basis(t, op);
}

// Control points held in an array: the machine takes the array and its length in place of
// pushed points and a count.
static void emit_spline_array(tree* t, int push_op, int op)
{
    int array = t->kids[1]->kids[1]->off;
    emit2(push_op, array);
    emit2(oPUSHALEN, array);
    emit_value(t->kids[0]);
    emit_basis(t, op);
}

// The component setters address one float inside a triple, so an element of a triple array
// takes the float index prefix.
static void emit_set_component(tree* t, int op)
{
    tree* target = t->kids[0];
    emit_value(t->kids[1]);
    if (t->op == tSETCOMP)
        emit_value(t->kids[2]);
    if (target->op == tINDEX3) {
        emit_value(target->kids[0]);
        emit1(oARR);
    }
    emit2(op, target->off);
}

// The statement has pushed the inputs; the instruction leaves the results, which are stored
// into the targets in argument order.
static void emit_fresnel(tree* t)
{
    emit1(t->kids[2] != nullptr && t->kids[3] != nullptr ? oFRESNEL2 : oFRESNEL);
    for (tree* target : t->kids)
        if (target != nullptr)
            store_into(target, istriple(target->ty) ? target->ty : tFLOAT, oASSIGN, oASSIGN3, oASSIGN);
}

[[noreturn]] static void unknown_op(int op)
{
    std::fprintf(stderr, "ERROR: Unknown op: %d\n", op);
    std::exit(1);
}

void emit(tree* t)
{
    lines_node_scope place(t);
    switch (t->op) {
    // Leaves and array elements.
    case tFLOAT: emit2(oPUSH, t->off); break;
    case tCOLOR:
    case tPOINT:
    case tNORMAL:
    case tVECTOR: emit2(oPUSH3, t->off); break;
    case tSTRING: emit2(oPUSHS, t->off); break;
    case tINDEX:
        emit_value(t->kids[0]);
        emit1(oARR);
        emit2(oPUSH, t->off);
        break;
    case tINDEX3:
        emit_value(t->kids[0]);
        emit1(oARR3);
        emit2(oPUSH3, t->off);
        break;
    case tPI: emit1(oPI); break;
    case tNULLOP: break;
    case tFUNCTION: emit_helper_call(t); break;

    // Stores.
    case '=':
    case 'P': emit_store(t, oASSIGN, oASSIGN3, oASSIGNS); break;
    case tPLUSEQ: emit_store(t, oADDEQ, oADDEQ3, oADDEQ); break;
    case tMINUSEQ: emit_store(t, oSUBEQ, oSUBEQ3, oSUBEQ); break;
    case tTIMESEQ: emit_store(t, oMULEQ, oMULEQ3, oMULEQ); break;
    case tDIVEQ: emit_store(t, oDIVEQ, oDIVEQ3, oDIVEQ); break;

    // Operators.
    case '+': emit_binary(t, istriple(t->ty) ? oADD3 : oADD); break;
    case '-': emit_binary(t, istriple(t->ty) ? oSUB3 : oSUB); break;
    case '*': emit_binary(t, istriple(t->ty) ? oMUL3 : oMUL); break;
    case '/': emit_binary(t, istriple(t->ty) ? oDIV3 : oDIV); break;
    case '.': emit_binary(t, oDOTP); break;
    case '^': emit_binary(t, oCROSSP); break;
    case tUMINUS:
        // By the operand's size: a cast may have relabelled the node as a colour.
        emit_value(t->kids[0]);
        emit1(istriple(t->kids[0]->ty) ? oNEGATE3 : oNEGATE);
        break;
    case tCVTF2TRIPLE:
        emit_value(t->kids[0]);
        emit1(oCF2T);
        break;
    case tTRIPLEEXPR:
        // Three floats pushed where one value of the context type was expected would leave
        // the machine stack two slots off.
        if (!istriple(t->ty))
            error_at(t->range, "Triple expression used as a single value");
        emit_value(t->kids[0]);
        emit_value(t->kids[1]);
        emit_value(t->kids[2]);
        break;
    case tCSEXPR:
    case tPSEXPR:
    case tSPLINEEXPR: emit_value(t->kids[0]); break;

    // Lists: the last element is the head and is pushed first.
    case ',':
        emit_value(t->kids[1]);
        if (t->kids[0] != nullptr)
            emit(t->kids[0]);
        break;
    case 'F': emit_value(t->kids[1]); break;

    // Conditions.
    case tEQ: emit_compare(t, t->kids[0]->ty == tSTRING ? oNES : oNE); break;
    case tEQ3: emit_compare(t, t->kids[0]->ty == tSTRING ? oNES : oNE3); break;
    case tNE: emit_compare(t, t->kids[0]->ty == tSTRING ? oEQS : oEQ); break;
    case tNE3: emit_compare(t, t->kids[0]->ty == tSTRING ? oEQS : oEQ3); break;
    case tLT: emit_compare(t, oGE); break;
    case tGT: emit_compare(t, oLE); break;
    case tLE: emit_compare(t, oGT); break;
    case tGE: emit_compare(t, oLT); break;
    case tAND:
        emit(t->kids[0]);
        emit(t->kids[1]);
        t->tree_patch.falselist = merge(t->kids[0]->tree_patch.falselist, t->kids[1]->tree_patch.falselist);
        break;
    case tOR: emit_or(t); break;
    case tQU: emit_conditional(t); break;

    // Built-ins that push their arguments in order and add one instruction.
    case tAMBIENT: emit_builtin(t, oAMBIENT); break;
    case tRANDOM: emit_builtin(t, oRANDOM); break;
    case tRANDOM3: emit_builtin(t, oRANDOM3); break;
    case tSIN: emit_builtin(t, oSIN); break;
    case tASIN: emit_builtin(t, oASIN); break;
    case tCOS: emit_builtin(t, oCOS); break;
    case tACOS: emit_builtin(t, oACOS); break;
    case tTAN: emit_builtin(t, oTAN); break;
    case tATAN: emit_builtin(t, oATAN); break;
    case tRADIANS: emit_builtin(t, oRADIANS); break;
    case tDEGREES: emit_builtin(t, oDEGREES); break;
    case tSQRT: emit_builtin(t, oSQRT); break;
    case tSQR: emit_builtin(t, oSQR); break;
    case tINVSQRT: emit_builtin(t, oINVSQRT); break;
    case tEXP: emit_builtin(t, oEXP); break;
    case tABS: emit_builtin(t, oABS); break;
    case tSIGN: emit_builtin(t, oSIGN); break;
    case tCEIL: emit_builtin(t, oCEIL); break;
    case tFLOOR: emit_builtin(t, oFLOOR); break;
    case tROUND: emit_builtin(t, oROUND); break;
    case tXCOMP: emit_builtin(t, oXCOMP); break;
    case tYCOMP: emit_builtin(t, oYCOMP); break;
    case tZCOMP: emit_builtin(t, oZCOMP); break;
    case tLENGTH: emit_builtin(t, oLENGTH); break;
    case tAREA: emit_builtin(t, oAREA); break;
    case tNORMALIZE: emit_builtin(t, oNORMALIZE); break;
    case tCALCULATENORMAL: emit_builtin(t, oCALCULATENORMAL); break;
    case tDIFFUSE: emit_builtin(t, oDIFFUSE); break;
    case tDU: emit_builtin(t, oDU); break;
    case tDU3: emit_builtin(t, oDU3); break;
    case tDV: emit_builtin(t, oDV); break;
    case tDV3: emit_builtin(t, oDV3); break;
    case tDEPTH: emit_builtin(t, oDEPTH); break;
    case tATAN2: emit_builtin(t, oATAN2); break;
    case tPOW: emit_builtin(t, oPOW); break;
    case tMOD: emit_builtin(t, oMOD); break;
    case tSTEP: emit_builtin(t, oSTEP); break;
    case tCOMP: emit_builtin(t, oCOMP); break;
    case tDISTANCE: emit_builtin(t, oDISTANCE); break;
    case tREFLECT: emit_builtin(t, oREFLECT); break;
    case tTRACE: emit_builtin(t, oTRACE); break;
    case tDERIV: emit_builtin(t, oDERIV); break;
    case tDERIV3: emit_builtin(t, oDERIV3); break;
    case tCLAMP: emit_builtin(t, oCLAMP); break;
    case tCLAMP3: emit_builtin(t, oCLAMP3); break;
    case tSMOOTHSTEP: emit_builtin(t, oSMOOTHSTEP); break;
    case tFACEFORWARD: emit_builtin(t, oFACEFORWARD); break;
    case tREFRACT: emit_builtin(t, oREFRACT); break;
    case tMIX: emit_builtin(t, oMIX); break;
    case tMIX3: emit_builtin(t, oMIX3); break;
    case tPHONG: emit_builtin(t, oPHONG); break;
    case tSPECULAR: emit_builtin(t, oSPECULAR); break;
    case tPTLINED: emit_builtin(t, oPTLINED); break;
    case tSPECULARBRDF: emit_builtin(t, oSPECULARBRDF); break;
    case tROTATE: emit_builtin(t, oROTATE); break;

    // Built-ins with operands or a shape of their own.
    case tLOG:
        emit_value(t->kids[0]);
        if (t->kids[1] != nullptr) {
            emit_value(t->kids[1]);
            emit1(oLOG2);
        } else {
            emit1(oLOG);
        }
        break;
    case tMIN: emit_min_max(t, oMIN); break;
    case tMIN3: emit_min_max(t, oMIN3); break;
    case tMAX: emit_min_max(t, oMAX); break;
    case tMAX3: emit_min_max(t, oMAX3); break;
    case tNOISE: emit_noise(t, oNOISE); break;
    case tNOISE3: emit_noise(t, oNOISE3); break;
    case tCELLNOISE: emit_noise(t, oCELLNOISE); break;
    case tCELLNOISE3: emit_noise(t, oCELLNOISE3); break;
    case tPNOISE: emit_pnoise(t, oPNOISE); break;
    case tPNOISE3: emit_pnoise(t, oPNOISE3); break;
    case tTRANSFORM: emit_transform(t, oTRANSFORM, tPSEXPR, translate_pspace); break;
    case tNTRANSFORM: emit_transform(t, oNTRANSFORM, tPSEXPR, translate_pspace); break;
    case tVTRANSFORM: emit_transform(t, oVTRANSFORM, tPSEXPR, translate_pspace); break;
    case tCTRANSFORM: emit_transform(t, oCTRANSFORM, tCSEXPR, translate_cspace); break;
    case tSPLINE: emit_spline(t, oSPLINE); break;
    case tSPLINE3: emit_spline(t, oSPLINE3); break;
    case tSPLINEARR: emit_spline_array(t, oPUSHARR, oSPLINE); break;
    case tSPLINEARR3: emit_spline_array(t, oPUSHARR3, oSPLINE3); break;
    case tSETCOMP: emit_set_component(t, oSETCOMP); break;
    case tSETXCOMP: emit_set_component(t, oSETXCOMP); break;
    case tSETYCOMP: emit_set_component(t, oSETYCOMP); break;
    case tSETZCOMP: emit_set_component(t, oSETZCOMP); break;
    case tFRESNEL: emit_fresnel(t); break;

    default: unknown_op(t->op);
    }
}

int translate_cspace(int cspace)
{
    switch (cspace) {
    case tCSRGB: return 1;
    case tCSHSV: return 2;
    case tCSHSL: return 3;
    case tCSXYZ: return 4;
    case tCSXY_Y: return 5;
    case tCSYIQ: return 6;
    default: return 0;
    }
}

// The current space is the world space as far as the machine is concerned.
int translate_pspace(int pspace)
{
    switch (pspace) {
    case tPSRASTER: return 1;
    case tPSSCREEN: return 2;
    case tPSCAMERA: return 3;
    case tPSWORLD: return 4;
    case tPSOBJECT: return 5;
    case tPSSHADER: return 6;
    case tPSCURRENT: return 4;
    case tPSNDC: return 7;
    default: return 0;
    }
}

int translate_spline(int stype)
{
    switch (stype) {
    case tCATMULL_ROM: return 1;
    case tBEZIER: return 2;
    case tBSPLINE: return 3;
    case tHERMITE: return 4;
    case tLINEAR: return 5;
    default: return 0;
    }
}
