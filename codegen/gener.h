// Code generation: the code buffer and its emitters, expression trees, type rules, jump
// lists, tree emission and the instruction table.
#ifndef KELVAC_GENER_H
#define KELVAC_GENER_H

#include "shade.h"

// codegen/gener.cpp: code buffer, trees, type rules, lists, jump lists
void gener_init();  // empties the code buffer, restarts the node serials
int get_dot();
void set_dot(int new_dot);
void emit1(int c);  // fails when the code buffer is full
void emitshort(int n);
// Operands are 16 bits, high byte first; buf is the code buffer or the writer's view of it.
int read_operand(const unsigned char* buf, int pos);
void store_operand(unsigned char* buf, int pos, int n);  // only the low 16 bits of n are kept
void storeshort(int pos, int n);                         // store_operand into the code buffer
// The position after the helper-function body that opens with the oFSTART at pos, its
// matching oRET included; size bounds the search.
int body_end(const unsigned char* buf, int pos, int size);
void emit2(int op, int n);
void emit3(int op, int a, int b);
tree* node2(int op, int ty, tree* l, tree* r);
tree* node3(int op, int ty, tree* p0, tree* p1, tree* p2);
tree* node4(int op, int ty, tree* p0, tree* p1, tree* p2, tree* p3);
tree* constnode(int ty, int offset);
bool istriple(int type);       // color, point, normal, vector
bool isgeomtriple(int type);   // point, normal, vector
int slots_of(int type);        // float slots of one value: a float 1, a triple 3, anything else 0
int element_stride(int type);  // storage units between array elements: slots, or one string index
tree* arithnode(int op, tree* l, tree* r);  // null when the types do not combine
int assigntype(int lty, int rty);           // lty when rty may be stored into lty, else -1
// A float value meeting a triple of type `type` is wrapped in tCVTF2TRIPLE; any other value
// is returned as it is. The caller checks with assigntype first and reports its own message.
tree* promote(int type, tree* value);
tree* relequiv(int op, int op3, tree* l, tree* r);
tree* relop(int op, tree* l, tree* r);
int llen(tree* list);
int tlen(tree* list);
int check_list_args(tree* list);
ilist* mkilist(int n);
ilist* merge(ilist* p1, ilist* p2);
void backpatch(ilist* list, int n);
void notexpression(tree* t);
int gen_arr_initializer(int type, int dim, int init_offs, tree* initializers);

// codegen/emit.cpp: tree emission
void emit(tree* t);                 // an assignment at the top stores and leaves nothing
void emit_value(tree* t);           // a tree whose value is used: an assignment also pushes it
bool is_assignment(const tree* t);  // =, +=, -=, *= or /=: emitted, it stores and leaves nothing
int translate_cspace(int cspace);
int translate_pspace(int pspace);
int translate_spline(int stype);

// codegen/optab.cpp: the instruction table
const struct ops* get_op(int op);  // fails for a byte that is no opcode
int is_branch_op(int op);
// 1 when the instruction's first operand is a storage offset or a string index, else 0. The 1
// is also that operand's distance from the opcode byte: callers add the result to an
// instruction's position to reach the operand, so it stays 1, not merely true.
int is_offset_op(int op);
int is_string_op(int op);

#endif
