// An output file as a whole: written to a hidden temporary file in its target's folder and
// renamed into place once complete, so that a reader sees the old file or the whole new one and a
// failed or interrupted write leaves nothing behind. A target that is no regular file (a FIFO, a
// device, /dev/stdout) is written directly: renaming over it would replace the node, or the
// system's link, with a regular file that no reader waits on.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "followed_links.h"
#include "render.h"

namespace {

// The temporary file being written. A signal handler reads it, so it is a fixed buffer that is
// only changed while the termination signals are blocked.
char pending_file[4096];

void block_signals(sigset_t* old)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, old);
}

void restore_signals(const sigset_t* old)
{
    pthread_sigmask(SIG_SETMASK, old, nullptr);
}

// Where the file goes: *direct when it is written in place, else the regular file (or the
// absent name) that the temporary file is renamed onto.
std::string target_of(const std::string& path, bool* direct)
{
    bool descriptor = false;
    std::string target = followed_links(path, &descriptor);
    struct stat st;
    *direct = descriptor || (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
    return target;
}

std::string folder_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

const char* render_pending_file()
{
    return pending_file;
}

bool render_check_output(const std::string& path, std::string* error)
{
    bool direct;
    std::string target = target_of(path, &direct);
    if (direct)
        return true;
    struct stat st;
    int problem = stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : 0;
    std::string folder = folder_of(target);
    if (problem == 0 && stat(folder.c_str(), &st) != 0)
        problem = errno;
    else if (problem == 0 && !S_ISDIR(st.st_mode))
        problem = ENOTDIR;
    else if (problem == 0 && access(folder.c_str(), W_OK | X_OK) != 0)
        problem = errno;
    if (problem != 0)
        *error = path + ": cannot create a file in its folder: " + std::strerror(problem);
    return problem == 0;
}

bool render_write_file(const std::string& path, const std::function<bool(FILE*, std::string*)>& write,
                       std::string* error)
{
    bool direct;
    std::string target = target_of(path, &direct);
    std::string reason;
    if (direct) {
        FILE* file = std::fopen(path.c_str(), "wb");
        bool ok = file != nullptr && write(file, &reason);
        if (file == nullptr || (ok && std::fflush(file) != 0))
            reason = std::strerror(errno), ok = false;
        if (file != nullptr && std::fclose(file) != 0 && ok)
            reason = std::strerror(errno), ok = false;
        if (!ok)
            *error = path + ": cannot write the file: " + reason;
        return ok;
    }

    size_t slash = target.rfind('/');
    std::string temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + "." +
                       target.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
    if (temp.size() >= sizeof pending_file) {
        *error = path + ": the path is too long";
        return false;
    }
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    sigset_t old;
    block_signals(&old);
    int fd = mkstemp(name.data());
    if (fd >= 0)
        std::memcpy(pending_file, name.data(), name.size());
    restore_signals(&old);
    if (fd < 0) {
        *error = path + ": cannot create a file in its folder: " + std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private; the output gets the permissions of any new file.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);

    FILE* file = fdopen(fd, "wb");
    bool ok = file != nullptr;
    if (!ok) {
        reason = std::strerror(errno);
        close(fd);
    } else {
        ok = write(file, &reason);
        // No fsync before the rename: the rename alone makes the file appear whole to every
        // reader and after a crash or kill of this process (as kelvac writes its objects); only a
        // power loss could leave an empty file, and a preview is cheap to render again.
        if (ok && std::fflush(file) != 0)
            reason = std::strerror(errno), ok = false;
        if (std::fclose(file) != 0 && ok)
            reason = std::strerror(errno), ok = false;
    }
    if (ok && std::rename(name.data(), target.c_str()) != 0)
        reason = std::strerror(errno), ok = false;
    block_signals(&old);
    if (!ok)
        unlink(name.data());
    pending_file[0] = '\0';
    restore_signals(&old);
    if (!ok)
        *error = path + ": cannot write the file: " + reason;
    return ok;
}
