/*
 * Reads the policy folder's list files into a Policy and merges that with the registry's records.
 * readPolicy takes a stamp of the folder, opens the two folder levels one after the other with an
 * owner check on each, and passes every list file to a Reader, which collects entries, refusals
 * and complaints. unionWithPolicy then works out which records stay and why; a file or folder that
 * is refused keeps the blocks it gave before, while one that is gone loses them. A caller compares
 * policyStamp with the stamp in the Policy afterwards to learn whether the folder changed
 * meanwhile.
 */
#include "policy_folder.h"

#include "bounded_read.h"
#include "warn.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Joined, these two must name the same folder as Policy::path: readPolicy opens the folder through
// them, policyStamp through that path.
const char suiteFolder[] = "/etc/vek-tessavor";
const char folderName[] = "blacklist.d";
const std::string suffix = ".list";
// A list names a few hundred entries; these bound what one run reads.
constexpr size_t maxFileSize = 1024 * 1024;
constexpr size_t maxFiles = 1000;

std::string trimmed(const std::string &line)
{
    // The carriage return counts as a blank so that lists with CRLF endings work: a tab,
    // "firefox.desktop", a space and a CR give first 1 and last 15, so 15 characters are kept.
    const char *blanks = " \t\r";
    const size_t first = line.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

// What the change program accepts as an entry directly in the folder, and
// the registry can hold.
bool isEntryName(const std::string &name)
{
    return name.size() >= 7 && name.compare(name.size() - 7, 7, "desktop") == 0
        && name.find_first_of("/\t\n") == std::string::npos;
}

// The list files, in name order; editors' and managers' hidden temporary
// files are not policy.
bool listNames(int dirFd, std::vector<std::string> &names)
{
    // closedir closes the descriptor given to fdopendir, so it gets a duplicate and the caller's
    // dirFd stays open for opening the files.
    const int listFd = dup(dirFd);
    DIR *dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            close(listFd);
        return false;
    }
    while (const dirent *d = readdir(dir)) {
        const std::string name = d->d_name;
        // The size test comes before the subtraction, which would wrap for a name shorter than the
        // suffix.
        if (name[0] == '.' || name.size() <= suffix.size()
            || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        names.push_back(name);
        // Stops at one name over the limit, which is how readPolicy tells a full folder from one
        // with too many files.
        if (names.size() > maxFiles)
            break;
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return true;
}

// Gathers the outcome of one reading in policy. Complaints are recorded whether or not report is
// set; report only decides if they are also printed.
class Reader {
public:
    explicit Reader(bool report)
        : report(report)
    {
    }

    void refuseFolder(const std::string &shown, const std::string &why)
    {
        policy.folderRefused = true;
        policy.complaints = true;
        if (report)
            warn("refusing the policy folder " + shown + ": " + why
                + "; it must be root's and writable by no one else, and what it asked for "
                  "before stays blocked");
    }

    void readFile(int dirFd, const std::string &name)
    {
        const std::string path = std::string(Policy::path) + '/' + name;
        std::string text;
        std::string why;
        const ReadResult result = readTrusted(dirFd, name.c_str(), maxFileSize, text, why);
        // The file went away after it was listed. That is no complaint: it counts as removed, and
        // the reasons it gave lapse.
        if (result == ReadResult::Missing)
            return;
        if (result == ReadResult::Read && text.find('\0') != std::string::npos) {
            why = "holds NUL bytes";
        } else if (result == ReadResult::Read && name.find_first_of("\t\n") != std::string::npos) {
            why = "a tab or newline in its name";
        } else if (result == ReadResult::Read) {
            policy.files.push_back(PolicyFile { path, entriesOf(path, text) });
            return;
        }
        // None of a refused file's entries are taken, but its path is remembered so that
        // unionWithPolicy keeps the reasons it gave earlier.
        policy.refused.push_back(path);
        policy.complaints = true;
        if (report)
            warn("refusing the policy file " + path + ": " + why
                + "; it must be a file of root's that no one else can write");
    }

    Policy policy;

private:
    std::vector<std::string> entriesOf(const std::string &path, const std::string &text)
    {
        std::vector<std::string> entries;
        size_t start = 0;
        // Blank and comment lines are counted too, so number matches what an editor shows. A last
        // line without a newline ends at text.size(), and start then passes the end and stops the
        // loop.
        for (int number = 1; start < text.size(); ++number) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = trimmed(text.substr(start, end - start));
            start = end + 1;
            if (line.empty() || line[0] == '#')
                continue;
            // A bad line costs only itself: the file's other lines still count, but complaints
            // makes reapply end with status 1.
            if (!isEntryName(line)) {
                policy.complaints = true;
                if (report)
                    warn(path + ':' + std::to_string(number)
                        + ": not a desktop file name (such as firefox-esr.desktop); line left "
                          "out");
                continue;
            }
            if (std::find(entries.begin(), entries.end(), line) == entries.end())
                entries.push_back(line);
        }
        return entries;
    }

    bool report;
};

// Returns a descriptor the caller must close, or -1. A folder that does not exist is simply no
// policy; any other failure refuses the folder, which keeps the earlier blocks.
int openFolder(int at, const char *name, const std::string &shown, Reader &reader)
{
    const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            reader.refuseFolder(shown, errno == ELOOP ? "a symbolic link" : strerror(errno));
        return -1;
    }
    // The check is made on the open descriptor, so it holds for the very folder that is read next.
    struct stat st;
    if (fstat(fd, &st) != 0 || !trustedOwner(st)) {
        reader.refuseFolder(shown, "others than root can change it");
        close(fd);
        return -1;
    }
    return fd;
}

}

std::vector<std::string> Policy::filesListing(const std::string &entry) const
{
    std::vector<std::string> paths;
    for (const PolicyFile &file : files) {
        if (std::find(file.entries.begin(), file.entries.end(), entry) != file.entries.end())
            paths.push_back(file.path);
    }
    return paths;
}

bool Policy::isRefused(const std::string &path) const
{
    // With the folder refused no file in it was judged, so every path counts as refused.
    return folderRefused || std::find(refused.begin(), refused.end(), path) != refused.end();
}

namespace {

void addStamp(std::string &stamp, const std::string &name, const struct stat &st)
{
    // The change time is included because a write moves it even when the modification time is set
    // back; the inode shows a file renamed over another.
    stamp += name + '\n' + std::to_string(st.st_ino) + ' ' + std::to_string(st.st_size) + ' '
        + std::to_string(st.st_mode) + ' ' + std::to_string(st.st_uid) + ' '
        + std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec) + ' '
        + std::to_string(st.st_ctim.tv_sec) + '.' + std::to_string(st.st_ctim.tv_nsec) + '\n';
}

}

std::string policyStamp()
{
    std::string stamp;
    struct stat st;
    for (const std::string &path : { std::string(suiteFolder), std::string(Policy::path) }) {
        // A missing folder ends the stamp early, so creating it later gives a different one.
        if (lstat(path.c_str(), &st) != 0)
            return stamp;
        addStamp(stamp, path, st);
    }
    const int dirFd = open(Policy::path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::vector<std::string> names;
    if (dirFd < 0 || !listNames(dirFd, names)) {
        if (dirFd >= 0)
            close(dirFd);
        return stamp;
    }
    for (const std::string &name : names) {
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            addStamp(stamp, name, st);
    }
    close(dirFd);
    return stamp;
}

Policy readPolicy(bool report)
{
    Reader reader(report);
    // The stamp must be taken before anything is read: a change during the reading then differs
    // from it, and changeRegistered goes another round. Taken afterwards, it would hide that
    // change.
    reader.policy.stamp = policyStamp();
    const int suite = openFolder(AT_FDCWD, suiteFolder, suiteFolder, reader);
    if (suite < 0)
        return reader.policy;
    const int dirFd = openFolder(suite, folderName, Policy::path, reader);
    close(suite);
    if (dirFd < 0)
        return reader.policy;
    std::vector<std::string> names;
    if (!listNames(dirFd, names))
        reader.refuseFolder(Policy::path, strerror(errno));
    else if (names.size() > maxFiles)
        reader.refuseFolder(Policy::path, "more than " + std::to_string(maxFiles) + " files");
    else {
        for (const std::string &name : names)
            reader.readFile(dirFd, name);
    }
    close(dirFd);
    return reader.policy;
}

// Reasons without the policy prefix are always kept. A policy reason stays while its file still
// lists the entry or is refused. A record with one reason from a.list, which no longer lists it,
// ends up with none and is left out, and changeRegistered then restores that entry.
std::vector<RegistryRecord> unionWithPolicy(
    const std::vector<RegistryRecord> &records, const Policy &policy)
{
    const std::string prefix(registryPolicyPrefix);
    const auto reasonOf = [&prefix](const std::string &path) { return prefix + path; };
    const auto addReason = [](RegistryRecord &record, const std::string &reason) {
        if (std::find(record.reasons.begin(), record.reasons.end(), reason) == record.reasons.end())
            record.reasons.push_back(reason);
    };

    std::vector<RegistryRecord> out;
    for (const RegistryRecord &record : records) {
        RegistryRecord kept { record.entry, {} };
        const std::vector<std::string> listing = policy.filesListing(record.entry);
        for (const std::string &reason : record.reasons) {
            if (reason.compare(0, prefix.size(), prefix) != 0) {
                kept.reasons.push_back(reason);
                continue;
            }
            const std::string path = reason.substr(prefix.size());
            if (policy.isRefused(path)
                || std::find(listing.begin(), listing.end(), path) != listing.end())
                kept.reasons.push_back(reason);
        }
        for (const std::string &path : listing)
            addReason(kept, reasonOf(path));
        if (!kept.reasons.empty())
            out.push_back(std::move(kept));
    }
    for (const PolicyFile &file : policy.files) {
        for (const std::string &entry : file.entries) {
            auto found = std::find_if(out.begin(), out.end(),
                [&entry](const RegistryRecord &record) { return record.entry == entry; });
            if (found == out.end()) {
                out.push_back(RegistryRecord { entry, {} });
                // push_back may move the vector's storage, so the iterator is taken anew.
                found = out.end() - 1;
            }
            addReason(*found, reasonOf(file.path));
        }
    }
    return out;
}
