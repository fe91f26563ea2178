// The object file's one owner: it opens, writes, closes and renames it (objfile/output_file.cpp).
#ifndef KELVAC_OUTPUT_FILE_H
#define KELVAC_OUTPUT_FILE_H

// Opens the object named by output_filename for writing: a temporary file beside it, or the
// path itself when that is not a regular file. Exits with status 1 when it cannot.
void open_output_file();

// Writes to the object; a failed write ends the run with status 1 and keeps the earlier object.
[[gnu::format(printf, 1, 2)]] void output_text(const char* format, ...);

// Closes the complete object and renames it into place; a failure is a write error.
void finish_output_file();

// Exit handler: an object that was opened but not finished is a compile error, and the
// object path loses its earlier object; after a write error the earlier object stays.
void abandon_output_file();

// Removes the temporary object, if any; safe to call from a signal handler.
void remove_temp_output();

#endif
