#pragma once

#include <string>

// A message on standard error under the name the panel runs.
void warn(const std::string &message);

// Ends the run: main prints the message and exits with the status.
struct Failure {
    int status;
    std::string message;
};

[[noreturn]] inline void fail(const std::string &message, int status = 1)
{
    throw Failure { status, message };
}

// Status for input refused before anything was touched.
constexpr int rejected = 2;

// A line passed on unchanged.
void warnRaw(const std::string &line);
