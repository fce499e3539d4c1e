/*
 * Builds each message whole, prefix and newline included, so that one write sends it.
 */
#include "guard_log.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

void guardLog(const std::string &line)
{
    const std::string text = "exec-guard: " + line + '\n';
    (void)!::write(STDERR_FILENO, text.data(), text.size());
}

std::string errnoText()
{
    return std::strerror(errno);
}
