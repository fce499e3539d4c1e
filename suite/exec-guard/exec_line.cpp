/*
 * Takes a command line apart in steps that build on each other: splitWords() yields the words,
 * programWords() drops what comes before the program, and findProgram() turns a program name into
 * a path. They share no state, and each reports failure by false or an empty result.
 */
#include "exec_line.h"

#include <sys/stat.h>

namespace exec_line {

namespace {

    bool isBlank(char c)
    {
        return c == ' ' || c == '\t' || c == '\n';
    }

}

bool splitWords(std::string_view command, std::vector<std::string> &words)
{
    words.clear();
    std::string word;
    // Kept apart from word being empty, so that '' still yields an empty word.
    bool inWord = false;
    size_t i = 0;
    while (i < command.size()) {
        const char c = command[i];
        // Only at the start of a word does # open a comment; a#b stays one word.
        if (!inWord && c == '#') {
            // A comment runs to the end of the line.
            while (i < command.size() && command[i] != '\n')
                ++i;
            continue;
        }
        if (isBlank(c)) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
            ++i;
            continue;
        }
        inWord = true;
        if (c == '\'') {
            const size_t end = command.find('\'', i + 1);
            if (end == std::string_view::npos)
                return false;
            word.append(command.substr(i + 1, end - i - 1));
            i = end + 1;
        } else if (c == '"') {
            ++i;
            for (;;) {
                if (i >= command.size())
                    return false;
                const char d = command[i];
                if (d == '"') {
                    ++i;
                    break;
                }
                if (d == '\\' && i + 1 < command.size()) {
                    const char e = command[i + 1];
                    // Inside double quotes the backslash is dropped only before these four
                    // characters. Before a newline both vanish, and before anything else the
                    // backslash stays in the word.
                    if (e == '"' || e == '\\' || e == '$' || e == '`') {
                        word += e;
                        i += 2;
                        continue;
                    }
                    if (e == '\n') {
                        i += 2;
                        continue;
                    }
                }
                word += d;
                ++i;
            }
        } else if (c == '\\') {
            if (i + 1 < command.size() && command[i + 1] != '\n')
                word += command[i + 1];
            i += 2;
        } else {
            word += c;
            ++i;
        }
    }
    if (inWord)
        words.push_back(word);
    return !words.empty();
}

namespace {

    std::string baseName(const std::string &path)
    {
        const size_t slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }

    // The name must be like a shell variable's: A1=x passes, while 1A=x, =x and a/b=x do not and
    // may therefore be the program.
    bool isAssignment(const std::string &word)
    {
        const size_t eq = word.find('=');
        if (eq == std::string::npos || eq == 0)
            return false;
        for (size_t i = 0; i < eq; ++i) {
            const char c = word[i];
            const bool ok = c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
                || (i > 0 && c >= '0' && c <= '9');
            if (!ok)
                return false;
        }
        return true;
    }

}

// LANG=C env -u HOME X=1 prog a=b gives "prog a=b": only words before the program are dropped, and
// its own arguments stay even when they look like assignments.
std::vector<std::string> programWords(const std::vector<std::string> &words)
{
    size_t i = 0;
    while (i < words.size() && isAssignment(words[i]))
        ++i;
    // Comparing the base name makes /usr/bin/env count as env too.
    if (i < words.size() && baseName(words[i]) == "env") {
        ++i;
        while (i < words.size()) {
            const std::string &w = words[i];
            if (w == "-u" || w == "--unset" || w == "-C" || w == "--chdir") {
                // These options take their value from the next word, which must be skipped with
                // them or it would pass for the program. This may step past the end, which the
                // size check before the return catches.
                i += 2;
            } else if (w == "--") {
                ++i;
                break;
            } else if ((w.size() > 1 && w[0] == '-') || isAssignment(w)) {
                ++i;
            } else {
                break;
            }
        }
        while (i < words.size() && isAssignment(words[i]))
            ++i;
    }
    if (i >= words.size())
        return {};
    return std::vector<std::string>(words.begin() + static_cast<long>(i), words.end());
}

namespace {

    bool executableFile(const std::string &path)
    {
        // stat follows symbolic links, so a link to a regular file counts. Any one execute bit is
        // enough, whoever it applies to.
        struct stat st { };
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111);
    }

}

std::string findProgram(const std::string &name)
{
    if (name.empty())
        return {};
    // A relative path such as bin/foo gives an empty result and is not looked up in systemPath.
    if (name.find('/') != std::string::npos)
        return name[0] == '/' && executableFile(name) ? name : std::string();
    std::string_view path = systemPath;
    while (!path.empty()) {
        const size_t colon = path.find(':');
        // For the last folder colon is npos, and substr then takes all that is left.
        const std::string_view dir = path.substr(0, colon);
        const std::string candidate = std::string(dir) + '/' + name;
        if (executableFile(candidate))
            return candidate;
        if (colon == std::string_view::npos)
            break;
        path.remove_prefix(colon + 1);
    }
    return {};
}

}
