#pragma once

#include "file_id.h"

#include <string>

// The file an entry's Exec or TryExec value starts, as a launcher finds it,
// and, where that is an interpreter given a script file, the script.
struct StartedProgram {
    std::string word; // the program as the command names it
    bool found = false;
    std::string path; // the file itself, links followed
    FileId id;
    off_t size = 0;
    bool interpreter = false;
    bool hasScript = false;
    std::string scriptPath;
    FileId scriptId;
    off_t scriptSize = 0;
};

// value: the key's value as written in the entry (escapes not yet undone).
// tryExec: a TryExec value names a program alone, with no arguments.
StartedProgram startedProgram(const std::string &value, bool tryExec);

// Whether a program of this name (a base name) reads its program from a
// script or option: python3.11, perl, node, ...
bool isInterpreterName(const std::string &name);
