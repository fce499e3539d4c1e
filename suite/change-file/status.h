#pragma once

#include <string>

// change_file.sh status [--json] [NAME.desktop]: the registry's and the
// policy folder's entries, each with its state, its rules and the guard's
// lines, as text or as JSON (schema 1). For one entry the status tells its
// state: 0 blocked (for anyone), statusNotBlocked, statusUnknown.
constexpr int statusNotBlocked = 3;
constexpr int statusUnknown = 4;
int showStatus(const char *entry, bool json);
// The running guard's engine, "bpf" or "fanotify"; empty when no guard's
// status can be read.
std::string guardEngine();
