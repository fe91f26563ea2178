// Pixels: compositing over the background, and the PNG file (encoded by png.cpp), which is written to a
// temporary file next to its target and renamed into place, so that a reader never sees half an
// image and a failed or interrupted render leaves nothing behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

}  // namespace

KvmVec3 render_composite(const KvmVec3& ci, const KvmVec3& oi, const KvmVec3& background)
{
    return {ci.x + (1 - oi.x) * background.x, ci.y + (1 - oi.y) * background.y,
            ci.z + (1 - oi.z) * background.z};
}

const char* render_pending_file()
{
    return pending_file;
}

bool render_write_png(const RenderImage& image, const std::string& path, int threads, std::string* error)
{
    // The temporary file is hidden in the target's folder, so that the rename stays on one file system.
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = folder + "." + base + ".XXXXXX";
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
    // mkstemp makes the file private; an image gets the permissions of any new file.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);

    // The image is encoded into memory once its file exists (so that a folder that takes no file
    // is found before the work), then written in one loop, and on the disk before the rename.
    std::vector<uint8_t> bytes;
    std::string problem;
    bool encoded = render_encode_png(image, threads, &bytes, &problem);
    size_t done = 0;
    while (encoded && done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    bool ok = encoded && done == bytes.size() && fsync(fd) == 0;
    if (!ok && encoded)
        problem = std::strerror(errno);
    if (close(fd) != 0 && ok) {
        problem = std::strerror(errno);
        ok = false;
    }
    if (ok && std::rename(name.data(), path.c_str()) != 0) {
        problem = std::strerror(errno);
        ok = false;
    }
    block_signals(&old);
    if (!ok)
        unlink(name.data());
    pending_file[0] = '\0';
    restore_signals(&old);
    if (!ok)
        *error = path + ": cannot write the image: " + problem;
    return ok;
}

bool render_frame_pattern(const std::string& pattern, std::string* error)
{
    int numbers = 0;
    for (size_t i = 0; i < pattern.size(); i++) {
        if (pattern[i] != '%')
            continue;
        size_t start = i++;
        if (i < pattern.size() && pattern[i] == '%')
            continue;
        // %d, or %0Nd with one digit N from 1 to 9; anything else is shown up to its letter.
        bool padded = i + 2 < pattern.size() && pattern[i] == '0' && pattern[i + 1] >= '1' && pattern[i + 1] <= '9';
        if (!(padded ? pattern[i + 2] == 'd' : i < pattern.size() && pattern[i] == 'd')) {
            size_t end = pattern.find_first_not_of("0123456789.-+ #'", i);
            std::string bad = pattern.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
            *error = "-o needs one %d or %0Nd (N from 1 to 9) for the frame number and %% for a percent "
                     "sign, not \"" + bad + "\" in \"" + pattern + "\"";
            return false;
        }
        if (padded)
            i += 2;
        numbers++;
    }
    if (numbers != 1) {
        *error = "-o needs exactly one %d or %0Nd for the frame number, \"" + pattern + "\" has " +
                 std::to_string(numbers);
        return false;
    }
    return true;
}

std::string render_frame_name(const std::string& pattern, int frame)
{
    std::string name;
    for (size_t i = 0; i < pattern.size(); i++) {
        if (pattern[i] != '%') {
            name += pattern[i];
            continue;
        }
        i++;
        if (pattern[i] == '%') {
            name += '%';
            continue;
        }
        size_t width = 0;
        if (pattern[i] == '0') {
            width = static_cast<size_t>(pattern[i + 1] - '0');
            i += 2;
        }
        std::string digits = std::to_string(frame);
        if (digits.size() < width)
            name += std::string(width - digits.size(), '0');
        name += digits;
    }
    return name;
}
