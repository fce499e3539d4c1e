#pragma once

#include <string>

// A message on standard error under the name the panel runs.
void warn(const std::string &message);
