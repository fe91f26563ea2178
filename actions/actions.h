// The functions the grammar's actions call, one group per area of the language. Each takes
// the values of a rule's right side and returns the value of its left side.
#ifndef KELVAC_ACTIONS_H
#define KELVAC_ACTIONS_H

#include "shade.h"

// actions/decls.cpp: shaders, helper functions, declarations, statement lists
void decls_init();
void shader_params_begin();
void shader_params_end();
char* open_shader(char* name);
void shader_def(int type, char* name, int start);
int set_shader_type(int type);
void func_params_begin();
void func_body_begin();
void function_def(int type, char* name);
void open_function();
char* func_name_decl(char* name);
void inline_function_def(char* name);
patch end_stmt_list(patch list);
patch empty_stmt_list();
void stmt_prologue();
patch stmt_list_stmt(patch list, int start, patch stmt);
patch stmt_list_decl(patch list, int start);
patch stmt_list_function(patch list);
void begin_type_def();
void scalar_decl(char* name, int type, tree* init, const source_range& name_at);
void array_decl(char* name, int dim, int type, tree* init, const source_range& name_at);
int reserve_array_storage();
int open_array_dim();
int array_dim(double dim);
tree* init_list(tree* element, tree* rest);
tree* init_value(int type, tree* value);
tree* init_string(int type, int string_index);
void add_type_modifier(int flag);
int set_void_type();
int set_var_type(int type);
int reserve_scalar_storage();

// actions/stmts.cpp: statements and control flow
void stmts_init();
int body_start();
patch else_jump();
int for_init(tree* init);
int while_head();
patch illuminance_head();
patch if_stmt(tree* cond, patch then_stmt);
patch if_else_stmt(tree* cond, patch then_stmt, patch else_jmp, int else_start, patch else_stmt);
patch for_stmt(int top, tree* cond, tree* incr, patch body);
patch while_stmt(int top, tree* cond, patch body);
patch break_stmt(int level_const);
patch continue_stmt(int level_const);
void return_expr_begin();
patch return_stmt(tree* value, const source_range& keyword);
void return_string_begin();
patch return_string_stmt(int string_index, const source_range& keyword);
patch assign_stmt(tree* assignment);
patch call_stmt(tree* call);
patch builtin_stmt(tree* call);
patch printf_stmt(tree* format, tree* args);
patch printf_const_stmt(int format_index, tree* args);
patch set_component_stmt(int op, tree* target, tree* value);
patch setcomp_stmt(tree* target, tree* index, tree* value);
void illuminance_args(tree* position, tree* axis, tree* angle);
patch illuminance_stmt(tree* position, tree* axis, tree* angle, int head, patch jumps, int body, patch stmt);
patch fresnel_stmt(tree* dir, tree* normal, tree* eta, tree* kr, tree* kt, tree* refl, tree* trans);
patch empty_stmt();

// actions/exprs.cpp: expressions, constants, identifiers, calls of helper functions
void exprs_init();
int type_context();
tree* color_space_const(int string_index);
tree* color_space_expr(tree* name);
tree* point_space_const(int string_index);
tree* point_space_expr(tree* name);
tree* call_expr(char* name, tree* args);
tree* list_append(tree* list, tree* element);
tree* arg_list(tree* list, tree* last);
tree* comma_list(tree* list, tree* element);
void assign_target_type(tree* target);
tree* assign_expr(tree* target, int op, tree* value);
tree* float_leaf(int offset);
tree* pi_leaf();
tree* triple_expr(tree* first, tree* second, tree* third);
void cast_begin(int type);
tree* float_cast(tree* operand);
tree* triple_cast(int type, tree* operand);
tree* color_space_cast(tree* space, tree* operand);
tree* point_space_cast(int type, tree* space, tree* operand);
tree* negate_expr(tree* operand, const source_range& minus, const source_range& operand_at);
tree* dot_expr(tree* left, tree* right);
tree* arith_expr(int op, tree* left, tree* right);
tree* cross_expr(tree* left, tree* right);
tree* equality_expr(int op, int op3, tree* left, tree* right);
tree* order_expr(int op, tree* left, tree* right);
tree* not_expr(tree* cond);
tree* and_expr(tree* left, tree* right);
tree* or_expr(tree* left, tree* right);
tree* condition(tree* cond);
tree* cond_value_expr(tree* cond, tree* if_true, tree* if_false);
int number_constant(double value);
int string_constant(char* text);
tree* target_ident(tree* ident);
tree* ident_expr(char* name);
tree* const_index_expr(char* name, double index);
tree* index_expr(char* name, tree* index);

// actions/mathfns.cpp: math, geometry and noise built-ins
tree* float_fn1(int op, tree* a);
tree* float_fn2(int op, tree* a, tree* b);
// check_list_args runs first, so the float form needs to test only the type of the list's head.
tree* min_max_fn(int op, tree* a, tree* b, tree* more);
tree* clamp_fn(tree* a, tree* lo, tree* hi);
tree* smoothstep_fn(tree* a, tree* b, tree* c);
tree* component_fn(int op, tree* a);
// A literal index must be exactly 0, 1 or 2: 1 gives tYCOMP, 1.5 is an error.
tree* comp_fn(tree* a, tree* index);
tree* length_fn(tree* a);
tree* distance_fn(tree* a, tree* b);
tree* normalize_fn(tree* a);
tree* faceforward_fn(tree* a, tree* b, tree* c);
tree* reflect_fn(tree* a, tree* b);
tree* refract_fn(tree* a, tree* b, tree* c);
// Only b is promoted, so a float a with a triple b is refused.
tree* mix_fn(tree* a, tree* b, tree* t);
tree* noise_fn(int op, int context_type, tree* x, tree* y);
// A null q selects the two-argument form, in which t carries the period of p.
tree* pnoise_fn(int context_type, tree* p, tree* t, tree* q, tree* r);
tree* random_fn(int context_type);

// actions/shadefns.cpp: transform, shading and spline built-ins
tree* transform_fn(int op, tree* from, tree* to, tree* value);
tree* ctransform_fn(tree* from, tree* to, tree* value);
tree* ambient_fn();
tree* diffuse_fn(tree* a);
tree* shading_fn(int op, tree* a, tree* b, tree* c);
tree* specularbrdf_fn(tree* a, tree* b, tree* c, tree* d);
tree* trace_fn(tree* a, tree* b);
tree* spline_fn(tree* value, tree* points);
tree* spline_basis_fn(int basis_index, tree* value, tree* points);
tree* depth_fn(tree* a);
tree* rotate_fn(tree* a, tree* angle, tree* b, tree* c);
tree* ptlined_fn(tree* a, tree* b, tree* c);
tree* not_implemented(int op);
tree* lightsource_fn(const source_range& keyword);
tree* builtin_value(tree* call);  // a built-in call whose value is used

#endif
