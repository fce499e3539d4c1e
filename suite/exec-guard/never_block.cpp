#include "never_block.h"

#include "dpkg_query.h"
#include "essential_cache.h"
#include "small_file.h"

#include <sstream>
#include <vector>

namespace {

constexpr const char *shellsFile = "/etc/shells";

std::string baseName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool statRegular(const std::string &path, FileId &id)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    id = fileIdOf(st);
    return true;
}

}

void NeverBlock::refresh()
{
    shells.clear();
    std::string text;
    if (readSmallFile(shellsFile, 1 << 20, text)) {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            FileId id;
            if (!line.empty() && line[0] == '/' && statRegular(line, id))
                shells.emplace(id, line);
        }
    }
    // Which packages are Essential, and their versions: the files are listed
    // again only when that changes (an upgrade of one of them). A guard just
    // started takes the lists an earlier run kept while dpkg's database is
    // unchanged.
    EssentialCache cache;
    const bool cached = essentialPackages.empty() && cache.load();
    const std::string stamp = EssentialCache::statusStamp();
    std::string listed;
    if (cached && !stamp.empty() && stamp == cache.stamp) {
        listed = cache.packages;
    } else {
        std::string packages;
        const std::string format
            = "--showformat=${Essential}\t${db:Status-Abbrev}\t${binary:Package}\t${Version}\n";
        if (!dpkgQuery({ "--show", format }, packages)) {
            essential.clear();
            essentialFiles.clear();
            essentialComplete = false;
            essentialPackages.clear();
            return;
        }
        std::istringstream in(packages);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("yes\tii", 0) == 0)
                listed += line + '\n';
        }
    }
    if (listed != essentialPackages) {
        essentialPackages = listed;
        if (cached && cache.packages == listed) {
            takeEssential(cache.files);
            keptStamp = cache.stamp;
        } else {
            readEssential();
        }
    }
    // Kept with the status file of this moment, also when dpkg changed other
    // packages only: after the next reboot the guard need not ask dpkg.
    if (essentialComplete && !stamp.empty() && stamp != keptStamp) {
        EssentialCache::save(stamp, essentialPackages, essentialFiles);
        keptStamp = stamp;
    }
}

void NeverBlock::takeEssential(const EssentialCache::Files &files)
{
    essentialFiles = files;
    essentialComplete = true;
    essential.clear();
    for (const auto &file : files) {
        FileId id;
        if (!file.second.empty() && file.second[0] == '/' && statRegular(file.second, id))
            essential.emplace(id, file.first);
    }
}

void NeverBlock::readEssential()
{
    EssentialCache::Files listed;
    bool complete = true;
    std::vector<std::string> names;
    std::istringstream in(essentialPackages);
    std::string line;
    while (std::getline(in, line)) {
        const size_t a = line.find('\t', 4);
        const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
        if (b != std::string::npos)
            names.push_back(line.substr(a + 1, b - a - 1));
    }
    // One query a package: its files, without the "Package:" lines of a
    // query of several, so each file is known by its package.
    for (const std::string &name : names) {
        std::string files;
        if (!dpkgQuery({ "--listfiles", name }, files)) {
            complete = false;
            continue;
        }
        std::istringstream list(files);
        std::string path;
        const std::string package = name.substr(0, name.find(':'));
        while (std::getline(list, path)) {
            if (!path.empty() && path[0] == '/')
                listed.emplace_back(package, path);
        }
    }
    takeEssential(listed);
    essentialComplete = complete;
    keptStamp.clear();
}

void NeverBlock::addFiles(std::unordered_set<FileId, FileIdHash> &ids) const
{
    for (const auto &s : shells)
        ids.insert(s.first);
    for (const auto &e : essential)
        ids.insert(e.first);
}

std::string NeverBlock::reason(const std::string &path, const FileId &id) const
{
    const std::string name = baseName(path);
    if (name == "warning_dialog")
        return "the blacklist's own warning window";
    if (shells.count(id) || name == "sh" || name == "bash" || name == "dash")
        return "shell";
    if (name == "env")
        return "env";
    if (name == "flatpak" || name == "flatpak-spawn")
        return "flatpak, which starts every Flatpak application";
    if (name == "snap")
        return "snap, which starts every snap application";
    const auto package = essential.find(id);
    if (package != essential.end())
        return "file of the Essential package " + package->second;
    return {};
}
