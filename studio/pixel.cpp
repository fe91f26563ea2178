// kvorun as a child process, its output read through one pipe.
#include "pixel.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "compile.h"

kvorun_result run_kvorun(const std::string& kvorun, const std::vector<std::string>& args,
                         const std::string& folder, int seconds)
{
    kvorun_result result;
    std::vector<std::string> words = {kvorun};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return result;
    pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        setpgid(0, 0);
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out[1], 1) < 0 || dup2(out[1], 2) < 0 ||
            chdir(folder.c_str()) != 0)
            _exit(126);
        signal(SIGPIPE, SIG_DFL);
        execv(argv[0], argv.data());
        _exit(127);
    }
    setpgid(pid, pid);
    close(out[1]);
    result.started = true;
    long long deadline = monotonic_ms() + seconds * 1000LL;
    char chunk[65536];
    for (;;) {
        long long left = deadline - monotonic_ms();
        if (left <= 0) {
            result.timed_out = true;
            break;
        }
        struct pollfd p = {out[0], POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n > 0) {
            if (result.output.size() < (1u << 20))
                result.output.append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        break;
    }
    close(out[0]);
    if (result.timed_out)
        kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    kill(-pid, SIGKILL);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
    return result;
}
