#pragma once

#include <string>
#include <vector>

// Runs /usr/bin/dpkg-query with args (dpkg's own interface to its database)
// with a clean environment, and gives its output, at most limit bytes and
// timeoutMs long; false when it fails or does not end in time.
bool dpkgQuery(const std::vector<std::string> &args, std::string &output, size_t limit = 32 << 20,
    int timeoutMs = 20000);
