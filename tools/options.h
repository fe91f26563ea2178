// The command line of the tools beside the compiler (kvoinfo, kvocheck, kvorun, kvorender): one
// way to read options, the same answers to -h, --help and --version, the same usage errors.
//
//     KvoArgs args = kvo_args("kvorun", USAGE, argc, argv);
//     while (kvo_next_arg(&args)) {
//         if (kvo_option(&args, "--steps", &text, "a positive number of instructions")) ...
//         else if (kvo_flag(args, "-p")) ...
//         else if (kvo_is_operand(args)) file = kvo_arg(args);
//         else kvo_unknown_option(args);
//     }
//
// -h and --help print the usage on standard output and exit 0; --version prints "NAME VERSION"
// and exits 0; "--" makes every later argument an operand; a usage error prints "NAME: MESSAGE"
// and the usage on standard error and exits 2.
#ifndef KELVAC_TOOLS_OPTIONS_H
#define KELVAC_TOOLS_OPTIONS_H

#include <string>

struct KvoArgs {
    const char* tool;   // the tool's name, for messages and --version
    const char* usage;  // the whole usage text, ending with a newline
    int argc;           // main's arguments
    char** argv;
    int index;           // the current argument
    bool operands_only;  // "--" was seen
};

KvoArgs kvo_args(const char* tool, const char* usage, int argc, char** argv);

// Moves to the next argument; false after the last one. Answers -h, --help and --version itself
// and steps over "--".
bool kvo_next_arg(KvoArgs* args);
const char* kvo_arg(const KvoArgs& args);  // the current argument

// The current argument is an operand: no option ("-" is one), or any argument after "--".
bool kvo_is_operand(const KvoArgs& args);
// The current argument is exactly `name`, an option without a value.
bool kvo_flag(const KvoArgs& args, const char* name);
// The current argument is the option `name`, its value put in *value: "--name VALUE",
// "--name=VALUE", and for a one-letter option "-x VALUE" or "-xVALUE". Without a value it is the
// usage error "NAME needs WHAT".
bool kvo_option(KvoArgs* args, const char* name, std::string* value, const char* what = "a value");

[[noreturn]] void kvo_unknown_option(const KvoArgs& args);  // the usage error "unknown option ARG"
[[noreturn]] void kvo_usage_error(const KvoArgs& args, const std::string& message);

// The project's version, as --version prints it.
const char* kvo_version();

#endif
