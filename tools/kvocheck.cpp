// kvocheck: checks object files. Prints "FILE: ok" for a good file and one line per problem
// of a bad one; exit status 0 when every file passes, 1 otherwise, 2 for a usage error or when
// the report cannot be written.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "kvo.h"

int main(int argc, char** argv)
{
    int first = 1;
    if (first < argc && std::strcmp(argv[first], "--") == 0)
        first++;
    else if (first < argc && argv[first][0] == '-' && argv[first][1] != '\0')
        first = argc;  // there are no options
    if (first >= argc) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    int status = 0;
    for (int i = first; i < argc; i++) {
        std::string text;
        if (!kvo_read_file(argv[i], &text)) {
            std::printf("%s: cannot read the file\n", argv[i]);
            status = 1;
            continue;
        }
        std::vector<KvoProblem> problems = kvo_check(kvo_read(text));
        if (problems.empty())
            std::printf("%s: ok\n", argv[i]);
        for (const KvoProblem& p : problems)
            std::printf("%s\n", kvo_problem_line(argv[i], p).c_str());
        if (!problems.empty())
            status = 1;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "kvocheck: cannot write the report: %s\n", std::strerror(errno));
        return 2;
    }
    return status;
}
