// The object file's one owner: it opens, writes, closes and renames it (objfile/output_file.cpp).
#ifndef KELVAC_OUTPUT_FILE_H
#define KELVAC_OUTPUT_FILE_H

#include <cstddef>
#include <string>

// Opens the object named by output_filename for writing: a temporary file beside it, or the
// path itself when that is not a regular file. Exits with status 1 when it cannot.
void open_output_file();

// Writes `size` bytes to the object; a failed write ends the run with status 1 and keeps the
// earlier object.
void output_bytes(const char* data, std::size_t size);

// Reports a failed write of the object and ends the run with status 1, keeping the earlier object.
[[noreturn]] void output_write_failed();

// Closes the complete object and renames it into place; a failure is a write error.
void finish_output_file();

// Exit handler: an object that was opened but not finished is a compile error, and the
// object path loses its earlier object; after a write error the earlier object stays.
void abandon_output_file();

// Removes the temporary object, if any; safe to call from a signal handler.
void remove_temp_output();

// The FNV-1a hash (64 bits, as 16 hex digits) of every byte written to the object so far, by
// which the line table names the object it belongs to.
std::string object_fingerprint();

// A file that belongs to the object and is named after it, OBJECT + suffix (the line table).
// Announced before the object is opened, it goes with the object: removed when the compile
// fails, never written or removed when the object path is not a regular file.
void expect_companion_file(const char* suffix);
// Writes the announced file once the object is in place, through a temporary file renamed
// over it; a failure removes the new object and ends the run with status 1.
void write_companion_file(const std::string& text);

#endif
