#pragma once

#include <functional>
#include <string>

#include <sys/types.h>

// Creates a file that did not exist, with mode, under an unguessable name
// starting with prefix, in the folder open as dirFd; never through a link.
// Returns the open descriptor (and the name), or -1.
int createNewFile(int dirFd, const std::string &prefix, std::string &name, mode_t mode);

// Removes the regular files of this user in the folder open as dirFd whose
// names isLeftover accepts: the temporary files of a run that was killed.
void removeLeftovers(int dirFd, const std::function<bool(const std::string &)> &isLeftover);

// Writes all of text; false on any failure.
bool writeAll(int fd, const std::string &text);
