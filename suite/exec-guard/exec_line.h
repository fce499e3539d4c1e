#pragma once

#include <string>
#include <string_view>
#include <vector>

// How GLib reads a desktop entry's command and finds the program it names,
// for the guard to find the file a blocked entry starts.
namespace exec_line {

// The standard system PATH that the guard searches; the caller's PATH is not
// the guard's to know.
constexpr const char *systemPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The words of a command by g_shell_parse_argv's rules: blanks separate,
// single quotes keep everything, double quotes and the backslash escape.
// False for an unterminated quote or no words at all.
bool splitWords(std::string_view command, std::vector<std::string> &words);

// The words from the program on: a leading env, its options and VAR=value
// words dropped.
std::vector<std::string> programWords(const std::vector<std::string> &words);

// g_find_program_in_path on the system PATH: a name with a slash as it is
// (absolute only: an entry has no working folder), else the first regular
// executable file of that name in systemPath. Empty when there is none.
std::string findProgram(const std::string &name);

}
