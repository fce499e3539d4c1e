#pragma once

#include <optional>
#include <string>

// Puts the answer (the path and a newline, or nothing) in
// /usr/share/vek-tessavor/tmp/.find_icon. Returns the exit status: 0 when
// the result file was replaced, 2 when it could not be.
int writeResult(const std::optional<std::string> &path);
