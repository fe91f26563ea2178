// The first step of every command over the machine: an object file read from disk and loaded,
// or the reasons it cannot be, on standard error under the command's name.
#include <cstdio>

#include "kvo.h"
#include "machine.h"

bool kvm_load_file(const char* tool, const char* file, KvmProgram* program)
{
    std::string text;
    std::vector<std::string> messages;
    if (!kvo_read_file(file, &text))
        messages.push_back(std::string(file) + ": cannot read the file");
    else if (kvo_looks_like_source(text))
        messages.push_back(kvo_source_message(file));
    else if (kvm_load(text, file, program, &messages))
        return true;
    for (const std::string& m : messages)
        std::fprintf(stderr, "%s: %s\n", tool, m.c_str());
    return false;
}
