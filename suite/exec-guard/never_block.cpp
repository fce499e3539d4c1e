/*
 * Answers whether a program is exempt from blocking: by file id for shells and the files of
 * Essential packages, by base name for a few launchers. refresh has to run first, since it fills
 * the tables that reason and addFiles read. The Essential files come either from dpkg, with each
 * file looked at right away, or from a kept list that is only indexed and whose files are looked
 * at when a query points to them. fromKept tells which of the two forms is held, and both lookups
 * branch on it.
 */
#include "never_block.h"

#include "dpkg_query.h"
#include "essential_cache.h"
#include "small_file.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace {

constexpr const char *shellsFile = "/etc/shells";

std::string baseName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// stat follows links, so the id is that of the target: a link to dash gives the id of dash. On
// false, id is left as the caller had it.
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
            // Only absolute paths count, which also drops comments and blank lines. Two names of
            // one file share an id, and emplace keeps the first.
            if (!line.empty() && line[0] == '/' && statRegular(line, id))
                shells.emplace(id, line);
        }
    }
    // Which packages are Essential, and their versions: the files are listed
    // again only when that changes (an upgrade of one of them). A guard just
    // started takes the lists an earlier run kept while dpkg's database is
    // unchanged.
    EssentialCache cache;
    // The cache is read only while no package lines are held, as on the first refresh; later ones
    // compare against what is in memory.
    const bool cached = essentialPackages.empty() && cache.load();
    const std::string stamp = EssentialCache::statusStamp();
    std::string listed;
    // With an equal stamp dpkg is not asked at all. An empty stamp proves nothing, so it goes the
    // long way.
    if (cached && !stamp.empty() && stamp == cache.stamp) {
        listed = cache.packages;
    } else {
        std::string packages;
        const std::string format
            = "--showformat=${Essential}\t${db:Status-Abbrev}\t${binary:Package}\t${Version}\n";
        if (!dpkgQuery({ "--show", format }, packages)) {
            // Without an answer no file counts as Essential. The cleared package lines make the
            // next successful listing differ, so the files are then read again.
            takeEssential({});
            essentialComplete = false;
            essentialPackages.clear();
            return;
        }
        std::istringstream in(packages);
        std::string line;
        while (std::getline(in, line)) {
            // Keeps packages that are Essential and fully installed: "yes", a tab, then "ii". A
            // line starting with "no" or a package merely configured halfway is dropped.
            if (line.rfind("yes\tii", 0) == 0)
                listed += line + '\n';
        }
    }
    if (listed != essentialPackages) {
        essentialPackages = listed;
        if (cached && cache.packages == listed) {
            // Size -1 marks a file never looked at, and one such absolute path is enough to have
            // them all looked at. Other paths are never looked up, so they do not count.
            const bool looked = std::all_of(
                cache.files.begin(), cache.files.end(), [](const EssentialCache::File &f) {
                    return f.size >= 0 || f.path.empty() || f.path[0] != '/';
                });
            if (looked) {
                takeKept(cache.files);
                // Carries the cached stamp, not the present one: if dpkg changed other packages
                // meanwhile, the two differ and the lists are saved below under the new stamp.
                keptStamp = cache.stamp;
            } else {
                // Lists kept without what each file was: looked at once, and
                // kept again with it.
                takeEssential(cache.files);
                keptStamp.clear();
            }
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

// Looks at every listed file now and fills essential. Afterwards no size is -1, which is how a
// later start recognises lists that takeKept can use.
void NeverBlock::takeEssential(const EssentialCache::Files &files)
{
    essentialFiles = files;
    essentialComplete = true;
    essential.clear();
    fromKept = false;
    keptById.clear();
    keptByName.clear();
    keptBySize.clear();
    for (auto &file : essentialFiles) {
        struct stat st { };
        file.size = -1;
        if (!file.path.empty() && file.path[0] == '/' && ::stat(file.path.c_str(), &st) == 0
            && S_ISREG(st.st_mode)) {
            file.id = fileIdOf(st);
            file.size = st.st_size;
            essential.emplace(file.id, file.package);
        } else {
            // Not a file now: remembered as such, looked at again by name.
            file.id = {};
            file.size = 0;
        }
    }
}

// Touches no listed file, only builds the indexes, which hold positions in essentialFiles and so
// must be rebuilt whenever that list is replaced.
void NeverBlock::takeKept(const EssentialCache::Files &files)
{
    essentialFiles = files;
    essentialComplete = true;
    essential.clear();
    fromKept = true;
    keptById.clear();
    keptByName.clear();
    keptBySize.clear();
    for (size_t i = 0; i < essentialFiles.size(); ++i) {
        const EssentialCache::File &file = essentialFiles[i];
        if (file.path.empty() || file.path[0] != '/')
            continue;
        keptByName.emplace(baseName(file.path), i);
        // What was no file when the list was kept has an empty id. It stays reachable by name
        // alone, in case it exists by now.
        if (file.size < 0 || (file.id.dev == 0 && file.id.ino == 0))
            continue;
        keptById.emplace(file.id, i);
        keptBySize[file.size].push_back(i);
    }
}

// Only a listed file found now with that very id counts: what the kept lists
// say a file was only points at which ones to look at.
std::string NeverBlock::essentialPackageOf(const std::string &path, const FileId &id) const
{
    if (!fromKept) {
        const auto package = essential.find(id);
        return package == essential.end() ? std::string() : package->second;
    }
    const auto matches = [&](size_t i) {
        FileId now;
        return statRegular(essentialFiles[i].path, now) && now == id;
    };
    // The id finds a program reached under another name, such as a hard link.
    for (auto [it, end] = keptById.equal_range(id); it != end; ++it) {
        if (matches(it->second))
            return essentialFiles[it->second].package;
    }
    // The name finds a file replaced since the list was kept: its id is new, but its path is still
    // listed.
    for (auto [it, end] = keptByName.equal_range(baseName(path)); it != end; ++it) {
        if (matches(it->second))
            return essentialFiles[it->second].package;
    }
    return {};
}

void NeverBlock::readEssential()
{
    EssentialCache::Files listed;
    bool complete = true;
    std::vector<std::string> names;
    std::istringstream in(essentialPackages);
    std::string line;
    while (std::getline(in, line)) {
        // The search starts behind "yes" and its tab. In "yes\tii \tbash\t5.2" a is 7 and b is 12,
        // so the name is the 4 characters from 8 on, "bash".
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
        // The query needs the architecture, the reason given to the user does not: "libc6:amd64"
        // becomes "libc6".
        const std::string package = name.substr(0, name.find(':'));
        while (std::getline(list, path)) {
            if (!path.empty() && path[0] == '/')
                listed.push_back({ package, path, {}, -1 });
        }
    }
    takeEssential(listed);
    // Must follow takeEssential, which sets it to true. One failed query leaves it false, and
    // refresh then saves nothing.
    essentialComplete = complete;
    keptStamp.clear();
}

void NeverBlock::addFiles(
    std::unordered_set<FileId, FileIdHash> &ids, const std::unordered_set<off_t> &sizes) const
{
    for (const auto &s : shells)
        ids.insert(s.first);
    for (const auto &e : essential)
        ids.insert(e.first);
    if (!fromKept)
        return;
    // Limits the lookups on kept lists: for a size of 1000 only files listed with 1000 bytes are
    // looked at, and the id inserted is the present one.
    for (const off_t size : sizes) {
        const auto same = keptBySize.find(size);
        if (same == keptBySize.end())
            continue;
        for (size_t i : same->second) {
            FileId id;
            if (statRegular(essentialFiles[i].path, id))
                ids.insert(id);
        }
    }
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
    // Comes last because it may have to look at files on disk, while the tests above need only the
    // name and the shells table.
    const std::string package = essentialPackageOf(path, id);
    if (!package.empty())
        return "file of the Essential package " + package;
    return {};
}
