// The command line of the tools beside the compiler (kvoinfo, kvocheck, kvorun, kvorender): one
// way to read options, the same answers to -h, --help and --version, the same usage errors.
//
//     KvoOptions args("kvorun", USAGE, argc, argv);
//     while (args.next()) {
//         if (args.option("--steps", &text, "a positive number of instructions")) ...
//         else if (args.flag("-p")) ...
//         else if (args.is_operand()) file = args.arg();
//         else args.unknown();
//     }
//
// -h and --help print the usage on standard output and exit 0; --version prints "NAME VERSION"
// and exits 0; "--" makes every later argument an operand; a usage error prints "NAME: MESSAGE"
// and the usage on standard error and exits 2.
#ifndef KELVAC_TOOLS_OPTIONS_H
#define KELVAC_TOOLS_OPTIONS_H

#include <string>

class KvoOptions {
public:
    // `usage` is the whole usage text, ending with a newline.
    KvoOptions(const char* tool, const char* usage, int argc, char** argv);

    // Moves to the next argument; false after the last one. Answers -h, --help and --version
    // itself and steps over "--".
    bool next();
    const char* arg() const;  // the current argument

    // The current argument is an operand: no option ("-" is one), or any argument after "--".
    bool is_operand() const;
    // The current argument is exactly `name`, an option without a value.
    bool flag(const char* name) const;
    // The current argument is the option `name` with its value in *value: "--name VALUE",
    // "--name=VALUE", and for a one-letter option "-x VALUE" or "-xVALUE". Without a value it is
    // the usage error "NAME needs WHAT".
    bool option(const char* name, std::string* value, const char* what = "a value");

    [[noreturn]] void unknown() const;  // the usage error "unknown option ARG"
    [[noreturn]] void usage_error(const std::string& message) const;

private:
    const char* tool_;
    const char* usage_;
    int argc_;
    char** argv_;
    int index_ = 0;
    bool operands_only_ = false;  // "--" was seen
};

// A count from 1 to 9223372036854775807 in decimal digits alone (no sign, no blank); false for
// anything else, also for a number too large for 64 bits.
bool kvo_parse_count(const std::string& text, long long* value);

// Flushes the standard output. False, after saying why on standard error ("TOOL: cannot write
// the report: REASON"), when what was printed did not all reach it: a write error is status 2.
bool kvo_stdout_written(const char* tool);

// The project's version, as --version prints it.
const char* kvo_version();

#endif
