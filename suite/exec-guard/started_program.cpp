/*
 * Works out which file a command value would start. startedProgram undoes the escapes, splits the
 * words, finds the program and follows its links; for an interpreter it goes on through the words
 * to a script. A step that fails returns what was filled in so far, so found and hasScript must be
 * checked before the fields that depend on them.
 */
#include "started_program.h"

#include "entry_lines.h"
#include "exec_line.h"

#include <climits>
#include <cstdlib>
#include <vector>

namespace {

std::string baseName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool realFile(const std::string &path, std::string &real, struct stat &st)
{
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer))
        return false;
    // Set as soon as the links resolve, so real can hold a path even when the result is false, as
    // for a folder.
    real = buffer;
    return ::stat(buffer, &st) == 0 && S_ISREG(st.st_mode);
}

// Options after which the next word is code or a module, not a script file.
bool takesCode(const std::string &option)
{
    return option == "-c" || option == "-m" || option == "-e" || option == "-E"
        || option == "--eval" || option == "-r" || option == "-x";
}

}

bool isInterpreterName(const std::string &name)
{
    static const char *const bases[]
        = { "python", "perl", "ruby", "node", "nodejs", "lua", "luajit", "php", "tclsh", "wish",
              "java", "gjs", "guile", "Rscript", "mono", "wine", "wine64", "dotnet", "gawk", "mawk",
              "awk", "pypy", "ipython", "jshell", "scala", "groovy", "expect", "osh" };
    for (const char *base : bases) {
        const std::string b = base;
        if (name.compare(0, b.size(), b) != 0)
            continue;
        // Only digits and dots may follow the base: python3.11 passes, python-config does not. A
        // failed base does not end the search: nodejs fails under node and then matches its own
        // entry.
        bool versionOnly = true;
        for (size_t i = b.size(); i < name.size(); ++i) {
            if (!((name[i] >= '0' && name[i] <= '9') || name[i] == '.'))
                versionOnly = false;
        }
        if (versionOnly)
            return true;
    }
    return false;
}

StartedProgram startedProgram(const std::string &value, bool tryExec)
{
    StartedProgram out;
    const std::string command = entry_lines::unescapeValue(value);
    std::vector<std::string> words;
    if (tryExec) {
        words.push_back(command);
    } else {
        std::vector<std::string> all;
        if (!exec_line::splitWords(command, all))
            return out;
        words = exec_line::programWords(all);
    }
    if (words.empty())
        return out;
    out.word = words.front();
    const std::string named = exec_line::findProgram(out.word);
    struct stat st { };
    if (named.empty() || !realFile(named, out.path, st))
        return out;
    out.found = true;
    out.id = fileIdOf(st);
    out.size = st.st_size;
    // Either name is enough: a link called awk counts even when the file it leads to has a name
    // not in the list, and the other way round.
    out.interpreter = isInterpreterName(baseName(out.path)) || isInterpreterName(baseName(named));
    if (!out.interpreter)
        return out;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string &w = words[i];
        if (takesCode(w))
            break;
        // The first word that is not an option settles the matter, and only an absolute path is
        // taken as a script. "python3 -u /opt/a.py" skips -u and finds /opt/a.py; "python3 -c ..."
        // stops without a script.
        if (!w.empty() && w[0] == '-')
            continue;
        struct stat sst { };
        if (w[0] == '/' && realFile(w, out.scriptPath, sst)) {
            out.hasScript = true;
            out.scriptId = fileIdOf(sst);
            out.scriptSize = sst.st_size;
        }
        break;
    }
    return out;
}
