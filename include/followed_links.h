// Where a path leads once every symbolic link on its last component is followed: the file an
// output written "in place of" the path really replaces. Shared by kelvac's object file and the
// preview renderer's image.
#ifndef KELVAC_FOLLOWED_LINKS_H
#define KELVAC_FOLLOWED_LINKS_H

#include <string>

// The file PATH names with its links followed, also when the last link dangles (the file is then
// created where it points). *through_descriptor is set when the way passes /proc or /dev/fd
// (as /dev/stdout does): such a path names an open descriptor, not a file that could be replaced.
std::string followed_links(const std::string& path, bool* through_descriptor);

#endif
