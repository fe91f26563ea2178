// The preprocessor run. With KELVACPP set, the source goes through that command, which
// writes its result into a file of a private temporary folder; the scanner then reads that
// file. Without it, the scanner reads the source itself.
#include <sys/stat.h>
#include <sys/wait.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "diag.h"
#include "driver.h"
#include "shdrglob.h"
#include "shmem.h"

char* tmp_dirname = nullptr;
char* tmp_filename = nullptr;
FILE* input_file = nullptr;
FILE* tmp_file = nullptr;
static volatile sig_atomic_t preprocessor_group = 0;  // the running preprocessor's process group, or 0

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

// The command runs in a process group of its own, so that the compiler can stop the whole
// group (the shell and whatever it started) when it is itself stopped by a signal; the
// signals are blocked until the group is recorded. system() is no use here: it ignores SIGINT
// in the caller and gives no process to stop. Returns a wait status, or -1 when no process
// could be started. With MESSAGE_FD not -1, the command's standard error goes there.
static int run_command(const char* command, int message_fd)
{
    sigset_t stopping;
    sigset_t before;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGHUP);
    sigprocmask(SIG_BLOCK, &stopping, &before);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        // The compiler's own handling of signals is not the preprocessor's; a signal that the
        // compiler's caller ignores (nohup) stays ignored.
        for (int s : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction old;
            if (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
                std::signal(s, SIG_DFL);
        }
        std::signal(SIGXFSZ, SIG_DFL);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        if (message_fd >= 0)
            dup2(message_fd, 2);
        execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid > 0) {
        setpgid(pid, pid);  // also here: the child may not have run yet
        preprocessor_group = pid;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    preprocessor_group = 0;
    return status;
}

// In the json styles the standard error stream carries objects only, so the preprocessor's
// own messages are caught in a file of the private folder and each line becomes an object.
static int run_preprocessor(const char* command)
{
    if (!json_style())
        return run_command(command, -1);
    std::string name = std::string(tmp_dirname) + "/messages";
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int status = run_command(command, fd);
    if (fd < 0)
        return status;
    close(fd);
    FILE* messages = std::fopen(name.c_str(), "r");
    if (messages != nullptr) {
        std::string line;
        for (int c = std::fgetc(messages); c != EOF; c = std::fgetc(messages)) {
            if (c != '\n') {
                line += static_cast<char>(c);
                continue;
            }
            preprocessor_message(line);
            line.clear();
        }
        if (!line.empty())
            preprocessor_message(line);
        std::fclose(messages);
    }
    unlink(name.c_str());
    return status;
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

// A folder opens for reading but cannot be read; it is refused as unopenable before any
// object is made. FIFOs and devices are inputs like files.
static bool is_folder(const char* name)
{
    struct stat st;
    return stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

bool preprocessor_set()
{
    return setting("KELVACPP") != nullptr;
}

int preprocess_input()
{
    const char* command = setting("KELVACPP");
    const char* params = setting("KELVACPP_PARAM");

    if (is_folder(input_filename)) {
        driver_error(std::string("Can't open input file ") + input_filename);
        return 1;
    }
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
    // Without a target of its own a dependency rule would name the preprocessor's temporary
    // output; the rule is for the object file.
    if (dependency_wanted && !dependency_target_named)
        line += " -MQ " + shell_quote(output_filename);
    line += " " + shell_quote(input_filename) + " " + shell_quote(tmp_filename);
    char* startstr = strsave(line.c_str());

    progress("Preprocessing %s ...\n", input_filename);
    int status = run_preprocessor(startstr);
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

// The signal goes to the whole group first, so that a preprocessor may end in its own way;
// what has not ended within a second, and what ignores the signal (a shell's background
// commands ignore SIGINT), is killed.
void stop_preprocessor(int signal)
{
    pid_t group = preprocessor_group;
    if (group <= 0)
        return;
    kill(-group, signal);
    kill(-group, SIGCONT);  // a stopped process would not die before it runs again
    const struct timespec tick = {0, 10000000};
    bool reaped = false;
    for (int i = 0; i < 100 && !reaped; i++) {
        int status;
        pid_t done = waitpid(group, &status, WNOHANG);
        reaped = done == group || (done < 0 && errno != EINTR);
        if (!reaped)
            nanosleep(&tick, nullptr);
    }
    kill(-group, SIGKILL);
    int status;
    while (!reaped && waitpid(group, &status, 0) < 0 && errno == EINTR) {
    }
    preprocessor_group = 0;
}

// A preprocessor may leave more than its output in the folder (cpp -MD writes a dependency
// file beside it), so every entry goes. Only system calls are used, with no allocation, so
// that a signal handler can call this.
void remove_temp_folder()
{
    const char* dir = tmp_dirname;
    if (dir == nullptr)
        return;
    int fd = open(dir, O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        alignas(8) char entries[4096];
        ssize_t length;
        while ((length = getdents64(fd, entries, sizeof entries)) > 0) {
            for (ssize_t at = 0; at < length;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                    continue;
                if (unlinkat(fd, name, 0) != 0)
                    unlinkat(fd, name, AT_REMOVEDIR);
            }
        }
        close(fd);
    }
    rmdir(dir);
}

void close_temp_file()
{
    if (tmp_file != nullptr) {
        std::fclose(tmp_file);
        tmp_file = nullptr;
    }
    remove_temp_folder();
    tmp_dirname = nullptr;
}
