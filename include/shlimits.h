// Every fixed limit of the compiler, with the reason for its value.
#ifndef KELVAC_SHLIMITS_H
#define KELVAC_SHLIMITS_H

constexpr int MEM_BLOCK_SLOTS = 50;       // tracked pointers per allocation-table block
constexpr int INITIAL_PARSE_DEPTH = 200;  // parser stack entries before the first doubling
constexpr int MAX_PARSE_DEPTH = 10000;    // parser stack entries at most; deeper input overflows
constexpr int CODE_SIZE = 16384;          // bytes in the code buffer; every position fits a 16-bit operand
constexpr int MAX_TREE_DEPTH = 10000;     // nodes on one path of an expression; emission recurses along it
constexpr int SYMTAB_SIZE = 101;          // hash buckets of the symbol table; the hash is taken modulo this
constexpr int MAX_ACTIVE_SYMBOLS = 1000;  // symbols visible at once on the active symbol stack
constexpr int MAX_CONTEXTS = 50;          // contexts open at once, "GLOBAL" included
constexpr int MAX_BLOCKS = 50;            // blocks open at once in one context
constexpr int MAX_LOOPS = 50;             // loops open at once; a break level counts outward through them
constexpr int NUM_BUILTINS = 20;          // built-in variables; they fill storage offsets 0 to 43
constexpr int MAX_STORAGE = 32768;        // storage slots; offsets are read back as signed 16-bit operands
constexpr int MAX_STRINGS = 65536;        // string indices; each is a 16-bit operand
constexpr int TYPE_STACK_SIZE = 100;      // context types saved by nested casts; the 100th push overflows

#endif
