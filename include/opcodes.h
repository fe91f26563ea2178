// The instruction set of the shader virtual machine. An instruction is an opcode byte
// followed by zero, one or two 16-bit operands, high byte first. Each line gives the operands
// in [brackets] and the stack effect: f a float, t a triple, s a string; values left of the
// arrow are popped (the last one from the top), values right of it are pushed.
#ifndef KELVAC_OPCODES_H
#define KELVAC_OPCODES_H

enum opcodes {
    oABS = 1,               // f -> f
    oACOS = 2,              // f -> f
    oADD = 3,               // f f -> f
    oADD3 = 4,              // t t -> t
    oADDEQ = 5,             // [storage offset of the float target] f ->
    oADDEQ3 = 6,            // [storage offset of the triple target] t ->
    oAMBIENT = 7,           // -> t
    oAREA = 8,              // t -> f
    oARR = 9,               // f ->, indexes the next instruction
    oARR3 = 10,             // f ->, indexes the next instruction
    oASIN = 11,             // f -> f
    oASSIGN = 12,           // [storage offset of the float target] f ->
    oASSIGN3 = 13,          // [storage offset of the triple target] t ->
    oASSIGNS = 14,          // [string index of the string target] s ->
    oATAN = 15,             // f -> f
    oATAN2 = 16,            // f f -> f
    oCALCULATENORMAL = 17,  // t -> t
    oCALL = 18,             // [two operands] never emitted: helper functions are inlined
    oCEIL = 19,             // f -> f
    oCELLNOISE = 20,        // [dimension, 1 to 4] position (f, f f, t or t f) -> f
    oCELLNOISE3 = 21,       // [dimension, 1 to 4] position (f, f f, t or t f) -> t
    oCF2T = 22,             // f -> t
    oCHK = 23,              // no effect
    oCLAMP = 24,            // f f f -> f
    oCLAMP3 = 25,           // t t t -> t
    oCOMP = 26,             // t f -> f
    oCOS = 27,              // f -> f
    oCROSSP = 28,           // t t -> t
    oCTRANSFORM = 29,       // [colour space converted to; colour space converted from] t [s] [s] -> t
    oDEGREES = 30,          // f -> f
    oDEPTH = 31,            // t -> f
    oDERIV = 32,            // f f -> f
    oDERIV3 = 33,           // t f -> t
    oDIFFUSE = 34,          // t -> t
    oDISTANCE = 35,         // t t -> f
    oDIV = 36,              // f f -> f
    oDIV3 = 37,             // t t -> t
    oDIVEQ = 38,            // [storage offset of the float target] f ->
    oDIVEQ3 = 39,           // [storage offset of the triple target] t ->
    oDOTP = 40,             // t t -> f
    oDU = 41,               // f -> f
    oDU3 = 42,              // t -> t
    oDV = 43,               // f -> f
    oDV3 = 44,              // t -> t
    oEND = 45,              // ends the shader
    oENDINIT = 46,          // ends the parameter defaults
    oEQ = 47,               // [jump target (code position); taken when the two floats are equal] f f ->
    oEQ3 = 48,              // [jump target; taken when the two triples are equal] t t ->
    oEQS = 49,              // [jump target; taken when the two strings are equal] s s ->
    oEXP = 50,              // f -> f
    oFSTART = 51,           // opens a helper-function body
    oFACEFORWARD = 52,      // t t t -> t
    oFLOOR = 53,            // f -> f
    oFRESNEL = 54,          // t t f -> kt kr
    oFRESNEL2 = 55,         // t t f -> T R kt kr
    oGE = 56,               // [jump target; taken when first >= second] f f ->
    oGT = 57,               // [jump target; taken when first > second] f f ->
    oILLUM1 = 58,           // [jump target: the body] position stays pushed; the next instruction exits
    oILLUM3 = 59,           // [jump target: the body] position, axis and angle stay pushed
    oINVSQRT = 60,          // f -> f
    oJMP = 61,              // [jump target; unconditional] no effect
    oLE = 62,               // [jump target; taken when first <= second] f f ->
    oLENGTH = 63,           // t -> f
    oLOG = 64,              // f -> f
    oLOG2 = 65,             // f f -> f
    oLT = 66,               // [jump target; taken when first < second] f f ->
    oMAX = 67,              // f f -> f
    oMAX3 = 68,             // t t -> t
    oMIN = 69,              // f f -> f
    oMIN3 = 70,             // t t -> t
    oMIX = 71,              // f f f -> f
    oMIX3 = 72,             // t t f -> t
    oMOD = 73,              // f f -> f
    oMUL = 74,              // f f -> f
    oMUL3 = 75,             // t t -> t
    oMULEQ = 76,            // [storage offset of the float target] f ->
    oMULEQ3 = 77,           // [storage offset of the triple target] t ->
    oNE = 78,               // [jump target; taken when the two floats differ] f f ->
    oNE3 = 79,              // [jump target; taken when the two triples differ] t t ->
    oNES = 80,              // [jump target; taken when the two strings differ] s s ->
    oNEGATE = 81,           // f -> f
    oNEGATE3 = 82,          // t -> t
    oNOISE = 83,            // [dimension, 1 to 4] position (f, f f, t or t f) -> f
    oNOISE3 = 84,           // [dimension, 1 to 4] position (f, f f, t or t f) -> t
    oNORMALIZE = 85,        // t -> t
    oNTRANSFORM = 86,       // [point space code converted to; point space code converted from] t [s] [s] -> t
    oPHONG = 87,            // t t f -> t
    oPI = 88,               // -> f
    oPNOISE = 89,           // [dimension, 1 to 4] position and period -> f
    oPNOISE3 = 90,          // [dimension, 1 to 4] position and period -> t
    oPOP = 91,              // f ->
    oPOP3 = 92,             // t ->
    oPOW = 93,              // f f -> f
    oPRINTF = 94,           // [string index of the format; float slots of the arguments] the slots ->
    oPTLINED = 95,          // t t t -> f
    oPUSH = 96,             // [storage offset of the float] -> f
    oPUSH3 = 97,            // [storage offset of the triple] -> t
    oPUSHALEN = 98,         // [storage offset of the array] -> f (the array length)
    oPUSHARR = 99,          // [storage offset of the float array] -> the array's floats
    oPUSHARR3 = 100,        // [storage offset of the triple array] -> the array's triples
    oPUSHC = 101,           // [a count: the number of spline control points] -> f (the count)
    oPUSHS = 102,           // [string index] -> s
    oRADIANS = 103,         // f -> f
    oRANDOM = 104,          // -> f
    oRANDOM3 = 105,         // -> t
    oREFLECT = 106,         // t t -> t
    oREFRACT = 107,         // t t f -> t
    oRET = 108,             // closes a helper-function body
    oROTATE = 109,          // t f t t -> t
    oROUND = 110,           // f -> f
    oSETCOMP = 111,         // [storage offset of the triple target] f f ->
    oSETXCOMP = 112,        // [storage offset of the triple target] f ->
    oSETYCOMP = 113,        // [storage offset of the triple target] f ->
    oSETZCOMP = 114,        // [storage offset of the triple target] f ->
    oSIGN = 115,            // f -> f
    oSIN = 116,             // f -> f
    oSMOOTHSTEP = 117,      // f f f -> f
    oSPECULAR = 118,        // t t f -> t
    oSPECULARBRDF = 119,    // t t t f -> t
    oSPLINE = 120,          // [spline basis code] points count value [s] -> f
    oSPLINE3 = 121,         // [spline basis code] points count value [s] -> t
    oSQR = 122,             // f -> f
    oSQRT = 123,            // f -> f
    oSTEP = 124,            // f f -> f
    oSUB = 125,             // f f -> f
    oSUB3 = 126,            // t t -> t
    oSUBEQ = 127,           // [storage offset of the float target] f ->
    oSUBEQ3 = 128,          // [storage offset of the triple target] t ->
    oTAN = 129,             // f -> f
    oTRACE = 130,           // t t -> t
    oTRANSFORM = 131,       // [point space code converted to; point space code converted from] t [s] [s] -> t
    oVTRANSFORM = 132,      // [point space code converted to; point space code converted from] t [s] [s] -> t
    oXCOMP = 133,           // t -> f
    oYCOMP = 134,           // t -> f
    oZCOMP = 135,           // t -> f
};

// Opcodes run from 1 to NUM_OPCODES. The instruction set is fixed at these 135 operations, which
// the ray tracer runs: a language change compiles to them and never adds one (docs/hacking.md).
constexpr int NUM_OPCODES = 135;

// One row of the instruction table.
struct ops {
    int op;            // the opcode
    const char* name;  // mnemonic of the listing
    int size;          // whole instruction in bytes: 1, 3 or 5
};

extern const ops optab[NUM_OPCODES];  // codegen/optab.cpp: one row per opcode, in order

#endif
