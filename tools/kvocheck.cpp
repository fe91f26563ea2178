// kvocheck: checks object files. Prints "FILE: ok" for a good file and one line per problem
// of a bad one, and one line for a shader source given in place of an object file; exit status 0
// when every file passes, 1 otherwise, 2 for a usage error or when the report cannot be written.
#include <cstdio>
#include <string>

#include "kvo.h"
#include "options.h"

namespace {

const char USAGE[] =
    "usage: kvocheck FILE...\n"
    "       kvocheck --help | --version\n";

}  // namespace

int main(int argc, char** argv)
{
    std::vector<const char*> files;
    KvoOptions args("kvocheck", USAGE, argc, argv);
    while (args.next()) {
        if (!args.is_operand())
            args.unknown();
        files.push_back(args.arg());
    }
    if (files.empty())
        args.usage_error("");
    int status = 0;
    for (const char* name : files) {
        std::string text;
        if (!kvo_read_file(name, &text)) {
            std::printf("%s: cannot read the file\n", name);
            status = 1;
            continue;
        }
        if (kvo_looks_like_source(text)) {
            std::printf("%s\n", kvo_source_message(name).c_str());
            status = 1;
            continue;
        }
        std::vector<KvoProblem> problems = kvo_check(kvo_read(text));
        if (problems.empty())
            std::printf("%s: ok\n", name);
        for (const KvoProblem& p : problems)
            std::printf("%s\n", kvo_problem_line(name, p).c_str());
        if (!problems.empty())
            status = 1;
    }
    return kvo_stdout_written("kvocheck") ? status : 2;
}
