#include "followed_links.h"

#include <sys/stat.h>
#include <unistd.h>

std::string followed_links(const std::string& path, bool* through_descriptor)
{
    std::string name = path;
    for (int hops = 0; hops < 40; hops++) {
        // /dev/stdout and /dev/fd/N lead to /proc/self/fd/N, whose link names no path that
        // could be replaced: such a file is the descriptor itself.
        if (name.compare(0, 6, "/proc/") == 0 || name.compare(0, 8, "/dev/fd/") == 0)
            *through_descriptor = true;
        struct stat st;
        if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return name;
        std::string target(static_cast<std::string::size_type>(st.st_size) + 1, '\0');
        ssize_t length = readlink(name.c_str(), &target[0], target.size());
        if (length <= 0 || static_cast<std::string::size_type>(length) >= target.size())
            return name;
        target.resize(static_cast<std::string::size_type>(length));
        std::string::size_type slash = name.rfind('/');
        if (target[0] == '/' || slash == std::string::npos)
            name = target;
        else
            name = name.substr(0, slash + 1) + target;
    }
    return name;
}
