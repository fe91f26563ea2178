/* The grammar of the shading language. Rules keep the numbers the "-d" trace prints,
   and each action hands its values to a named function in actions/. */

%code requires {
#include "shade.h"
}

%{
#include "actions.h"
#include "diag.h"
#include "gener.h"
#include "shdrglob.h"
#include "shlimits.h"
#include "shmem.h"
#include "syms.h"
#include "tokens.h"
%}

/* Token numbers are fixed: they double as type codes, tree ops and space codes. */
%token tDISPLACEMENT 257 tSURFACE 258 tISO_FUNCTION 259 tFLOAT 260 tCOLOR 261
%token tPOINT 262 tNORMAL 263 tVECTOR 264 tSTRING 265 tVOID 266
%token tTRIPLEEXPR 267 tVARYING 268 tUNIFORM 269 tOUTPUT 270 tEXTERN 271
%token tIF 272 tELSE 273 tWHILE 274 tDO 275 tFOR 276
%token tBREAK 277 tCONTINUE 278 tRETURN 279 tILLUMINANCE 280
%token <s> tSCONST 281
%token <f> tFCONST 282
%token <s> tID 283
%token tINDEX 284 tINDEX3 285 tPLUSEQ 286 tMINUSEQ 287 tTIMESEQ 288
%token tDIVEQ 289 tASSIGNEQ 290 tOR 291 tAND 292 tEQ 293
%token tEQ3 294 tNE 295 tNE3 296 tLT 297 tGT 298
%token tLE 299 tGE 300 tDU 301 tDV 302 tDERIV 303
%token tDU3 304 tDV3 305 tDERIV3 306 tPI 307 tNULLOP 308
%token tJMP 309 tSTMT 310 tPRINTF 311 tQU 312 tNOISE 313
%token tNOISE3 314 tSIN 315 tASIN 316 tCOS 317 tACOS 318
%token tTAN 319 tATAN 320 tATAN2 321 tRADIANS 322 tPNOISE 323
%token tPNOISE3 324 tDEGREES 325 tSQRT 326 tSQR 327 tINVSQRT 328
%token tPOW 329 tEXP 330 tLOG 331 tMOD 332 tABS 333
%token tSIGN 334 tMIN 335 tMIN3 336 tMAX 337 tMAX3 338
%token tCLAMP 339 tCEIL 340 tFLOOR 341 tROUND 342 tSTEP 343
%token tSMOOTHSTEP 344 tSPLINE 345 tSPLINE3 346 tSPLINEARR 347 tSPLINEARR3 348
%token tMIX3 349 tCLAMP3 350 tRANDOM 351 tRANDOM3 352 tPTLINED 353
%token tROTATE 354 tCTRANSFORM 355 tCOMP 356 tSETCOMP 357 tCELLNOISE 358
%token tCELLNOISE3 359 tXCOMP 360 tYCOMP 361 tZCOMP 362 tSETXCOMP 363
%token tSETYCOMP 364 tSETZCOMP 365 tLENGTH 366 tDISTANCE 367 tAREA 368
%token tNORMALIZE 369 tFACEFORWARD 370 tREFLECT 371 tREFRACT 372 tFRESNEL 373
%token tDEPTH 374 tCALCULATENORMAL 375 tMIX 376 tTRANSFORM 377 tVTRANSFORM 378
%token tNTRANSFORM 379 tAMBIENT 380 tDIFFUSE 381 tPHONG 382 tSPECULAR 383
%token tSPECULARBRDF 384 tTRACE 385 tATMOSPHERE 386 tLIGHTSOURCE 387 tCVTF2TRIPLE 388
%token tADD 389 tADD3 390 tSUB 391 tSUB3 392 tMUL 393
%token tMUL3 394 tDIV 395 tDIV3 396 tCSRGB 397 tCSHSV 398
%token tCSHSL 399 tCSXYZ 400 tCSXY_Y 401 tCSYIQ 402 tCSEXPR 403
%token tPSRASTER 404 tPSSCREEN 405 tPSCAMERA 406 tPSWORLD 407 tPSOBJECT 408
%token tPSSHADER 409 tPSCURRENT 410 tPSNDC 411 tPSEXPR 412 tCATMULL_ROM 413
%token tBEZIER 414 tBSPLINE 415 tHERMITE 416 tLINEAR 417 tSPLINEEXPR 418
%token tFUNCTION 419 tUMINUS 420

%type <s> shader_name func_name func_call_name
%type <i> shader_type opt_type var_type geomtriple type_def offset_holder arr_offset_holder
%type <i> type_holder arr_dim sl1 if1 for1 wh1 illum_dot for_init whilehdr
%type <i> float_const string_const assign_op
%type <p> patch_list locals_stmts stmt block if2 illum_start
%type <e> initializer opt_arr_initializer_list arr_expr_list
%type <e> const_colorspace color_space const_pointspace point_space
%type <e> comma_expr assignexpr primary unary_expr dot_expr multiplicative_expr cross_expr
%type <e> additive_expr expr_relation4 expr_relation3 expr_relation2 rel_expr imm_rel_expr
%type <e> cond_expr assign_expr expr nonc_ident ident builtin func_call
%type <e> opt_expr_list expr_list opt_param_list func_expr_list

/* The dangling else and the constant subscript, both resolved by shifting. */
%expect 2

%start shader_file

%%

/* Top level. */

shader_file: shader_and_functions                                   /* 1 */
    ;

shader_and_functions: %empty                                        /* 2 */
    | shader_and_functions shader                                   /* 3 */
    | shader_and_functions function                                 /* 4 */
    ;

/* Shader and function headers, parameters, declarations and array initialisers. */

shdr1: %empty                       { shader_params_begin(); }      /* 5 */
    ;

shdr2: %empty                       { shader_params_end(); }        /* 6 */
    ;

shader_name: tID                    { $$ = open_shader($1); }       /* 7 */
    ;

shader: shader_type shader_name shdr1 sl1 '(' parameters ')' shdr2 '{' locals_stmts '}'
                                    { shader_def($1, $2, $4); }     /* 8 */
    ;

shader_type: tSURFACE               { $$ = set_shader_type(0); }    /* 9 */
    | tISO_FUNCTION                 { $$ = set_shader_type(1); }    /* 10 */
    ;

funct1: %empty                      { func_params_begin(); }        /* 11 */
    ;

funct2: %empty                      { func_body_begin(); }          /* 12 */
    ;

function: opt_type func_name sl1 funct1 '(' f_type parameters ')' funct2 '{' locals_stmts '}'
                                    { function_def($1, $2); }       /* 13 */
    ;

f_type: %empty                      { open_function(); }            /* 14 */
    ;

func_name: tID                      { $$ = func_name_decl($1); }    /* 15 */
    ;

inline_function: type_def func_name '(' f_type funct1 sl1 parameters ')' funct2 '{' locals_stmts '}'
                                    { inline_function_def($2); }    /* 16 */
    ;

locals_stmts: patch_list            { $$ = end_stmt_list($1); }     /* 17 */
    ;

patch_list: %empty                  { $$ = empty_stmt_list(); }     /* 18 */
    | patch_list sl1                { stmt_prologue(); }            /* 19 */
          stmt                      { $$ = stmt_list_stmt($1, $2, $4); }   /* 20 */
    | patch_list sl1 param ';'      { $$ = stmt_list_decl($1, $2); }       /* 21 */
    | patch_list sl1 inline_function
                                    { $$ = stmt_list_function($1); }       /* 22 */
    ;

parameters: %empty                                                  /* 23 */
    | param_list                                                    /* 24 */
    | param_list ';'                                                /* 25 */
    ;

param_list: param                                                   /* 26 */
    | param_list ';' param                                          /* 27 */
    ;

param: type_def id_list                                             /* 28 */
    ;

type_def:                           { begin_type_def(); }           /* 29 */
          type_modifier var_type    { $$ = $3; }                    /* 30 */
    ;

id_list: id_list2                                                   /* 31 */
    ;

id_list2: id_decl                                                   /* 32 */
    | id_list2 ',' id_decl                                          /* 33 */
    ;

id_decl: tID offset_holder initializer
                                    { scalar_decl($1, $2, $3, @1); }    /* 34 */
    | tID '[' arr_dim ']' arr_offset_holder opt_arr_initializer_list
                                    { array_decl($1, $3, $5, $6, @1); } /* 35 */
    ;

arr_offset_holder: %empty           { $$ = reserve_array_storage(); }      /* 36 */
    ;

arr_dim: %empty                     { $$ = open_array_dim(); }      /* 37 */
    | tFCONST                       { $$ = array_dim($1); }         /* 38 */
    ;

opt_arr_initializer_list: %empty    { $$ = nullptr; }               /* 39 */
    | '=' type_holder '{' arr_expr_list '}'
                                    { $$ = $4; }                    /* 40 */
    ;

arr_expr_list: expr                 { $$ = init_list($1, nullptr); }       /* 41 */
    | expr ',' arr_expr_list        { $$ = init_list($1, $3); }     /* 42 */
    ;

/* Context type for initialisers and typed built-in calls. */

type_holder: %empty                 { $$ = type_context(); }        /* 43 */
    ;

/* Initialisers, type modifiers and types. */

initializer: %empty                 { $$ = nullptr; }               /* 44 */
    | '=' type_holder expr          { $$ = init_value($2, $3); }    /* 45 */
    | '=' type_holder string_const  { $$ = init_string($2, $3); }   /* 46 */
    ;

type_modifier: %empty                                               /* 47 */
    | tVARYING                                                      /* 48 */
    | tUNIFORM                                                      /* 49 */
    | tOUTPUT type_modifier         { add_type_modifier(sym_output); }     /* 50 */
    | tEXTERN type_modifier         { add_type_modifier(sym_extern); }     /* 51 */
    ;

opt_type: %empty                    { $$ = set_void_type(); }       /* 52 */
    | tVOID                         { $$ = set_void_type(); }       /* 53 */
    | var_type                                                      /* 54 */
    ;

var_type: tFLOAT                    { $$ = set_var_type(tFLOAT); }  /* 55 */
    | tCOLOR                        { $$ = set_var_type(tCOLOR); }  /* 56 */
    | geomtriple                    { $$ = set_var_type($1); }      /* 57 */
    | tSTRING                       { $$ = set_var_type(tSTRING); } /* 58 */
    ;

geomtriple: tPOINT                  { $$ = tPOINT; }                /* 59 */
    | tNORMAL                       { $$ = tNORMAL; }               /* 60 */
    | tVECTOR                       { $$ = tVECTOR; }               /* 61 */
    ;

/* Colour and point space names. */

const_colorspace: string_const      { $$ = color_space_const($1); } /* 62 */
    ;

color_space: const_colorspace                                       /* 63 */
    | ident                         { $$ = color_space_expr($1); }  /* 64 */
    ;

const_pointspace: string_const      { $$ = point_space_const($1); } /* 65 */
    ;

point_space: const_pointspace                                       /* 66 */
    | ident                         { $$ = point_space_expr($1); }  /* 67 */
    ;

/* Storage of a declared variable. */

offset_holder: %empty               { $$ = reserve_scalar_storage(); }     /* 68 */
    ;

/* Statements, blocks, control flow, illuminance loops, printf, component setters and fresnel. */

sl1: %empty                         { $$ = get_dot(); }             /* 69 */
    ;

block_incr: %empty                  { enter_block(); }              /* 70 */
    ;

block_decr: %empty                  { leave_block(); }              /* 71 */
    ;

block: '{' block_incr locals_stmts block_decr '}'
                                    { $$ = $3; }                    /* 72 */
    ;

if1: %empty                         { $$ = body_start(); }          /* 73 */
    ;

if2: %empty                         { $$ = else_jump(); }           /* 74 */
    ;

for_init: tFOR '(' expr             { $$ = for_init($3); }          /* 75 */
    ;

for1: %empty                        { $$ = body_start(); }          /* 76 */
    ;

whilehdr: tWHILE                    { $$ = while_head(); }          /* 77 */
    ;

wh1: %empty                         { $$ = body_start(); }          /* 78 */
    ;

illum_start: %empty                 { $$ = illuminance_head(); }    /* 79 */
    ;

illum_dot: %empty                   { $$ = get_dot(); }             /* 80 */
    ;

stmt: tIF '(' imm_rel_expr ')' if1 stmt
                                    { $$ = if_stmt($3, $6); }       /* 81 */
    | tIF '(' imm_rel_expr ')' if1 stmt tELSE if2 if1 stmt
                                    { $$ = if_else_stmt($3, $6, $8, $9, $10); }    /* 82 */
    | for_init ';' imm_rel_expr ';' comma_expr ')' for1 stmt
                                    { $$ = for_stmt($1, $3, $5, $8); }     /* 83 */
    | whilehdr '(' imm_rel_expr ')' wh1 stmt
                                    { $$ = while_stmt($1, $3, $6); }       /* 84 */
    | block                                                         /* 85 */
    | tBREAK ';'                    { $$ = break_stmt(-1); }        /* 86 */
    | tBREAK float_const ';'        { $$ = break_stmt($2); }        /* 87 */
    | tCONTINUE ';'                 { $$ = continue_stmt(-1); }     /* 88 */
    | tCONTINUE float_const ';'     { $$ = continue_stmt($2); }     /* 89 */
    | tRETURN                       { return_expr_begin(); }        /* 90 */
          expr ';'                  { $$ = return_stmt($3, @1); }   /* 91 */
    | tRETURN                       { return_string_begin(); }      /* 92 */
          string_const ';'          { $$ = return_string_stmt($3, @1); }   /* 93 */
    | assignexpr ';'                { $$ = assign_stmt($1); }       /* 94 */
    | func_call ';'                 { $$ = call_stmt($1); }         /* 95 */
    | builtin ';'                   { $$ = builtin_stmt($1); }      /* 96 */
    | tPRINTF '(' expr opt_expr_list ')' ';'
                                    { $$ = printf_stmt($3, $4); }   /* 97 */
    | tPRINTF '(' string_const opt_expr_list ')' ';'
                                    { $$ = printf_const_stmt($3, $4); }    /* 98 */
    | tSETXCOMP '(' nonc_ident ',' expr ')' ';'
                                    { $$ = set_component_stmt(tSETXCOMP, $3, $5); }    /* 99 */
    | tSETYCOMP '(' nonc_ident ',' expr ')' ';'
                                    { $$ = set_component_stmt(tSETYCOMP, $3, $5); }    /* 100 */
    | tSETZCOMP '(' nonc_ident ',' expr ')' ';'
                                    { $$ = set_component_stmt(tSETZCOMP, $3, $5); }    /* 101 */
    | tSETCOMP '(' nonc_ident ',' expr ',' expr ')' ';'
                                    { $$ = setcomp_stmt($3, $5, $7); }     /* 102 */
    | tILLUMINANCE '(' expr ')'     { illuminance_args($3, nullptr, nullptr); }    /* 103 */
          illum_dot illum_start illum_dot stmt
                                    { $$ = illuminance_stmt($3, nullptr, nullptr, $6, $7, $8, $9); }  /* 104 */
    | tILLUMINANCE '(' expr ',' expr ',' expr ')'
                                    { illuminance_args($3, $5, $7); }      /* 105 */
          illum_dot illum_start illum_dot stmt
                                    { $$ = illuminance_stmt($3, $5, $7, $10, $11, $12, $13); }  /* 106 */
    | tFRESNEL '(' expr ',' expr ',' expr ',' nonc_ident ',' nonc_ident ')'
                                    { $$ = fresnel_stmt($3, $5, $7, $9, $11, nullptr, nullptr); }  /* 107 */
    | tFRESNEL '(' expr ',' expr ',' expr ',' nonc_ident ',' nonc_ident ',' nonc_ident ',' nonc_ident ')'
                                    { $$ = fresnel_stmt($3, $5, $7, $9, $11, $13, $15); }  /* 108 */
    | ';'                           { $$ = empty_stmt(); }          /* 109 */
    ;

/* Calls of helper functions. */

retaddr: %empty                                                     /* 110 */
    ;

func_call_name: tID                                                 /* 111 */
    ;

func_call: func_call_name '(' opt_param_list ')' retaddr
                                    { $$ = call_expr($1, $3); }     /* 112 */
    ;

/* Argument lists of built-in functions and printf. */

opt_expr_list: %empty               { $$ = nullptr; }               /* 113 */
    | ',' expr_list                 { $$ = $2; }                    /* 114 */
    ;

expr_list: expr                     { $$ = list_append(nullptr, $1); }     /* 115 */
    | expr_list ',' expr            { $$ = list_append($1, $3); }   /* 116 */
    ;

/* Argument lists of helper functions. */

opt_param_list: %empty              { $$ = nullptr; }               /* 117 */
    | func_expr_list                                                /* 118 */
    ;

func_expr_list: expr                { $$ = arg_list(nullptr, $1); } /* 119 */
    | expr_list ',' expr            { $$ = arg_list($1, $3); }      /* 120 */
    ;

/* Assignments, expressions, casts, constants and identifiers. */

assign_op: '='                      { $$ = '='; }                   /* 121 */
    | tTIMESEQ                      { $$ = tTIMESEQ; }              /* 122 */
    | tDIVEQ                        { $$ = tDIVEQ; }                /* 123 */
    | tPLUSEQ                       { $$ = tPLUSEQ; }               /* 124 */
    | tMINUSEQ                      { $$ = tMINUSEQ; }              /* 125 */
    ;

comma_expr: assign_expr             { $$ = comma_list(nullptr, $1); }      /* 126 */
    | comma_expr ',' assign_expr    { $$ = comma_list($1, $3); }    /* 127 */
    ;

assignexpr: nonc_ident assign_op    { assign_target_type($1); }     /* 128 */
          assign_expr               { $$ = assign_expr($1, $2, $4); }      /* 129 */
    ;

primary: ident                                                      /* 130 */
    | float_const                   { $$ = float_leaf($1); }        /* 131 */
    | tPI                           { $$ = pi_leaf(); }             /* 132 */
    | builtin                       { $$ = builtin_value($1); }     /* 133 */
    | func_call                                                     /* 134 */
    | '(' expr ')'                  { $$ = $2; }                    /* 135 */
    | '(' expr ',' expr ',' expr ')'
                                    { $$ = triple_expr($2, $4, $6); }      /* 136 */
    ;

unary_expr: primary                                                 /* 137 */
    | tFLOAT                        { cast_begin(tFLOAT); }         /* 138 */
          unary_expr                { $$ = float_cast($3); }        /* 139 */
    | tCOLOR                        { cast_begin(tCOLOR); }         /* 140 */
          unary_expr                { $$ = triple_cast(tCOLOR, $3); }      /* 141 */
    | tCOLOR                        { cast_begin(tCOLOR); }         /* 142 */
          const_colorspace unary_expr
                                    { $$ = color_space_cast($3, $4); }     /* 143 */
    | geomtriple                    { cast_begin($1); }             /* 144 */
          unary_expr                { $$ = triple_cast($1, $3); }   /* 145 */
    | geomtriple                    { cast_begin($1); }             /* 146 */
          const_pointspace unary_expr
                                    { $$ = point_space_cast($1, $3, $4); } /* 147 */
    | '-' unary_expr                { $$ = negate_expr($2, @1, @2); }   /* 148 */
    ;

dot_expr: unary_expr                                                /* 149 */
    | dot_expr '.' unary_expr       { $$ = dot_expr($1, $3); }      /* 150 */
    ;

multiplicative_expr: dot_expr                                       /* 151 */
    | multiplicative_expr '*' dot_expr
                                    { $$ = arith_expr('*', $1, $3); }      /* 152 */
    | multiplicative_expr '/' dot_expr
                                    { $$ = arith_expr('/', $1, $3); }      /* 153 */
    ;

cross_expr: multiplicative_expr                                     /* 154 */
    | cross_expr '^' multiplicative_expr
                                    { $$ = cross_expr($1, $3); }    /* 155 */
    ;

additive_expr: cross_expr                                           /* 156 */
    | additive_expr '+' cross_expr  { $$ = arith_expr('+', $1, $3); }      /* 157 */
    | additive_expr '-' cross_expr  { $$ = arith_expr('-', $1, $3); }      /* 158 */
    ;

expr_relation4: '(' rel_expr ')'    { $$ = $2; }                    /* 159 */
    | additive_expr tEQ additive_expr
                                    { $$ = equality_expr(tEQ, tEQ3, $1, $3); }     /* 160 */
    | additive_expr tNE additive_expr
                                    { $$ = equality_expr(tNE, tNE3, $1, $3); }     /* 161 */
    | additive_expr tLE additive_expr
                                    { $$ = order_expr(tLE, $1, $3); }      /* 162 */
    | additive_expr tGE additive_expr
                                    { $$ = order_expr(tGE, $1, $3); }      /* 163 */
    | additive_expr tLT additive_expr
                                    { $$ = order_expr(tLT, $1, $3); }      /* 164 */
    | additive_expr tGT additive_expr
                                    { $$ = order_expr(tGT, $1, $3); }      /* 165 */
    ;

expr_relation3: '!' expr_relation3  { $$ = not_expr($2); }          /* 166 */
    | expr_relation4                                                /* 167 */
    ;

expr_relation2: expr_relation3 tAND expr_relation2
                                    { $$ = and_expr($1, $3); }      /* 168 */
    | expr_relation3                                                /* 169 */
    ;

rel_expr: expr_relation2 tOR rel_expr
                                    { $$ = or_expr($1, $3); }       /* 170 */
    | expr_relation2                                                /* 171 */
    ;

imm_rel_expr: rel_expr              { $$ = condition($1); }         /* 172 */
    ;

cond_expr: additive_expr                                            /* 173 */
    | rel_expr '?' additive_expr ':' cond_expr
                                    { $$ = cond_value_expr($1, $3, $5); }  /* 174 */
    ;

assign_expr: assignexpr                                             /* 175 */
    | cond_expr                                                     /* 176 */
    ;

expr: assign_expr                                                   /* 177 */
    ;

float_const: tFCONST                { $$ = number_constant($1); }   /* 178 */
    ;

string_const: tSCONST               { $$ = string_constant($1); }   /* 179 */
    ;

nonc_ident: ident                   { $$ = target_ident($1); }      /* 180 */
    ;

ident: tID                          { $$ = ident_expr($1); }        /* 181 */
    | tID '[' tFCONST ']'           { $$ = const_index_expr($1, $3); }     /* 182 */
    | tID '[' expr ']'              { $$ = index_expr($1, $3); }    /* 183 */
    ;

/* Calls of built-in functions. */

builtin: tSIN '(' expr ')'          { $$ = float_fn1(tSIN, $3); }   /* 184 */
    | tASIN '(' expr ')'            { $$ = float_fn1(tASIN, $3); }  /* 185 */
    | tCOS '(' expr ')'             { $$ = float_fn1(tCOS, $3); }   /* 186 */
    | tACOS '(' expr ')'            { $$ = float_fn1(tACOS, $3); }  /* 187 */
    | tTAN '(' expr ')'             { $$ = float_fn1(tTAN, $3); }   /* 188 */
    | tATAN '(' expr ')'            { $$ = float_fn1(tATAN, $3); }  /* 189 */
    | tATAN '(' expr ',' expr ')'   { $$ = float_fn2(tATAN2, $3, $5); }    /* 190 */
    | tRADIANS '(' expr ')'         { $$ = float_fn1(tRADIANS, $3); }      /* 191 */
    | tDEGREES '(' expr ')'         { $$ = float_fn1(tDEGREES, $3); }      /* 192 */
    | tSQRT '(' expr ')'            { $$ = float_fn1(tSQRT, $3); }  /* 193 */
    | tSQR '(' expr ')'             { $$ = float_fn1(tSQR, $3); }   /* 194 */
    | tINVSQRT '(' expr ')'         { $$ = float_fn1(tINVSQRT, $3); }      /* 195 */
    | tPOW '(' expr ',' expr ')'    { $$ = float_fn2(tPOW, $3, $5); }      /* 196 */
    | tEXP '(' expr ')'             { $$ = float_fn1(tEXP, $3); }   /* 197 */
    | tLOG '(' expr ')'             { $$ = float_fn1(tLOG, $3); }   /* 198 */
    | tLOG '(' expr ',' expr ')'    { $$ = float_fn2(tLOG, $3, $5); }      /* 199 */
    | tMOD '(' expr ',' expr ')'    { $$ = float_fn2(tMOD, $3, $5); }      /* 200 */
    | tABS '(' expr ')'             { $$ = float_fn1(tABS, $3); }   /* 201 */
    | tSIGN '(' expr ')'            { $$ = float_fn1(tSIGN, $3); }  /* 202 */
    | tMIN '(' expr ',' expr opt_expr_list ')'
                                    { $$ = min_max_fn(tMIN, $3, $5, $6); } /* 203 */
    | tMAX '(' expr ',' expr opt_expr_list ')'
                                    { $$ = min_max_fn(tMAX, $3, $5, $6); } /* 204 */
    | tCLAMP '(' expr ',' expr ',' expr ')'
                                    { $$ = clamp_fn($3, $5, $7); }  /* 205 */
    | tCEIL '(' expr ')'            { $$ = float_fn1(tCEIL, $3); }  /* 206 */
    | tFLOOR '(' expr ')'           { $$ = float_fn1(tFLOOR, $3); } /* 207 */
    | tROUND '(' expr ')'           { $$ = float_fn1(tROUND, $3); } /* 208 */
    | tSTEP '(' expr ',' expr ')'   { $$ = float_fn2(tSTEP, $3, $5); }     /* 209 */
    | tSMOOTHSTEP '(' expr ',' expr ',' expr ')'
                                    { $$ = smoothstep_fn($3, $5, $7); }    /* 210 */
    | tXCOMP '(' expr ')'           { $$ = component_fn(tXCOMP, $3); }     /* 211 */
    | tYCOMP '(' expr ')'           { $$ = component_fn(tYCOMP, $3); }     /* 212 */
    | tZCOMP '(' expr ')'           { $$ = component_fn(tZCOMP, $3); }     /* 213 */
    | tCOMP '(' expr ',' expr ')'   { $$ = comp_fn($3, $5); }       /* 214 */
    | tLENGTH '(' expr ')'          { $$ = length_fn($3); }         /* 215 */
    | tDISTANCE '(' expr ',' expr ')'
                                    { $$ = distance_fn($3, $5); }   /* 216 */
    | tNORMALIZE '(' expr ')'       { $$ = normalize_fn($3); }      /* 217 */
    | tFACEFORWARD '(' expr ',' expr ')'
                                    { $$ = faceforward_fn($3, $5, nullptr); }  /* 218 */
    | tFACEFORWARD '(' expr ',' expr ',' expr ')'
                                    { $$ = faceforward_fn($3, $5, $7); }   /* 219 */
    | tREFLECT '(' expr ',' expr ')'
                                    { $$ = reflect_fn($3, $5); }    /* 220 */
    | tREFRACT '(' expr ',' expr ',' expr ')'
                                    { $$ = refract_fn($3, $5, $7); }       /* 221 */
    | tMIX '(' expr ',' expr ',' expr ')'
                                    { $$ = mix_fn($3, $5, $7); }    /* 222 */
    | tNOISE type_holder '(' expr ')'
                                    { $$ = noise_fn(tNOISE, $2, $4, nullptr); }    /* 223 */
    | tNOISE type_holder '(' expr ',' expr ')'
                                    { $$ = noise_fn(tNOISE, $2, $4, $6); } /* 224 */
    | tCELLNOISE type_holder '(' expr ')'
                                    { $$ = noise_fn(tCELLNOISE, $2, $4, nullptr); }    /* 225 */
    | tCELLNOISE type_holder '(' expr ',' expr ')'
                                    { $$ = noise_fn(tCELLNOISE, $2, $4, $6); }     /* 226 */
    | tPNOISE type_holder '(' expr ',' expr ')'
                                    { $$ = pnoise_fn($2, $4, $6, nullptr, nullptr); }  /* 227 */
    | tPNOISE type_holder '(' expr ',' expr ',' expr ',' expr ')'
                                    { $$ = pnoise_fn($2, $4, $6, $8, $10); }   /* 228 */
    | tTRANSFORM '(' point_space ',' expr ')'
                                    { $$ = transform_fn(tTRANSFORM, nullptr, $3, $5); }    /* 229 */
    | tTRANSFORM '(' point_space ',' point_space ',' expr ')'
                                    { $$ = transform_fn(tTRANSFORM, $3, $5, $7); } /* 230 */
    | tNTRANSFORM '(' point_space ',' expr ')'
                                    { $$ = transform_fn(tNTRANSFORM, nullptr, $3, $5); }   /* 231 */
    | tNTRANSFORM '(' point_space ',' point_space ',' expr ')'
                                    { $$ = transform_fn(tNTRANSFORM, $3, $5, $7); }    /* 232 */
    | tVTRANSFORM '(' point_space ',' expr ')'
                                    { $$ = transform_fn(tVTRANSFORM, nullptr, $3, $5); }   /* 233 */
    | tVTRANSFORM '(' point_space ',' point_space ',' expr ')'
                                    { $$ = transform_fn(tVTRANSFORM, $3, $5, $7); }    /* 234 */
    | tAMBIENT '(' ')'              { $$ = ambient_fn(); }          /* 235 */
    | tDIFFUSE '(' expr ')'         { $$ = diffuse_fn($3); }        /* 236 */
    | tPHONG '(' expr ',' expr ',' expr ')'
                                    { $$ = shading_fn(tPHONG, $3, $5, $7); }   /* 237 */
    | tSPECULAR '(' expr ',' expr ',' expr ')'
                                    { $$ = shading_fn(tSPECULAR, $3, $5, $7); }    /* 238 */
    | tSPECULARBRDF '(' expr ',' expr ',' expr ',' expr ')'
                                    { $$ = specularbrdf_fn($3, $5, $7, $9); }  /* 239 */
    | tTRACE '(' expr ',' expr ')'  { $$ = trace_fn($3, $5); }      /* 240 */
    | tSPLINE '(' expr ',' expr_list ')'
                                    { $$ = spline_fn($3, $5); }     /* 241 */
    | tSPLINE '(' string_const ',' expr ',' expr_list ')'
                                    { $$ = spline_basis_fn($3, $5, $7); }  /* 242 */
    | tCTRANSFORM '(' color_space ',' color_space ',' expr ')'
                                    { $$ = ctransform_fn($3, $5, $7); }    /* 243 */
    | tCTRANSFORM '(' color_space ',' expr ')'
                                    { $$ = ctransform_fn(nullptr, $3, $5); }   /* 244 */
    | tRANDOM type_holder '(' ')'   { $$ = random_fn($2); }         /* 245 */
    | tDEPTH '(' expr ')'           { $$ = depth_fn($3); }          /* 246 */
    | tROTATE '(' expr ',' expr ',' expr ',' expr ')'
                                    { $$ = rotate_fn($3, $5, $7, $9); }    /* 247 */
    | tPTLINED '(' expr ',' expr ',' expr ')'
                                    { $$ = ptlined_fn($3, $5, $7); }       /* 248 */
    | tDU '(' expr ')'              { $$ = not_implemented(tDU); }  /* 249 */
    | tDV '(' expr ')'              { $$ = not_implemented(tDV); }  /* 250 */
    | tDERIV '(' expr ',' expr ')'  { $$ = not_implemented(tDERIV); }      /* 251 */
    | tATMOSPHERE '(' string_const ',' ident ')'
                                    { $$ = not_implemented(tATMOSPHERE); } /* 252 */
    | tDISPLACEMENT '(' string_const ',' ident ')'
                                    { $$ = not_implemented(tDISPLACEMENT); }   /* 253 */
    | tLIGHTSOURCE '(' string_const ',' ident ')'
                                    { $$ = lightsource_fn(@1); }    /* 254 */
    | tSURFACE '(' string_const ',' ident ')'
                                    { $$ = not_implemented(tSURFACE); }    /* 255 */
    | tAREA '(' expr ')'            { $$ = not_implemented(tAREA); }       /* 256 */
    | tCALCULATENORMAL '(' expr ')' { $$ = not_implemented(tCALCULATENORMAL); }    /* 257 */
    ;

%%
