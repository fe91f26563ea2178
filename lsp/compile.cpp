// The compiler as a child process. It runs without a shell, in its own process group (so that a
// preprocessor it starts is stopped with it), with the private folder as its working folder.
// It is stopped with SIGTERM first, so that it can stop its own preprocessor (which runs in a
// group of its own), and it gets SIGTERM too when the server dies. A folder records the server
// that made it, so that a later server can remove the folders of one that was killed.
#include "compile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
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
#include <sstream>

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

// The file in a folder that names the server that made it: "PID START", START being the
// process's start time in clock ticks since boot, so that a reused process number is told apart.
static const char OWNER_FILE[] = ".kelvac-lsp-owner";

static std::string process_start(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The command name in parentheses may hold blanks; the start time is field 22.
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return "";
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; i++) {
    }
    return field;
}

static std::string owner_text(pid_t pid)
{
    return std::to_string(pid) + " " + process_start(pid) + "\n";
}

// Whether a live process has its working folder or an open file inside FOLDER.
static bool held(const std::string& folder)
{
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return true;
    bool found = false;
    std::string inside = folder + "/";
    auto in_folder = [&](const std::string& link) {
        char target[4096];
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0)
            return false;
        std::string t(target, static_cast<size_t>(n));
        return t == folder || t.compare(0, inside.size(), inside) == 0;
    };
    while (!found) {
        struct dirent* e = readdir(proc);
        if (e == nullptr)
            break;
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        std::string base = std::string("/proc/") + e->d_name;
        found = in_folder(base + "/cwd");
        DIR* fds = found ? nullptr : opendir((base + "/fd").c_str());
        for (struct dirent* f; fds != nullptr && !found && (f = readdir(fds)) != nullptr;)
            found = f->d_name[0] != '.' && in_folder(base + "/fd/" + f->d_name);
        if (fds != nullptr)
            closedir(fds);
    }
    closedir(proc);
    return found;
}

void remove_stale_folders(const std::string& tmp)
{
    DIR* dir = opendir(tmp.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> stale;
    for (struct dirent* e; (e = readdir(dir)) != nullptr;) {
        std::string name = e->d_name;
        if (name.size() != 17 || name.compare(0, 11, "kelvac-lsp.") != 0)
            continue;
        std::string folder = tmp + "/" + name;
        struct stat st;
        if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
            continue;
        std::ifstream in(folder + "/" + OWNER_FILE);
        pid_t pid = 0;
        std::string start;
        // A folder without its owner is one being made: left alone.
        if (!(in >> pid >> start) || pid <= 0)
            continue;
        if (!(kill(pid, 0) != 0 && errno == ESRCH) && process_start(pid) == start)
            continue;
        stale.push_back(folder);
    }
    closedir(dir);
    for (const std::string& folder : stale)
        if (!held(folder))
            remove_folder(folder);
}

bool start_compile(const compile_request& request, compile_job& job, std::string& problem)
{
    const char* tmp_env = std::getenv("TMPDIR");
    std::string tmp = tmp_env != nullptr && tmp_env[0] != '\0' ? tmp_env : "/tmp";
    static bool swept = false;
    if (!swept) {
        swept = true;
        remove_stale_folders(tmp);
    }
    std::string pattern = tmp + "/kelvac-lsp.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        problem = "cannot make a temporary folder from " + pattern + ": " + std::strerror(errno);
        return false;
    }
    job = compile_job();
    job.folder = name.data();
    if (!write_file(job.folder + "/" + OWNER_FILE, owner_text(getpid()))) {
        problem = "cannot write in " + job.folder + ": " + std::strerror(errno);
        remove_folder(job.folder);
        return false;
    }

    // The copy keeps the document's name, so that the compiler's messages and the object's
    // shader name read as they would for the saved file.
    std::string file = request.file_name;
    size_t slash = file.rfind('/');
    if (slash != std::string::npos)
        file = file.substr(slash + 1);
    if (file.empty() || file == "." || file == "..")
        file = "untitled.sl";
    if (file == OWNER_FILE)
        file = "_" + file;
    if (!write_file(job.folder + "/" + file, request.text)) {
        problem = "cannot write the text to " + job.folder + "/" + file + ": " + std::strerror(errno);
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
    pid_t server = getpid();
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
        // The compile ends with the server, even one killed with SIGKILL; a server that died
        // before this line is seen as a new parent.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != server)
            _exit(126);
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
    // Room for a large shader's outline, so that the compiler does not wait for each read.
    fcntl(err_pipe[0], F_SETPIPE_SZ, 1 << 20);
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

// Asks the compiler's group to stop and gives it a moment to stop its preprocessor; SIGKILL for
// what is left after that.
static void stop_group(pid_t group)
{
    kill(-group, SIGTERM);
    kill(-group, SIGCONT);
    for (int i = 0; i < STOP_GRACE_MS / 10; i++) {
        // Ended, but left for finish_compile to reap.
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(group), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == group)
            break;
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    kill(-group, SIGKILL);
}

int finish_compile(compile_job& job, bool stop)
{
    if (stop && job.pid > 0)
        stop_group(job.pid);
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

// The places listed under KEY of OBJECT, each with its TEXT_KEY.
static void read_places(const json& object, const char* key, const char* text_key,
                        std::vector<compiler_place>& list)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_array())
        return;
    for (const json& item : *it) {
        if (!item.is_object())
            continue;
        compiler_place p;
        position_members(item, p.file, p.line, p.column);
        p.end_line = number_member(item, "end_line");
        p.end_column = number_member(item, "end_column");
        p.text = text_member(item, text_key);
        list.push_back(p);
    }
}

compile_result parse_compiler_output(const std::string& text)
{
    compile_result result;
    for (const std::string& line : split_lines(text, "\n")) {
        if (line.empty())
            continue;
        // The outline of a large shader is hundreds of kilobytes: it is kept as text and read
        // when a request needs it.
        if (is_outline_line(line)) {
            result.has_outline = true;
            result.outline_line = line;
            continue;
        }
        json value = json::parse(line, nullptr, false);
        if (!value.is_object() || !value.contains("message")) {
            result.other_lines.push_back(line);
            continue;
        }
        compiler_diagnostic d;
        d.file = text_member(value, "file");
        d.line = number_member(value, "line");
        d.column = number_member(value, "column");
        d.end_column = number_member(value, "end_column");
        d.end_line = number_member(value, "end_line");
        read_places(value, "notes", "message", d.notes);
        if (value.contains("fixes") && value["fixes"].is_array())
            for (const json& fix : value["fixes"]) {
                if (!fix.is_object())
                    continue;
                compiler_fix f;
                f.title = text_member(fix, "message");
                read_places(fix, "edits", "text", f.edits);
                if (!f.edits.empty())
                    d.fixes.push_back(f);
            }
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
