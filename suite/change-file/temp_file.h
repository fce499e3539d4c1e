#pragma once

#include <string>

// Creates a file that did not exist, mode 0600, under an unguessable name
// starting with prefix, in the folder open as dirFd; never through a link.
// Returns the open descriptor (and the name), or -1.
int createTempFile(int dirFd, const std::string &prefix, std::string &name);

// Writes all of text; false on any failure.
bool writeAll(int fd, const std::string &text);
