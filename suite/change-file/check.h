#pragma once

#include <string>

// change_file.sh check [--user NAME] ENTRY|PROGRAM: whether the user (the
// caller by default) would be refused the program, decided by the execution
// guard's own policy and rules. 0 refused, checkNotRefused, checkUnknown,
// checkAudited (let through and recorded).
constexpr int checkNotRefused = 3;
constexpr int checkUnknown = 4;
constexpr int checkAudited = 5;
int checkProgram(const char *user, const std::string &target);
