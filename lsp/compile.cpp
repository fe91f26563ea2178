// The compiler as a child process. It runs without a shell, in its own process group (so that a
// preprocessor it starts is stopped with it), with the private folder as its working folder.
#include "compile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "text.h"

extern char** environ;

using nlohmann::json;

long long monotonic_ms()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

static bool write_file(const std::string& path, const std::string& text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return close(fd) == 0;
}

static void remove_folder(const std::string& folder)
{
    if (folder.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

bool start_compile(const compile_request& request, compile_job& job, std::string& problem)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/kelvac-lsp.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        problem = "cannot make a temporary folder from " + pattern + ": " + std::strerror(errno);
        return false;
    }
    job = compile_job();
    job.folder = name.data();

    // The copy keeps the document's name, so that the compiler's messages and the object's
    // shader name read as they would for the saved file.
    std::string file = request.file_name;
    size_t slash = file.rfind('/');
    if (slash != std::string::npos)
        file = file.substr(slash + 1);
    if (file.empty() || file == "." || file == "..")
        file = "untitled.sl";
    if (!write_file(job.folder + "/" + file, request.text)) {
        problem = "cannot write the text to " + job.folder + ": " + std::strerror(errno);
        remove_folder(job.folder);
        return false;
    }
    // An argument that begins with '-' is an option to the compiler, never the source.
    job.source_name = file[0] == '-' ? "./" + file : file;

    job.object = job.folder + "/" + file + ".kvo";
    std::vector<std::string> args = {request.compiler, "-w", "-o" + job.object};
    if (!request.include_folder.empty())
        args.push_back("-I" + request.include_folder);
    args.push_back(job.source_name);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; e++)
        if (std::strncmp(*e, "KELVAC_DIAGNOSTICS=", 19) != 0 && std::strncmp(*e, "TMPDIR=", 7) != 0 &&
            (!request.line_table || std::strncmp(*e, "KELVAC_LINES=", 13) != 0))
            env_text.push_back(*e);
    env_text.push_back("KELVAC_DIAGNOSTICS=outline");
    if (request.line_table)
        env_text.push_back("KELVAC_LINES=1");
    // The compiler's own temporary files (the preprocessor's output) go into the private folder
    // too, so that whatever a stopped compile leaves is removed with it.
    env_text.push_back("TMPDIR=" + job.folder);
    std::vector<char*> envp;
    for (std::string& e : env_text)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);

    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        problem = std::string("cannot make a pipe: ") + std::strerror(errno);
        remove_folder(job.folder);
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
        problem = std::string("cannot start the compiler: ") + std::strerror(errno);
        close(err_pipe[0]);
        close(err_pipe[1]);
        remove_folder(job.folder);
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        setpgid(0, 0);
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0 || dup2(err_pipe[1], 2) < 0 ||
            chdir(job.folder.c_str()) != 0)
            _exit(126);
        signal(SIGPIPE, SIG_DFL);
        execve(argv[0], argv.data(), envp.data());
        const char message[] =
            "{\"file\":\"\",\"line\":0,\"column\":0,\"end_column\":0,\"severity\":\"error\","
            "\"message\":\"the compiler could not be started\",\"expected\":[]}\n";
        ssize_t ignored = write(2, message, sizeof message - 1);
        (void)ignored;
        _exit(127);
    }
    // Also from here, so that a stop right after the start finds the group.
    setpgid(pid, pid);
    close(err_pipe[1]);
    fcntl(err_pipe[0], F_SETFL, fcntl(err_pipe[0], F_GETFL) | O_NONBLOCK);
    job.running = true;
    job.pid = pid;
    job.stderr_fd = err_pipe[0];
    job.deadline_ms = monotonic_ms() + request.seconds * 1000LL;
    return true;
}

bool read_compile_output(compile_job& job)
{
    char chunk[65536];
    for (;;) {
        ssize_t n = read(job.stderr_fd, chunk, sizeof chunk);
        if (n > 0) {
            // The compiler stops at the first error, so its output is small; a flood is cut off.
            if (job.output.size() < (16u << 20))
                job.output.append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        return false;
    }
}

int finish_compile(compile_job& job, bool stop)
{
    if (stop && job.pid > 0)
        kill(-job.pid, SIGKILL);
    if (job.stderr_fd >= 0)
        close(job.stderr_fd);
    int status = 0;
    int result = 0;
    while (job.pid > 0 && waitpid(job.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        result = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result = -WTERMSIG(status);
    // A preprocessor the compiler left running would still hold files in the folder.
    if (job.pid > 0)
        kill(-job.pid, SIGKILL);
    remove_folder(job.folder);
    job.running = false;
    job.pid = -1;
    job.stderr_fd = -1;
    return result;
}

compile_result parse_compiler_output(const std::string& text)
{
    compile_result result;
    for (const std::string& line : split_lines(text, "\n")) {
        if (line.empty())
            continue;
        json value = json::parse(line, nullptr, false);
        if (value.is_object() && value.contains("outline")) {
            result.has_outline = read_outline(value["outline"], result.file_outline);
            continue;
        }
        if (!value.is_object() || !value.contains("message")) {
            result.other_lines.push_back(line);
            continue;
        }
        compiler_diagnostic d;
        d.file = text_member(value, "file");
        d.line = number_member(value, "line");
        d.column = number_member(value, "column");
        d.end_column = number_member(value, "end_column");
        d.warning = text_member(value, "severity") == "warning";
        d.from_preprocessor = text_member(value, "source") == "preprocessor";
        d.message = text_member(value, "message");
        result.diagnostics.push_back(d);
    }
    return result;
}

static bool executable(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string find_compiler(const std::string& given, const std::string& server_path)
{
    if (!given.empty()) {
        if (given.find('/') != std::string::npos)
            return executable(given) ? std::filesystem::absolute(given).string() : "";
        // A bare name is looked up in PATH below, like a command.
    }
    std::string name = given.empty() ? "kelvac" : given;
    if (given.empty() && !server_path.empty()) {
        std::string beside = std::filesystem::path(server_path).parent_path().string() + "/kelvac";
        if (executable(beside))
            return beside;
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t at = 0;
    while (at <= dirs.size()) {
        size_t colon = dirs.find(':', at);
        if (colon == std::string::npos)
            colon = dirs.size();
        std::string dir = dirs.substr(at, colon - at);
        at = colon + 1;
        // An empty entry means the working folder; the compiler runs in its own folder, so that
        // would name another file: only absolute entries are searched.
        if (dir.empty() || dir[0] != '/')
            continue;
        if (executable(dir + "/" + name))
            return dir + "/" + name;
    }
    return "";
}
