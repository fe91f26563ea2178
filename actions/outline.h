// The outline of a source file for editors and the language server: the shader, the helper
// functions (nested ones inside their parents) and the variables, each with its position.
// The declaration actions report to it; it collects only in the outline style.
#ifndef KELVAC_OUTLINE_H
#define KELVAC_OUTLINE_H

constexpr int outline_scalar = -2;  // the dimension of a variable that is no array

void outline_shader(const char* name, int kind);  // kind: the shader type, 0 surface, 1 iso_function
void outline_function(const char* name, int type);
void outline_close();  // at the closing brace of the innermost open shader or function
// A declared variable; dim is outline_scalar, an array's dimension, or -1 for an open array.
void outline_variable(const char* name, int type, int dim, int flags, bool parameter, bool has_default);
void write_outline();  // the last line of the json output, after a parse that succeeded

#endif
