#pragma once

#include <string>

#include <sys/stat.h>

// A file of the suite's state or policy, opened by name in a folder opened
// before: no link followed, no FIFO waited on, checked with fstat before a
// byte is read, and read with a bound.
enum class ReadResult { Read, Missing, Refused };

// Reads name in the folder open as dirFd into text. A file that is no regular
// file, is larger than limit, or that someone other than root or this user
// owns or that others than its owner can write is Refused, with the reason in
// why (also for open errors). NUL bytes are left to the caller.
ReadResult readTrusted(
    int dirFd, const char *name, size_t limit, std::string &text, std::string &why);

// Whether a folder or file is root's or this user's, and only its owner can write it.
bool trustedOwner(const struct stat &st);
