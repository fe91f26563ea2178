// The command line: the compiler's own options, the input name, and the options that are
// passed on to the preprocessor. What an option does is decided by its second character.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "diag.h"
#include "driver.h"
#include "shdrglob.h"
#include "shmem.h"

// Turns the argument list into the global settings that the rest of the run reads. parse_args goes
// through the words once from left to right, sets a flag or a name for each option it knows, and
// hands the others to pass_to_preprocessor, which collects them in user_prep_args as one string of
// quoted words. Names and collected options are held in strsave copies.
char* input_filename = nullptr;
char* output_filename = nullptr;
char* user_prep_args = nullptr;
int cflag = 0;
int output_functions = 0;
int yydebug = 0;
int check_flag = 0;
int warning_flag = 0;
bool dependency_wanted = false;
bool dependency_target_named = false;

static int input_count = 0;                 // arguments not beginning with "-"
static std::vector<std::string> passed_on;  // the options given to the preprocessor

static const char* const program_name = "kelvac";

// Options reach the preprocessor through the shell, so each one is quoted as one word.
static void pass_to_preprocessor(const char* option)
{
    passed_on.emplace_back(option);
    if (option[0] == '-' && option[1] == 'M') {
        dependency_wanted = true;
        if (option[2] == 'T' || option[2] == 'Q')
            dependency_target_named = true;
    }
    std::string word = shell_quote(option);
    if (user_prep_args == nullptr) {
        user_prep_args = strsave(word.c_str());
        return;
    }
    std::string joined = std::string(user_prep_args) + " " + word;
    sh_free(user_prep_args);
    user_prep_args = strsave(joined.c_str());
}

void output_opts()
{
    std::fprintf(stderr, "Shading language compiler for Oxbel.\n");
    std::fprintf(stderr, "Usage:\n");
    std::fprintf(stderr, "%s [opts] input_file\n", program_name);
    std::fprintf(stderr, "options:\n");
    std::fprintf(stderr, "        -?, -h      : this help screen.\n");
    std::fprintf(stderr, "        -w          : display warnings.\n");
    std::fprintf(stderr, "        -v          : generate check ops in code\n");
    std::fprintf(stderr, "        -c          : output machine opcodes.\n");
    std::fprintf(stderr, "        -f          : output functions and machine opcodes.\n");
    std::fprintf(stderr, "                      (no code generated!)\n");
    std::fprintf(stderr, "        -d          : turns on yacc parser tracing to error stream\n");
    std::fprintf(stderr, "        -o filename : specify output file.\n");
    std::fprintf(stderr, "                      (default is [inputfile].kvo).\n");
    std::fprintf(stderr, "        --XXXX      : pass option -XXXX to preprocessor\n");
    std::fprintf(stderr, "                      (useful, if there is clash between options)\n");
    std::fprintf(stderr, " all other options are passed to preprocessor\n");
    std::fprintf(stderr, "\n\n");
}

void parse_args(int argc, char** argv)
{
    if (argc <= 1) {
        output_opts();
        return;
    }
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (arg[0] != '-') {
            input_filename = strsave(arg);
            input_count++;
            continue;
        }
        switch (arg[1]) {
        case '?':
        case 'h': output_opts(); std::exit(1);
        case 'c': cflag++; break;
        case 'd': yydebug = 1; break;
        case 'f': output_functions = 1; break;
        case 'o': output_filename = strsave(arg + 2); break;
        case 'v': check_flag = 1; break;
        case 'w': warning_flag = 1; break;
        case '-':  // "--XXXX" passes "-XXXX"
        case '/':  // "-/XXXX" passes "/XXXX"
            pass_to_preprocessor(arg + 1);
            break;
        default: pass_to_preprocessor(arg); break;
        }
    }
}

bool warn_ineffective_options()
{
    bool failed = false;
    if (input_count > 1)
        failed |= driver_warning(std::string("several input files; compiling only ") + input_filename);
    if (!preprocessor_set())
        for (const std::string& option : passed_on)
            failed |= driver_warning(option + " has no effect without KELVACPP");
    return failed;
}
