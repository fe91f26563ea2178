// The entry point: one run compiles one shader source into one object file, in strictly
// sequential phases. Every failure leaves through exit, so the exit handlers always run.
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag.h"
#include "driver.h"
#include "gener.h"
#include "lines.h"
#include "output_file.h"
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

// The suffix of the last path component becomes "kvo", so that the object lands beside its
// source whatever dots the folders' names have; a component without a suffix (a leading dot
// only hides a file) gets ".kvo" appended.
static char* derive_output_name(const char* input)
{
    std::string name = input;
    std::string::size_type slash = name.rfind('/');
    std::string::size_type base = slash == std::string::npos ? 0 : slash + 1;
    std::string::size_type suffix = name.rfind('.');
    if (suffix == std::string::npos || suffix <= base)
        name += ".kvo";
    else
        name.replace(suffix + 1, std::string::npos, "kvo");
    return strsave(name.c_str());
}

// Replacing the object file destroys what was there, so it must not be the source under another name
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

// Started with a standard stream closed, the compiler would get that descriptor for the
// object file and write its messages into it.
static void open_standard_streams()
{
    for (;;) {
        int fd = open("/dev/null", O_RDWR);
        if (fd < 0)
            return;
        if (fd > 2) {
            close(fd);
            return;
        }
    }
}

// An interrupted run leaves what it found: its preprocessor is stopped, its temporary files
// go, and it then dies by the same signal, so that its caller sees how it ended.
static void stop_on_signal(int signal)
{
    stop_preprocessor(signal);
    remove_temp_folder();
    remove_temp_output();
    struct sigaction fatal = {};
    fatal.sa_handler = SIG_DFL;
    sigaction(signal, &fatal, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal);
    _exit(128 + signal);
}

static void install_signal_handlers()
{
    struct sigaction stop = {};
    stop.sa_handler = stop_on_signal;
    sigemptyset(&stop.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stop.sa_mask, s);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored by whoever started the compiler (nohup, a background job) stays ignored.
        struct sigaction old;
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(s, &stop, nullptr);
    }
    // A file-size limit then makes the write fail with a message, not the process die mid-write.
    std::signal(SIGXFSZ, SIG_IGN);
}

int main(int argc, char** argv)
{
    open_standard_streams();
    // Handlers run in reverse: an unfinished object goes first, then the temporary file,
    // tracked memory last.
    std::atexit(sh_release_mem);
    std::atexit(close_temp_file);
    std::atexit(abandon_output_file);
    install_signal_handlers();

    // Every argument beginning with "-" already has a meaning, so the style comes from the
    // environment, before anything is printed.
    const char* style = std::getenv("KELVAC_DIAGNOSTICS");
    if (!set_diag_style(style)) {
        driver_error(std::string("unknown KELVAC_DIAGNOSTICS value ") + style + " (use gcc or json)");
        std::exit(1);
    }
    const char* warnings = std::getenv("KELVAC_WARNINGS");
    if (!set_warning_mode(warnings)) {
        driver_error(std::string("unknown KELVAC_WARNINGS value ") + warnings + " (use error)");
        std::exit(1);
    }
    const char* lines = std::getenv("KELVAC_LINES");
    if (lines != nullptr && *lines != '\0' && std::strcmp(lines, "0") != 0 && std::strcmp(lines, "1") != 0) {
        driver_error(std::string("unknown KELVAC_LINES value ") + lines + " (use 1 or 0)");
        std::exit(1);
    }
    lines_enabled = lines != nullptr && std::strcmp(lines, "1") == 0;
    progress("%s %d.%d\n", program_name, kelvac_version_major, kelvac_version_minor);
    parse_args(argc, argv);
    if (input_filename == nullptr) {
        driver_error("No input file given!");
        std::exit(1);
    }
    cur_input_file = strsave(input_filename);
    // Named before preprocessing: a dependency file names the object as its target.
    if (output_filename == nullptr)
        output_filename = derive_output_name(input_filename);
    bool warnings_failed = warn_ineffective_options();

    if (preprocess_input() != 0)
        std::exit(1);

    if (is_input_file(output_filename)) {
        driver_error("Input and output files have same names.");
        std::exit(1);
    }
    if (lines_enabled)
        expect_companion_file(".lines");
    open_output_file();
    // A warning made an error fails the run as a compile error does: no object is left.
    if (warnings_failed)
        std::exit(1);

    progress("Compiling %s...\n", input_filename);
    compile_input();
    // Made while the preprocessed text is still there to look columns up in.
    std::string table =
        lines_enabled ? lines_table(code, get_dot(), output_filename, object_fingerprint()) : std::string();

    if (input_file != nullptr) {
        std::fclose(input_file);
        input_file = nullptr;
    }
    finish_output_file();
    if (lines_enabled)
        write_companion_file(table);
#ifdef KELVAC_SELF_CHECK
    verify_output_file();
#endif
    progress("Done. Result is in file %s\n\n", output_filename);
    return 0;
}
