// The shared command line of the object-file tools, the machine's and the renderer's.
#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

KvoOptions::KvoOptions(const char* tool, const char* usage, int argc, char** argv)
    : tool_(tool), usage_(usage), argc_(argc), argv_(argv)
{
}

bool KvoOptions::next()
{
    if (++index_ >= argc_)
        return false;
    if (operands_only_)
        return true;
    std::string a = argv_[index_];
    if (a == "--") {
        operands_only_ = true;
        return next();
    }
    if (a == "-h" || a == "--help") {
        std::fputs(usage_, stdout);
        std::exit(kvo_stdout_written(tool_) ? 0 : 2);
    }
    if (a == "--version") {
        std::printf("%s %s\n", tool_, kvo_version());
        std::exit(kvo_stdout_written(tool_) ? 0 : 2);
    }
    return true;
}

const char* KvoOptions::arg() const
{
    return argv_[index_];
}

bool KvoOptions::is_operand() const
{
    return operands_only_ || argv_[index_][0] != '-' || argv_[index_][1] == '\0';
}

bool KvoOptions::flag(const char* name) const
{
    return !operands_only_ && std::strcmp(argv_[index_], name) == 0;
}

bool KvoOptions::option(const char* name, std::string* value, const char* what)
{
    if (operands_only_)
        return false;
    const char* a = argv_[index_];
    size_t n = std::strlen(name);
    if (std::strncmp(a, name, n) != 0)
        return false;
    bool short_option = n == 2;
    if (a[n] == '\0') {
        if (index_ + 1 >= argc_)
            usage_error(std::string(name) + " needs " + what);
        *value = argv_[++index_];
        return true;
    }
    if (short_option) {
        *value = a + n;
        return true;
    }
    if (a[n] != '=')
        return false;
    *value = a + n + 1;
    return true;
}

void KvoOptions::unknown() const
{
    usage_error(std::string("unknown option ") + arg());
}

void KvoOptions::usage_error(const std::string& message) const
{
    if (!message.empty())
        std::fprintf(stderr, "%s: %s\n", tool_, message.c_str());
    std::fputs(usage_, stderr);
    std::exit(2);
}

bool kvo_parse_count(const std::string& text, long long* value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    long long v = 0;
    for (char c : text) {
        if (v > (std::numeric_limits<long long>::max() - (c - '0')) / 10)
            return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1)
        return false;
    *value = v;
    return true;
}

bool kvo_stdout_written(const char* tool)
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return true;
    std::fprintf(stderr, "%s: cannot write the report: %s\n", tool, std::strerror(errno));
    return false;
}

const char* kvo_version()
{
    return KELVAC_VERSION;
}
