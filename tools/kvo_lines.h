// The line table beside an object (NAME.kvo.lines, written by kelvac with KELVAC_LINES=1; the
// format is in docs/machine.md): where in the source a code position comes from, and the
// report of a run-time fault at the source line.
#ifndef KELVAC_KVO_LINES_H
#define KELVAC_KVO_LINES_H

#include <string>
#include <vector>

struct KvoPlace {
    std::string file;  // as kelvac named it: relative to the table's directory, or absolute
    int line;
    int column;
};

enum KvoLineKind {
    KVO_LINE_STATEMENT,  // the first instruction of a statement's code (or of its code after a nested one)
    KVO_LINE_FAULT,      // an instruction that can fault, at its expression
    KVO_LINE_NONE,       // code that belongs to no statement (endinit, end)
};

struct KvoLineEntry {
    int position;  // code position in the object
    KvoLineKind kind;
    KvoPlace place;                      // unset for KVO_LINE_NONE
    std::vector<KvoPlace> inlined_from;  // the calls the code was inlined through, innermost first
};

struct KvoLines {
    std::string directory;              // the folder kelvac ran in
    std::vector<KvoLineEntry> entries;  // by position
};

// Reads FILE + ".lines" for the object FILE whose text is `object_text`. False with an empty
// *error when there is no table; false with the reason when the table cannot be used (damaged,
// or written for another compile of the object).
bool kvo_load_lines(const std::string& file, const std::string& object_text, KvoLines* lines,
                    std::string* error);

// The place of code position `position`: its fault entry, else the statement entry it falls in;
// null when the table says nothing about it.
const KvoLineEntry* kvo_line_at(const KvoLines& lines, int position);

// The fault message without the machine's "position N (mnemonic): " in front.
std::string kvo_fault_what(const std::string& fault);

// The report of a fault at `position` with the table, as a compiler writes a diagnostic:
// "FILE:LINE:COLUMN: run-time fault: WHAT", the source line and a caret under the column when
// the source can be read, then "    inlined from FILE:LINE" for each call the code was inlined
// through. Empty when the table does not place the position.
std::string kvo_fault_report(const KvoLines& lines, int position, const std::string& what);

// The object's line table for a command: loaded, or an explanation on standard error under
// TOOL's name when a table is there but cannot be used. Empty when there is none.
KvoLines kvo_lines_for(const char* tool, const char* file);

#endif
