// The start-up file: its text as the page last took it, watched for changes by other editors,
// and written back in place. Only this one file is ever written; no request names a path.
#pragma once

#include <sys/types.h>

#include <string>

// What stat says of the file, to notice a change without reading it every time.
struct file_stamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long mtime_ns = 0;
};

struct studio_file {
    std::string path;       // as given at start-up; a symbolic link is followed at every access
    std::string base_text;  // the text on disk when the page last loaded or saved it
    file_stamp base_stamp;  // and its stamp then
};

file_stamp stamp_of(const std::string& path);

// Reads the file into file->base_text; false with *error when it cannot.
bool load_studio_file(const std::string& path, studio_file* file, std::string* error);

// Whether the text on disk differs from the base; gives it in *disk_text when it does. A new
// stamp with the same text (a touch) only updates the stamp.
bool changed_on_disk(studio_file* file, std::string* disk_text);

// The page takes the text on disk as its own: it becomes the base.
void take_disk_text(studio_file* file, const std::string& disk_text);

enum save_outcome {
    SAVE_DONE,
    SAVE_CHANGED_ON_DISK,  // refused: another editor changed the file since the base
    SAVE_FAILED,
};

// Writes TEXT over the file (the target of a symbolic link): a private temporary file in the
// same folder with the file's mode, flushed to the disk, renamed over it. Refuses when the disk
// changed since the base, unless FORCE. The text becomes the new base.
save_outcome save_studio_file(studio_file* file, const std::string& text, bool force, std::string* error);
