// The shared command line of the object-file tools, the machine's and the renderer's.
#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

KvoArgs kvo_args(const char* tool, const char* usage, int argc, char** argv)
{
    return {tool, usage, argc, argv, 0, false};
}

bool kvo_next_arg(KvoArgs* args)
{
    if (++args->index >= args->argc)
        return false;
    if (args->operands_only)
        return true;
    const char* a = args->argv[args->index];
    if (std::strcmp(a, "--") == 0) {
        args->operands_only = true;
        return kvo_next_arg(args);
    }
    if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
        std::fputs(args->usage, stdout);
        std::exit(std::fflush(stdout) == 0 ? 0 : 2);
    }
    if (std::strcmp(a, "--version") == 0) {
        std::printf("%s %s\n", args->tool, kvo_version());
        std::exit(std::fflush(stdout) == 0 ? 0 : 2);
    }
    return true;
}

const char* kvo_arg(const KvoArgs& args)
{
    return args.argv[args.index];
}

bool kvo_is_operand(const KvoArgs& args)
{
    const char* a = kvo_arg(args);
    return args.operands_only || a[0] != '-' || a[1] == '\0';
}

bool kvo_flag(const KvoArgs& args, const char* name)
{
    return !args.operands_only && std::strcmp(kvo_arg(args), name) == 0;
}

bool kvo_option(KvoArgs* args, const char* name, std::string* value, const char* what)
{
    if (args->operands_only)
        return false;
    const char* a = kvo_arg(*args);
    size_t n = std::strlen(name);
    if (std::strncmp(a, name, n) != 0)
        return false;
    if (a[n] == '\0') {
        if (args->index + 1 >= args->argc)
            kvo_usage_error(*args, std::string(name) + " needs " + what);
        *value = args->argv[++args->index];
        return true;
    }
    if (n == 2) {  // a one-letter option takes the rest of the argument: -oFILE
        *value = a + n;
        return true;
    }
    if (a[n] != '=')
        return false;
    *value = a + n + 1;
    return true;
}

void kvo_unknown_option(const KvoArgs& args)
{
    kvo_usage_error(args, std::string("unknown option ") + kvo_arg(args));
}

void kvo_usage_error(const KvoArgs& args, const std::string& message)
{
    if (!message.empty())
        std::fprintf(stderr, "%s: %s\n", args.tool, message.c_str());
    std::fputs(args.usage, stderr);
    std::exit(2);
}

const char* kvo_version()
{
    return KELVAC_VERSION;
}
