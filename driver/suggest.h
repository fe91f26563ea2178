// Names close to one the compiler does not know, for "did you mean" notes.
#ifndef KELVAC_SUGGEST_H
#define KELVAC_SUGGEST_H

#include <string>

std::string closest_variable(const std::string& name);  // a visible variable, or ""
std::string closest_function(const std::string& name);  // a helper or built-in function, or ""

#endif
