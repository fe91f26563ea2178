// The line table beside an object (NAME.kvo.lines, written by kelvac with KELVAC_LINES=1; the
// format is in docs/machine.md): where in the source a code position comes from, and the
// report of a run-time fault at the source line.
#ifndef KELVAC_MACHINE_LINES_H
#define KELVAC_MACHINE_LINES_H

#include <string>
#include <vector>

struct KvmPlace {
    std::string file;  // as kelvac named it: relative to the table's directory, or absolute
    int line;
    int column;
};

enum KvmLineKind {
    KVM_LINE_STATEMENT,  // the first instruction of a statement's code (or of its code after a nested one)
    KVM_LINE_FAULT,      // an instruction that can fault, at its expression
    KVM_LINE_NONE,       // code that belongs to no statement (endinit, end)
};

struct KvmLineEntry {
    int position;  // code position in the object
    KvmLineKind kind;
    KvmPlace place;                      // unset for KVM_LINE_NONE
    std::vector<KvmPlace> inlined_from;  // the calls the code was inlined through, innermost first
};

struct KvmLines {
    std::string directory;              // the folder kelvac ran in
    std::vector<KvmLineEntry> entries;  // by position
};

// Reads FILE + ".lines" for the object FILE whose text is `object_text`. False with an empty
// *error when there is no table; false with the reason when the table cannot be used (damaged,
// or written for another compile of the object).
bool kvm_load_lines(const std::string& file, const std::string& object_text, KvmLines* lines,
                    std::string* error);

// The place of code position `position`: its fault entry, else the statement entry it falls in;
// null when the table says nothing about it.
const KvmLineEntry* kvm_line_at(const KvmLines& lines, int position);

// The fault message without the machine's "position N (mnemonic): " in front.
std::string kvm_fault_what(const std::string& fault);

// The report of a fault at `position` with the table, as a compiler writes a diagnostic:
// "FILE:LINE:COLUMN: run-time fault: WHAT", the source line and a caret under the column when
// the source can be read, then "    inlined from FILE:LINE" for each call the code was inlined
// through. Empty when the table does not place the position.
std::string kvm_fault_report(const KvmLines& lines, int position, const std::string& what);

// The object's line table for a command: loaded, or an explanation on standard error under
// TOOL's name when a table is there but cannot be used. Empty when there is none.
KvmLines kvm_lines_for(const char* tool, const char* file);

#endif
