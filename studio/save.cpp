// Saving through a temporary file renamed into place, so that a reader never sees half a file
// and a failed write leaves the old text whole.
#include "save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

file_stamp stamp_of(const std::string& path)
{
    file_stamp stamp;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return stamp;
}

static bool same_stamp(const file_stamp& a, const file_stamp& b)
{
    return a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.mtime_ns == b.mtime_ns;
}

static bool read_text(const std::string& path, std::string* text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return !in.bad();
}

bool load_studio_file(const std::string& path, studio_file* file, std::string* error)
{
    file->path = path;
    file->base_stamp = stamp_of(path);
    if (!file->base_stamp.exists || !read_text(path, &file->base_text)) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool changed_on_disk(studio_file* file, std::string* disk_text)
{
    file_stamp now = stamp_of(file->path);
    if (same_stamp(now, file->base_stamp))
        return false;
    std::string text;
    if (!now.exists || !read_text(file->path, &text))
        return false;  // removed or unreadable for now: the page keeps its text
    if (text == file->base_text) {
        file->base_stamp = now;
        return false;
    }
    *disk_text = text;
    return true;
}

void take_disk_text(studio_file* file, const std::string& disk_text)
{
    file->base_text = disk_text;
    file->base_stamp = stamp_of(file->path);
}

// The file a symbolic link ends at, so that the link itself stays a link.
static std::string link_target(const std::string& path)
{
    std::vector<char> resolved(PATH_MAX);
    if (realpath(path.c_str(), resolved.data()) != nullptr)
        return resolved.data();
    return path;
}

save_outcome save_studio_file(studio_file* file, const std::string& text, bool force, std::string* error)
{
    std::string disk_text;
    if (!force && changed_on_disk(file, &disk_text))
        return SAVE_CHANGED_ON_DISK;
    std::string target = link_target(file->path);
    struct stat st;
    mode_t mode = 0644;
    if (stat(target.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern = folder + (slash == std::string::npos ? "/" : "") + "." + name + ".XXXXXX";
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    // mkstemp makes the file readable and writable by its owner only until it is complete.
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        *error = "cannot make a temporary file beside " + target + ": " + std::strerror(errno);
        return SAVE_FAILED;
    }
    FILE* out = fdopen(fd, "wb");
    bool ok = out != nullptr && std::fwrite(text.data(), 1, text.size(), out) == text.size() &&
              std::fflush(out) == 0 && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    int saved_errno = errno;
    ok = (out != nullptr ? std::fclose(out) : close(fd)) == 0 && ok;
    if (ok && rename(temp.data(), target.c_str()) != 0) {
        saved_errno = errno;
        ok = false;
    }
    if (!ok) {
        unlink(temp.data());
        *error = "cannot write " + target + ": " + std::strerror(saved_errno);
        return SAVE_FAILED;
    }
    // The folder's entry too, so that the rename survives a crash.
    int dir_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        fsync(dir_fd);
        close(dir_fd);
    }
    take_disk_text(file, text);
    return SAVE_DONE;
}
