#pragma once

#include <string>

// One line of the guard's own to standard error, which systemd keeps in the
// journal.
void guardLog(const std::string &line);

// strerror(errno), read at once.
std::string errnoText();
