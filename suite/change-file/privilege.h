#pragma once

#include <string>

// The path the panel runs, which the polkit action names; pkexec compares
// the path it is given, so the re-run goes through this one.
constexpr const char *fixedPath = "/usr/share/vek-tessavor/apps/vek-programcontrol/change_file.sh";

// Runs fixedPath VERB PATH again through pkexec, with a clean environment,
// and returns its status. pkexec's own refusals become one line each: "not
// authorized", or that no authentication agent could ask.
int runThroughPkexec(const std::string &verb, const std::string &entryPath);
