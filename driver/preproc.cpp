// The preprocessor run. With KELVACPP set, the source goes through that command, which
// writes its result into a file of a private temporary folder; the scanner then reads that
// file. Without it, the scanner reads the source itself.
#include <sys/wait.h>

#include <unistd.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag.h"
#include "driver.h"
#include "shdrglob.h"
#include "shmem.h"

char* tmp_dirname = nullptr;
char* tmp_filename = nullptr;
FILE* input_file = nullptr;
FILE* tmp_file = nullptr;

// An empty or blank setting counts as unset: an empty command would make the shell run the
// source file itself.
static const char* setting(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
        return nullptr;
    for (const char* c = value; *c != '\0'; c++)
        if (!std::isspace(static_cast<unsigned char>(*c)))
            return value;
    return nullptr;
}

std::string shell_quote(const char* word)
{
    static const char* const plain = "_-./=+:,@%";
    bool needs_quotes = *word == '\0';
    for (const char* c = word; *c != '\0'; c++)
        if (!std::isalnum(static_cast<unsigned char>(*c)) && std::strchr(plain, *c) == nullptr)
            needs_quotes = true;
    if (!needs_quotes)
        return word;
    std::string quoted = "'";
    for (const char* c = word; *c != '\0'; c++) {
        if (*c == '\'')
            quoted += "'\\''";
        else
            quoted += *c;
    }
    return quoted + "'";
}

// The folder is made by mkdtemp, so no other process can own or replace the file in it, and
// a preprocessor that writes nothing leaves no file to be read.
static bool make_temp_name()
{
    const char* dir = setting("TMPDIR");
    std::string pattern = std::string(dir != nullptr ? dir : "/tmp") + "/kelvacXXXXXX";
    char* templ = strsave(pattern.c_str());
    if (mkdtemp(templ) == nullptr)
        return false;
    tmp_dirname = templ;
    tmp_filename = strsave((std::string(templ) + "/preprocessed.sl").c_str());
    return true;
}

int preprocess_input()
{
    const char* command = setting("KELVACPP");
    const char* params = setting("KELVACPP_PARAM");

    if (command == nullptr) {
        input_file = std::fopen(input_filename, "r");
        if (input_file == nullptr) {
            driver_error(std::string("Can't open input file ") + input_filename);
            return 1;
        }
        yyin = input_file;
        return 0;
    }

    if (!make_temp_name()) {
        driver_error("Can't create temporary file name");
        return 1;
    }

    // The settings are the user's own shell text; the names and passed-on options are data.
    std::string line = command;
    if (params != nullptr)
        line += std::string(" ") + params;
    if (user_prep_args != nullptr)
        line += std::string(" ") + user_prep_args;
    line += " " + shell_quote(input_filename) + " " + shell_quote(tmp_filename);
    char* startstr = strsave(line.c_str());

    progress("Preprocessing %s ...\n", input_filename);
    int status = std::system(startstr);
    progress("Done.\n");
    if (status != 0) {
        if (status != -1 && WIFSIGNALED(status))
            driver_error("Preprocessor was killed by signal " + std::to_string(WTERMSIG(status)));
        else
            driver_error("Preprocessor returned " + std::to_string(status == -1 ? -1 : WEXITSTATUS(status)));
        driver_command_note(startstr);
        return 1;
    }

    tmp_file = std::fopen(tmp_filename, "r");
    if (tmp_file == nullptr) {
        driver_error(std::string("Preprocessor wrote no output file ") + tmp_filename);
        driver_command_note(startstr);
        return 1;
    }
    yyin = tmp_file;
    return 0;
}

void close_temp_file()
{
    if (tmp_file != nullptr) {
        std::fclose(tmp_file);
        tmp_file = nullptr;
    }
    if (tmp_filename != nullptr)
        std::remove(tmp_filename);
    if (tmp_dirname != nullptr)
        rmdir(tmp_dirname);
}
