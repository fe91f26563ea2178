// Actions of the source file's structure and of declarations: the shader and its parameter
// list, helper functions at the top level and nested in bodies, variables and arrays with
// their initial values, types and modifiers, and the statement lists that patch the jumps
// pending after each statement. The shader's code runs from its parameter defaults through
// oENDINIT and the body to oEND; each helper function's body stands between oFSTART and oRET.
#include "actions.h"
#include "diag.h"
#include "gener.h"
#include "gram.hpp"
#include "lines.h"
#include "opcodes.h"
#include "outline.h"
#include "shdrglob.h"
#include "syms.h"

int section = sym_shader_param;
int var_type_flags = 0;
int cur_type = tFLOAT;
int cur_size = 1;
int assign_offset = 0;
int arr_dim_count = 0;
int func_start = 0;
char* cur_func = nullptr;
int func_ret_type = tVOID;
int func_ret_offset = 0;
int shadertype = 0;
char* shadername = nullptr;
int shaderstart = 0;
int is_iso_shader_ret_val = 0;

// The type of the declaration being read. Initial values may move cur_type on (an assignment
// takes its target's type), so each declarator of a list starts again from this one.
static int decl_type = tFLOAT;

void decls_init()
{
    section = sym_shader_param;
    var_type_flags = 0;
    cur_type = tFLOAT;
    cur_size = 1;
    assign_offset = 0;
    arr_dim_count = 0;
    func_start = 0;
    cur_func = nullptr;
    func_ret_type = tVOID;
    func_ret_offset = 0;
    shadertype = 0;
    shadername = nullptr;
    shaderstart = 0;
    is_iso_shader_ret_val = 0;
    decl_type = tFLOAT;
}

static patch no_pending()
{
    return patch{nullptr, nullptr, nullptr};
}

// The shader.

void shader_params_begin()
{
    section = sym_shader_param;
}

void shader_params_end()
{
    section = sym_shader_local;
    lines_end_decl();
    emit1(oENDINIT);
}

char* open_shader(char* name)
{
    outline_shader(name, shadertype);
    set_context(name);
    return name;
}

// The shader becomes known only at its closing brace; its context stays open, so its
// variables remain visible to functions after it and to the end-of-run queries.
void shader_def(int type, char* name, int start)
{
    if (shadername != nullptr)
        yyerror("Only one shader per file is allowed");
    if (type == 1 && is_iso_shader_ret_val == 0)
        yyerror("iso shader requires return value");
    shadername = name;
    shaderstart = start;
    emit1(oEND);
    outline_close();
}

int set_shader_type(int type)
{
    shadertype = type;
    return type;
}

// Helper functions.

void func_params_begin()
{
    section = sym_func_param;
    emit1(oFSTART);
}

void func_body_begin()
{
    section = sym_func_local;
    lines_end_decl();
}

char* func_name_decl(char* name)
{
    func_start = get_dot();
    cur_func = name;
    return name;
}

// Runs when the name and the opening parenthesis have been read. The record starts open
// (code end 0), which forbids calls of the function from its own body.
void open_function()
{
    func_ret_type = cur_type;
    func_ret_offset = new_storage(cur_size);
    sym* s = lookup(cur_func);
    if (s != nullptr && (s->flags & sym_shader_param) != 0)
        yyerror("Duplicate declaration for function");
    set_context(cur_func);
    func_tree* f = install_function(cur_func, func_ret_type, func_ret_offset, func_start, 0);
    f->loop_base = loop_count;
    outline_function(cur_func, func_ret_type);
}

static void close_function(char* name, bool needs_return, int type)
{
    func_tree* f = get_function(name);
    f->code_end = get_dot();
    if (needs_return && type != tVOID && f->func_code == nullptr)
        yyerror("Function requires return value");
    emit1(oRET);
    remove_context();
    outline_close();
}

void function_def(int type, char* name)
{
    close_function(name, true, type);
}

// A function nested in a body need not return anything.
void inline_function_def(char* name)
{
    close_function(name, false, tVOID);
}

// Statement lists: every statement hands on the jumps that must land after it, and the list
// patches them with the position where the next statement, declaration or the end begins.

patch end_stmt_list(patch list)
{
    backpatch(list.next_patch, get_dot());
    return list;
}

patch empty_stmt_list()
{
    return no_pending();
}

void stmt_prologue()
{
    lines_begin_stmt();
    if (check_flag)
        emit1(oCHK);
    func_tree* f = enclosing_function();
    if (f != nullptr && f->func_code != nullptr)
        yyerror("return should be last statement in function");
}

// The jumps land before the statement's oCHK, if there is one.
patch stmt_list_stmt(patch list, int start, patch stmt)
{
    lines_end_stmt();
    backpatch(list.next_patch, start);
    patch pending = no_pending();
    pending.next_patch = stmt.next_patch;
    return pending;
}

patch stmt_list_decl(patch list, int start)
{
    lines_end_decl();
    backpatch(list.next_patch, start);
    return no_pending();
}

// Control continues after the nested function's oRET.
patch stmt_list_function(patch list)
{
    lines_end_decl();
    backpatch(list.next_patch, get_dot());
    return no_pending();
}

// Types and modifiers.

void begin_type_def()
{
    lines_begin_decl();
    var_type_flags = 0;
}

void add_type_modifier(int flag)
{
    var_type_flags |= flag;
}

int set_void_type()
{
    cur_type = tVOID;
    decl_type = tVOID;
    return tVOID;
}

int set_var_type(int type)
{
    cur_type = type;
    decl_type = type;
    cur_size = slots_of(type);
    return type;
}

// Storage. A declarator takes its storage before its initial value is read, so a literal
// in the initial value gets its slot after the variable.

int reserve_scalar_storage()
{
    cur_type = decl_type;
    if (cur_type == tSTRING)
        assign_offset = get_string_offset();
    else
        assign_offset = new_storage(cur_size);
    return cur_type;
}

// An open array parameter ([]) and [0] hold one element's storage.
int reserve_array_storage()
{
    cur_type = decl_type;
    if (cur_type == tSTRING)
        yyerror("String arrays are not supported");
    assign_offset = new_storage(arr_dim_count > 0 ? cur_size * arr_dim_count : cur_size);
    return cur_type;
}

int open_array_dim()
{
    arr_dim_count = -1;
    return -1;
}

int array_dim(double dim)
{
    if (!(dim >= 0 && dim < MAX_STORAGE))
        yyerror("Invalid dimension for array declaration.");
    arr_dim_count = static_cast<int>(dim);
    return arr_dim_count;
}

// Declarations.

// An extern declaration installs nothing: it makes a variable of an enclosing scope visible
// again in the current block and context, which a helper function needs to use it.
static sym* find_extern(char* name, int type)
{
    sym* s = lookup_prev_decl(name);
    if (s == nullptr)
        yyerror("Extern variable is not declared\n");
    if (s->type != type)
        yyerror("different extern type declaration");
    return s;
}

static void check_redeclaration(char* name, const source_range& name_at)
{
    sym* s = lookup(name);
    if (s != nullptr && (s->flags & sym_func_param) == 0)
        yyerror("duplicate declaration for variable");
    const sym* hidden = lookup_cur_context(name);
    if (hidden == nullptr)
        return;
    diag_details details;
    details.at = &name_at;
    details.detail = name;
    if (hidden->where.line != 0)
        details.notes.push_back(
            {hidden->where, std::string("previous declaration of '") + name + "' is here"});
    warning_about("declaration hides previous one", details);
}

static void emit_store(int type, int offset, tree* value)
{
    emit(node2('=', type, constnode(type, offset), value));
}

static bool is_parameter_section()
{
    return section == sym_shader_param || section == sym_func_param;
}

void scalar_decl(char* name, int type, tree* init, const source_range& name_at)
{
    outline_variable(name, type, outline_scalar, var_type_flags, is_parameter_section(), init != nullptr);
    if ((var_type_flags & sym_extern) != 0) {
        sym* s = find_extern(name, type);
        add_active_symbol(s);
        if (init != nullptr)
            emit_store(type, s->offset, init);
        return;
    }
    check_redeclaration(name, name_at);
    sym* s = install(name, type, assign_offset, section | var_type_flags, 1);
    s->where = name_at;
    if (section == sym_func_param) {
        // Parameters of helper functions have no default values.
        add_param(get_function(cur_func), s);
        return;
    }
    if (init != nullptr)
        emit_store(type, assign_offset, init);
    else if (section == sym_shader_param)
        yyerror("Shader parameters require default values");
}

void array_decl(char* name, int dim, int type, tree* init, const source_range& name_at)
{
    outline_variable(name, type, dim, var_type_flags, is_parameter_section(), init != nullptr);
    if (dim <= 0 && section != sym_func_param)
        yyerror("Invalid dimension for array declaration.");
    if ((var_type_flags & sym_extern) != 0) {
        sym* s = find_extern(name, type);
        if (dim >= 0 && dim != s->dim)
            yyerror("different dimension in extern declaration");
        add_active_symbol(s);
        gen_arr_initializer(type, s->dim, s->offset, init);
        return;
    }
    check_redeclaration(name, name_at);
    sym* s = install(name, type, assign_offset, section | var_type_flags, dim);
    s->where = name_at;
    if (section == sym_func_param) {
        add_param(get_function(cur_func), s);
        return;
    }
    if (init == nullptr && section == sym_shader_param)
        yyerror("Shader parameters require default values");
    gen_arr_initializer(type, dim, assign_offset, init);
}

// Initial values.

// The initialiser list runs in source order: its head is the first element.
tree* init_list(tree* element, tree* rest)
{
    return node2(',', element->ty, rest, element);
}

tree* init_value(int type, tree* value)
{
    if (assigntype(type, value->ty) != type)
        yyerror("Illegal type in initialization.");
    return promote(type, value);
}

tree* init_string(int type, int string_index)
{
    if (type != tSTRING)
        yyerror("Illegal type in initialization.");
    return constnode(tSTRING, string_index);
}
