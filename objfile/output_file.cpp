// The object file from opening to its place on disk. An object is whole or absent: it is
// written to a hidden temporary file beside the object and renamed over the object path only
// once it is complete and closed without error, so a failed or interrupted run never leaves
// a damaged object, and a compile error removes the object of an earlier run, so that no
// stale object is loaded and make rebuilds. Paths that are not regular files (/dev/null, a
// FIFO, a terminal) are written directly and never removed or renamed over.
#include "output_file.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "diag.h"
#include "followed_links.h"
#include "shdrglob.h"
#include "shmem.h"

FILE* output_file = nullptr;

enum class OutputState {
    closed,   // nothing opened yet, or nothing left to clean up
    writing,  // the compile is writing; an exit now is a compile error
    failed,   // a write failed; the earlier object stays as it was
};

static OutputState state = OutputState::closed;
static char* object_path = nullptr;              // the file that is the object, links followed
static bool replacing = false;                   // written beside and renamed over, not written in place
static char* volatile temp_path = nullptr;       // the temporary object, read by the signal handler
static const char* companion_suffix = nullptr;   // the file that goes with the object, if any
static char* volatile companion_temp = nullptr;  // its temporary file, read by the signal handler

static bool is_regular_or_absent(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

// A hidden name beside the file: "dir/.name.XXXXXX", made unique by mkstemp and kept in *record
// for the signal handler. The file gets the mode of a newly created file, not mkstemp's 0600.
static FILE* open_temp_beside(const std::string& file, char* volatile* record)
{
    std::string::size_type slash = file.rfind('/');
    std::string dir = slash == std::string::npos ? "" : file.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    // Known before it exists, so that a signal cannot come between its making and its record.
    char* name = strsave((dir + "." + base + ".XXXXXX").c_str());
    *record = name;
    int fd = mkstemp(name);
    if (fd < 0) {
        *record = nullptr;
        return nullptr;
    }
    mode_t mask = umask(0);
    umask(mask);
    FILE* stream = fchmod(fd, 0666 & ~mask) == 0 ? fdopen(fd, "w") : nullptr;
    if (stream == nullptr) {
        close(fd);
        unlink(name);
        *record = nullptr;
    }
    return stream;
}

void open_output_file()
{
    bool through_descriptor = false;
    std::string object = followed_links(output_filename, &through_descriptor);
    object_path = strsave(object.c_str());
    replacing = *output_filename != '\0' && !through_descriptor && is_regular_or_absent(object_path);
    // Renaming over a file needs no permission on the file itself: a write-protected object
    // stays as refused as when it was truncated in place.
    bool writable = access(object_path, F_OK) != 0 || faccessat(AT_FDCWD, object_path, W_OK, AT_EACCESS) == 0;
    if (!writable)
        output_file = nullptr;
    else if (replacing)
        output_file = open_temp_beside(object, &temp_path);
    else
        output_file = std::fopen(output_filename, "w");
    if (output_file == nullptr) {
        driver_error(std::string("Can't open output file ") + output_filename);
        std::exit(1);
    }
    state = OutputState::writing;
}

void output_write_failed()
{
    state = OutputState::failed;
    driver_error(std::string("Can't write output file ") + output_filename);
    std::exit(1);
}

static std::uint64_t object_hash = 14695981039346656037ULL;

std::string object_fingerprint()
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(object_hash));
    return text;
}

void output_bytes(const char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; i++)
        object_hash = (object_hash ^ static_cast<unsigned char>(data[i])) * 1099511628211ULL;
    // A full disk may only show when the stream's buffer is flushed, so the stream's error
    // state counts as well.
    if ((size > 0 && std::fwrite(data, 1, size, output_file) != size) || std::ferror(output_file))
        output_write_failed();
}

void finish_output_file()
{
    bool failed = std::ferror(output_file) != 0;
    if (std::fclose(output_file) != 0)
        failed = true;
    output_file = nullptr;
    if (failed)
        output_write_failed();
    if (temp_path != nullptr) {
        if (std::rename(temp_path, object_path) != 0)
            output_write_failed();
        temp_path = nullptr;
    }
    state = OutputState::closed;
}

void remove_temp_output()
{
    char* name = temp_path;
    if (name != nullptr)
        unlink(name);
    temp_path = nullptr;
    name = companion_temp;
    if (name != nullptr)
        unlink(name);
    companion_temp = nullptr;
}

void expect_companion_file(const char* suffix)
{
    companion_suffix = suffix;
}

static std::string companion_path()
{
    return std::string(output_filename) + companion_suffix;
}

void write_companion_file(const std::string& text)
{
    if (companion_suffix == nullptr || !replacing)
        return;
    std::string path = companion_path();
    FILE* stream = open_temp_beside(path, &companion_temp);
    bool ok = stream != nullptr;
    if (ok) {
        ok = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
        ok = std::fclose(stream) == 0 && ok;
        ok = ok && std::rename(companion_temp, path.c_str()) == 0;
    }
    if (!ok) {
        remove_temp_output();
        unlink(object_path);
        driver_error("Can't write output file " + path);
        std::exit(1);
    }
    companion_temp = nullptr;
}

void abandon_output_file()
{
    if (state == OutputState::closed)
        return;
    if (output_file != nullptr) {
        std::fclose(output_file);
        output_file = nullptr;
    }
    remove_temp_output();
    if (state == OutputState::writing && replacing && is_regular_or_absent(object_path)) {
        unlink(object_path);
        if (companion_suffix != nullptr && is_regular_or_absent(companion_path().c_str()))
            unlink(companion_path().c_str());
    }
    state = OutputState::closed;
}
