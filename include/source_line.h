// One line of a source file, as messages and run-time fault reports show it under a caret.
// Shared by kelvac's diagnostics and the tools that read line tables.
#ifndef KELVAC_SOURCE_LINE_H
#define KELVAC_SOURCE_LINE_H

#include <string>

// Line LINE of FILE without its line end (and, on the first line, without a UTF-8 byte-order
// mark, which the scanner skips too, so that columns agree); false when the file has no such line.
bool read_source_line(const std::string& file, int line, std::string* text);

#endif
