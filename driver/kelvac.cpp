// The entry point: one run compiles one shader source into one object file, in strictly
// sequential phases. Every failure leaves through exit, so the exit handlers always run.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag.h"
#include "driver.h"
#include "shdrglob.h"
#include "shmem.h"

#ifdef KELVAC_SELF_CHECK
#include <fstream>
#include <sstream>

#include "kvo.h"

// The fuzzing build's oracle: an object file the verifier rejects is a fault of the compiler.
static void verify_output_file()
{
    std::ifstream in(output_filename);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<KvoProblem> problems = kvo_check(kvo_read(text.str()));
    for (const KvoProblem& p : problems)
        std::fprintf(stderr, "%s\n", kvo_problem_line(output_filename, p).c_str());
    if (!problems.empty())
        std::abort();
}
#endif

static const char* const program_name = "kelvac";

// Everything after the last "." of the whole name becomes "kvo"; without a "." the
// extension is appended.
static char* derive_output_name(const char* input)
{
    std::string name = input;
    std::string::size_type dot = name.rfind('.');
    if (dot == std::string::npos)
        name += ".kvo";
    else
        name.replace(dot + 1, std::string::npos, "kvo");
    return strsave(name.c_str());
}

// Opening the object file truncates it, so it must not be the source under another name
// (./x.sl against x.sl, a link, a hard link).
static bool is_input_file(const char* name)
{
    if (std::strcmp(name, input_filename) == 0)
        return true;
    struct stat out_stat;
    struct stat in_stat;
    if (stat(name, &out_stat) != 0 || stat(input_filename, &in_stat) != 0)
        return false;
    return out_stat.st_dev == in_stat.st_dev && out_stat.st_ino == in_stat.st_ino;
}

// A write that failed anywhere (a full disk) shows at the latest when the file is closed.
static void close_output_file()
{
    bool failed = std::ferror(output_file) != 0;
    if (std::fclose(output_file) != 0)
        failed = true;
    output_file = nullptr;
    if (failed) {
        driver_error(std::string("Can't write output file ") + output_filename);
        std::exit(1);
    }
}

int main(int argc, char** argv)
{
    // Handlers run in reverse: the temporary file goes first, tracked memory last.
    std::atexit(sh_release_mem);
    std::atexit(close_temp_file);

    // Every argument beginning with "-" already has a meaning, so the style comes from the
    // environment, before anything is printed.
    const char* style = std::getenv("KELVAC_DIAGNOSTICS");
    if (!set_diag_style(style)) {
        driver_error(std::string("unknown KELVAC_DIAGNOSTICS value ") + style + " (use gcc or json)");
        std::exit(1);
    }
    progress("%s %d.%d\n", program_name, kelvac_version_major, kelvac_version_minor);
    parse_args(argc, argv);
    if (input_filename == nullptr) {
        driver_error("No input file given!");
        std::exit(1);
    }
    cur_input_file = strsave(input_filename);

    if (preprocess_input() != 0)
        std::exit(1);

    if (output_filename == nullptr)
        output_filename = derive_output_name(input_filename);
    if (is_input_file(output_filename)) {
        driver_error("Input and output files have same names.");
        std::exit(1);
    }
    output_file = std::fopen(output_filename, "w");
    if (output_file == nullptr) {
        driver_error(std::string("Can't open output file ") + output_filename);
        std::exit(1);
    }

    progress("Compiling %s...\n", input_filename);
    compile_input();

    if (input_file != nullptr) {
        std::fclose(input_file);
        input_file = nullptr;
    }
    close_output_file();
#ifdef KELVAC_SELF_CHECK
    verify_output_file();
#endif
    progress("Done. Result is in file %s\n\n", output_filename);
    return 0;
}
