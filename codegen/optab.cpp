// The instruction table: mnemonic and size of every opcode, in opcode order, and the classes
// of opcodes that the fix-up passes, the listing and the inlining treat specially.
#include "opcodes.h"

#include "diag.h"
#include "gener.h"

constexpr ops optab[NUM_OPCODES] = {
    {oABS, "abs", 1},
    {oACOS, "acos", 1},
    {oADD, "add", 1},
    {oADD3, "add3", 1},
    {oADDEQ, "addeq", 3},
    {oADDEQ3, "addeq3", 3},
    {oAMBIENT, "ambient", 1},
    {oAREA, "area", 1},
    {oARR, "arr", 1},
    {oARR3, "arr3", 1},
    {oASIN, "asin", 1},
    {oASSIGN, "assign", 3},
    {oASSIGN3, "assign3", 3},
    {oASSIGNS, "assigns", 3},
    {oATAN, "atan", 1},
    {oATAN2, "atan2", 1},
    {oCALCULATENORMAL, "calculatenormal", 1},
    {oCALL, "call", 5},
    {oCEIL, "ceil", 1},
    {oCELLNOISE, "cellnoise", 3},
    {oCELLNOISE3, "cellnoise3", 3},
    {oCF2T, "cf2t", 1},
    {oCHK, "chk", 1},
    {oCLAMP, "clamp", 1},
    {oCLAMP3, "clamp3", 1},
    {oCOMP, "comp", 1},
    {oCOS, "cos", 1},
    {oCROSSP, "crossp", 1},
    {oCTRANSFORM, "ctransform", 5},
    {oDEGREES, "degrees", 1},
    {oDEPTH, "depth", 1},
    {oDERIV, "deriv", 1},
    {oDERIV3, "deriv3", 1},
    {oDIFFUSE, "diffuse", 1},
    {oDISTANCE, "distance", 1},
    {oDIV, "div", 1},
    {oDIV3, "div3", 1},
    {oDIVEQ, "diveq", 3},
    {oDIVEQ3, "diveq3", 3},
    {oDOTP, "dotp", 1},
    {oDU, "du", 1},
    {oDU3, "du3", 1},
    {oDV, "dv", 1},
    {oDV3, "dv3", 1},
    {oEND, "end", 1},
    {oENDINIT, "endinit", 1},
    {oEQ, "eq", 3},
    {oEQ3, "eq3", 3},
    {oEQS, "eqs", 3},
    {oEXP, "exp", 1},
    {oFSTART, "fstart", 1},
    {oFACEFORWARD, "faceforward", 1},
    {oFLOOR, "floor", 1},
    {oFRESNEL, "fresnel", 1},
    {oFRESNEL2, "fresnel2", 1},
    {oGE, "ge", 3},
    {oGT, "gt", 3},
    {oILLUM1, "illum1", 3},
    {oILLUM3, "illum3", 3},
    {oINVSQRT, "inversesqrt", 1},
    {oJMP, "jmp", 3},
    {oLE, "le", 3},
    {oLENGTH, "length", 1},
    {oLOG, "log", 1},
    {oLOG2, "log2", 1},
    {oLT, "lt", 3},
    {oMAX, "max", 1},
    {oMAX3, "max3", 1},
    {oMIN, "min", 1},
    {oMIN3, "min3", 1},
    {oMIX, "mix", 1},
    {oMIX3, "mix3", 1},
    {oMOD, "mod", 1},
    {oMUL, "mul", 1},
    {oMUL3, "mul3", 1},
    {oMULEQ, "muleq", 3},
    {oMULEQ3, "muleq3", 3},
    {oNE, "ne", 3},
    {oNE3, "ne3", 3},
    {oNES, "nes", 3},
    {oNEGATE, "negate", 1},
    {oNEGATE3, "negate3", 1},
    {oNOISE, "noise", 3},
    {oNOISE3, "noise3", 3},
    {oNORMALIZE, "normalize", 1},
    {oNTRANSFORM, "ntransform", 5},
    {oPHONG, "phong", 1},
    {oPI, "pi", 1},
    {oPNOISE, "pnoise", 3},
    {oPNOISE3, "pnoise3", 3},
    {oPOP, "pop", 1},
    {oPOP3, "pop3", 1},
    {oPOW, "pow", 1},
    {oPRINTF, "printf", 5},
    {oPTLINED, "ptlined", 1},
    {oPUSH, "push", 3},
    {oPUSH3, "push3", 3},
    {oPUSHALEN, "pushalen", 3},
    {oPUSHARR, "pusharr", 3},
    {oPUSHARR3, "pusharr3", 3},
    {oPUSHC, "pushc", 3},
    {oPUSHS, "pushs", 3},
    {oRADIANS, "radians", 1},
    {oRANDOM, "random", 1},
    {oRANDOM3, "random3", 1},
    {oREFLECT, "reflect", 1},
    {oREFRACT, "refract", 1},
    {oRET, "ret", 1},
    {oROTATE, "rotate", 1},
    {oROUND, "round", 1},
    {oSETCOMP, "setcomp", 3},
    {oSETXCOMP, "setxcomp", 3},
    {oSETYCOMP, "setycomp", 3},
    {oSETZCOMP, "setzcomp", 3},
    {oSIGN, "sign", 1},
    {oSIN, "sin", 1},
    {oSMOOTHSTEP, "smoothstep", 1},
    {oSPECULAR, "specular", 1},
    {oSPECULARBRDF, "specularbrdf", 1},
    {oSPLINE, "spline", 3},
    {oSPLINE3, "spline3", 3},
    {oSQR, "sqr", 1},
    {oSQRT, "sqrt", 1},
    {oSTEP, "step", 1},
    {oSUB, "sub", 1},
    {oSUB3, "sub3", 1},
    {oSUBEQ, "subeq", 3},
    {oSUBEQ3, "subeq3", 3},
    {oTAN, "tan", 1},
    {oTRACE, "trace", 1},
    {oTRANSFORM, "transform", 5},
    {oVTRANSFORM, "vtransform", 5},
    {oXCOMP, "xcomp", 1},
    {oYCOMP, "ycomp", 1},
    {oZCOMP, "zcomp", 1},
};

constexpr bool rows_in_opcode_order()
{
    for (int i = 0; i < NUM_OPCODES; i++)
        if (optab[i].op != i + 1)
            return false;
    return true;
}
static_assert(sizeof(optab) / sizeof(optab[0]) == NUM_OPCODES, "one row per opcode");
static_assert(rows_in_opcode_order(), "row i describes opcode i + 1, so opcodes run from 1 to NUM_OPCODES");

// The table is in opcode order, so an opcode is its own row number.
const ops* get_op(int op)
{
    // Zero is no opcode, so it is refused along with negative and too large values. yyerror does
    // not return, so the index below stays inside the table.
    if (op < 1 || op > NUM_OPCODES)
        yyerror("Code generation error: invalid op.\n");
    return &optab[op - 1];
}

// Each opcode listed here is three bytes long, so its one operand fills the two bytes after the
// opcode. None of them is also in is_offset_op, so an operand falls under one class at most.
int is_branch_op(int op)
{
    switch (op) {
    case oEQ:
    case oEQ3:
    case oEQS:
    case oGE:
    case oGT:
    case oILLUM1:
    case oILLUM3:
    case oJMP:
    case oLE:
    case oLT:
    case oNE:
    case oNE3:
    case oNES: return 1;
    // Unlike get_op, a value that is no opcode is not an error here; it just belongs to no class.
    default: return 0;
    }
}

int is_offset_op(int op)
{
    switch (op) {
    case oADDEQ:
    case oADDEQ3:
    case oASSIGN:
    case oASSIGN3:
    case oASSIGNS:
    case oDIVEQ:
    case oDIVEQ3:
    case oMULEQ:
    case oMULEQ3:
    // The only five-byte instruction in this list. At position 40 its first operand is at 41 and
    // 42, which the result 1 leads to; the second, at 43 and 44, is not covered by this answer.
    case oPRINTF:
    case oPUSH:
    case oPUSH3:
    case oPUSHALEN:
    case oPUSHARR:
    case oPUSHARR3:
    case oPUSHS:
    case oSETCOMP:
    case oSETXCOMP:
    case oSETYCOMP:
    case oSETZCOMP:
    case oSUBEQ:
    case oSUBEQ3: return 1;
    default: return 0;
    }
}

// These three are also in is_offset_op, which answers 1 for storage offsets and string indexes
// alike, so this test is what tells the two apart. oEQS and oNES are left out because their
// operand belongs to the branch class.
int is_string_op(int op)
{
    return op == oASSIGNS || op == oPRINTF || op == oPUSHS;
}
