#include "never_block.h"

#include "small_file.h"

#include <sstream>
#include <vector>

namespace {

constexpr const char *shellsFile = "/etc/shells";
constexpr const char *dpkgStatusFile = "/var/lib/dpkg/status";
constexpr const char *dpkgInfoDir = "/var/lib/dpkg/info/";
constexpr size_t dpkgStatusLimit = 64 << 20;
constexpr size_t listLimit = 16 << 20;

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

struct Package {
    std::string name;
    std::string arch;
    bool essential = false;
    bool installed = false;
};

std::vector<Package> essentialPackages(const std::string &status)
{
    std::vector<Package> out;
    Package current;
    std::istringstream in(status);
    std::string line;
    auto flush = [&] {
        if (current.essential && current.installed && !current.name.empty())
            out.push_back(current);
        current = Package();
    };
    while (std::getline(in, line)) {
        if (line.empty()) {
            flush();
            continue;
        }
        if (line.rfind("Package: ", 0) == 0)
            current.name = line.substr(9);
        else if (line.rfind("Architecture: ", 0) == 0)
            current.arch = line.substr(14);
        else if (line == "Essential: yes")
            current.essential = true;
        else if (line.rfind("Status: ", 0) == 0)
            current.installed
                = line.size() >= 10 && line.compare(line.size() - 10, 10, " installed") == 0;
    }
    flush();
    return out;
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
    struct stat st { };
    if (::stat(dpkgStatusFile, &st) != 0) {
        essential.clear();
        essentialRead = false;
        return;
    }
    if (!essentialRead || !(fileKeyOf(st) == dpkgStatus)) {
        dpkgStatus = fileKeyOf(st);
        readEssential();
        essentialRead = true;
    }
}

void NeverBlock::readEssential()
{
    essential.clear();
    std::string status;
    if (!readSmallFile(dpkgStatusFile, dpkgStatusLimit, status))
        return;
    for (const Package &package : essentialPackages(status)) {
        std::string list;
        if (!readSmallFile(dpkgInfoDir + package.name + ".list", listLimit, list)
            && !readSmallFile(
                dpkgInfoDir + package.name + ':' + package.arch + ".list", listLimit, list))
            continue;
        std::istringstream in(list);
        std::string path;
        while (std::getline(in, path)) {
            FileId id;
            if (!path.empty() && path[0] == '/' && statRegular(path, id))
                essential.emplace(id, package.name);
        }
    }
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
