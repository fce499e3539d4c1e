#pragma once

#include <string>

// Reads a whole regular file of at most limit bytes into text; a FIFO or a
// device cannot hang the reader (O_NONBLOCK, fstat before reading).
bool readSmallFile(const std::string &path, size_t limit, std::string &text);
