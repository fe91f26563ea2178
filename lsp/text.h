// Positions in a document's text. The compiler counts lines from 1 and columns in bytes from 1; the
// protocol counts both from 0 and columns in UTF-16 code units. Lines end at '\n' only, as the
// compiler's scanner counts them; a '\r' before the '\n' is not part of the line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The byte offset of the start of every line; there is always at least one line.
std::vector<size_t> line_starts(const std::string& text);
// Line LINE (from 0) without its line end; empty past the last line.
std::string line_at(const std::string& text, const std::vector<size_t>& starts, size_t line);

// The pieces of TEXT that END ends ("\n", "\r\n"...), each without it; a last piece with no END
// after it counts too, and an empty TEXT has none.
std::vector<std::string> split_lines(const std::string& text, const std::string& end);

// UTF-16 code units in the first BYTES bytes of LINE (clamped to the line). A malformed UTF-8
// byte counts as one unit, as editors show it as one replacement character.
int utf16_units(const std::string& line, size_t bytes);
// The byte offset in LINE of the UTF-16 position UNITS (clamped to the line, and moved back to
// the start of a character that it would split).
size_t byte_offset(const std::string& line, int units);

// The identifier around byte AT of LINE ([start, end) in bytes); false when there is none.
bool identifier_at(const std::string& line, size_t at, size_t& start, size_t& end);

// A file URI's path, false for other schemes; and the URI of an absolute path.
bool uri_to_path(const std::string& uri, std::string& path);
std::string path_to_uri(const std::string& path);
