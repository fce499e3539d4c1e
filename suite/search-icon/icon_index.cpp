#include "icon_index.h"

#include "icon_rank.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <numeric>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Within this long before the walk began, a folder's later change could
// still carry the same mtime (the clock the file system stamps with is
// coarse, some file systems keep whole seconds), so such a folder is
// recorded as changed and the next lookup builds again. The ctime needs no
// such rule: a change that kept the ctime would have to keep an old mtime.
constexpr int64_t settleNsec = 1000000000;

struct Folder {
    std::string path;
    FolderRank rank;
    IndexDir entry {};
};

struct FileName {
    uint32_t offset;
    uint32_t length;
    uint32_t folder;
};

class Walker {
public:
    std::vector<Folder> folders;
    std::string names;
    std::vector<FileName> files;

    void walkRoot(const char *root, FolderRank rank)
    {
        Folder folder { root, rank, {} };
        folder.entry.flags = DirIsRoot;
        folder.entry.parent = noParent;
        struct stat st;
        const int fd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || fstat(fd, &st) != 0) {
            if (fd >= 0)
                close(fd);
            // Watched all the same, so that its coming into being is seen.
            folder.entry.flags |= DirAbsent;
            folders.push_back(std::move(folder));
            return;
        }
        record(folder, st);
        folders.push_back(std::move(folder));
        walk(fd, folders.size() - 1, std::string_view(root) == iconsRoot);
    }

    void setStart(const timespec &start)
    {
        m_start = start;
    }

private:
    void record(Folder &folder, const struct stat &st)
    {
        folder.entry.device = st.st_dev;
        folder.entry.inode = st.st_ino;
        folder.entry.mode = st.st_mode;
        folder.entry.mtimeSec = st.st_mtim.tv_sec;
        folder.entry.mtimeNsec = st.st_mtim.tv_nsec;
        folder.entry.ctimeSec = st.st_ctim.tv_sec;
        folder.entry.ctimeNsec = st.st_ctim.tv_nsec;
        const int64_t mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        const int64_t start = int64_t(m_start.tv_sec) * 1000000000 + m_start.tv_nsec;
        if (mtime > start - settleNsec)
            folder.entry.mtimeNsec = changedRecently;
    }

    // Takes over fd. The folder is looked at before it is listed, so a
    // change during the listing leaves it newer than recorded.
    void walk(int fd, size_t index, bool isIconsRoot)
    {
        DIR *dir = fdopendir(fd);
        if (!dir) {
            close(fd);
            return;
        }
        std::vector<std::string> subfolders;
        while (const dirent *entry = readdir(dir)) {
            const char *name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            // A path that cannot be written as one line cannot be an answer.
            if (std::strchr(name, '\n'))
                continue;
            unsigned char type = entry->d_type;
            struct stat st;
            if (type == DT_UNKNOWN) {
                if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
            if (type == DT_DIR) {
                subfolders.emplace_back(name);
                continue;
            }
            // Links to folders are not followed, as a plain find does not.
            if (type == DT_LNK && fstatat(dirfd(dir), name, &st, 0) == 0 && S_ISDIR(st.st_mode))
                continue;
            const size_t length = std::strlen(name);
            // The panel opens the answer by its path; a longer one cannot be.
            if (folders[index].path.size() + 1 + length >= PATH_MAX)
                continue;
            files.push_back({ uint32_t(names.size()), uint32_t(length), uint32_t(index) });
            names.append(name, length + 1);
        }
        for (const std::string &name : subfolders) {
            // Nothing below could be opened by its path: a file's path would
            // be at least this and "/x".
            if (folders[index].path.size() + 1 + name.size() + 2 >= PATH_MAX)
                continue;
            const int childFd
                = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat st;
            Folder child { folders[index].path + '/' + name,
                folders[index].rank.child(name, isIconsRoot), {} };
            if (childFd >= 0 ? fstat(childFd, &st) != 0
                             : fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (childFd >= 0)
                    close(childFd);
                continue;
            }
            // An unreadable folder is watched too: made readable, its mode
            // changes.
            record(child, st);
            child.entry.parent = uint32_t(index);
            child.entry.nameStart = uint32_t(folders[index].path.size() + 1);
            folders[index].entry.flags |= DirHasSubfolders;
            folders.push_back(std::move(child));
            if (childFd >= 0)
                walk(childFd, folders.size() - 1, false);
        }
        closedir(dir);
    }

    timespec m_start {};
};

template <typename T> void append(std::string &image, const T &value)
{
    image.append(reinterpret_cast<const char *>(&value), sizeof value);
}

}

std::string buildIndexImage()
{
    Walker walker;
    timespec start {};
    clock_gettime(CLOCK_REALTIME, &start);
    walker.setStart(start);
    FolderRank icons;
    icons.group = FolderRank::LooseInIcons;
    walker.walkRoot(iconsRoot, icons);
    FolderRank pixmaps;
    pixmaps.group = FolderRank::Pixmaps;
    walker.walkRoot(pixmapsRoot, pixmaps);

    // Folders in preference order once; then a file's place is one number.
    const std::vector<Folder> &folders = walker.folders;
    std::vector<uint32_t> byPreference(folders.size());
    std::iota(byPreference.begin(), byPreference.end(), 0);
    std::sort(byPreference.begin(), byPreference.end(), [&](uint32_t a, uint32_t b) {
        return prefer(folders[a].rank, folders[a].path, folders[b].rank, folders[b].path);
    });
    std::vector<uint32_t> place(folders.size());
    for (uint32_t i = 0; i < byPreference.size(); ++i)
        place[byPreference[i]] = i;

    const std::string &names = walker.names;
    std::vector<FileName> &files = walker.files;
    const auto nameOf
        = [&](const FileName &f) { return std::string_view(names.data() + f.offset, f.length); };
    std::sort(files.begin(), files.end(), [&](const FileName &a, const FileName &b) {
        const int cmp = nameOf(a).compare(nameOf(b));
        return cmp != 0 ? cmp < 0 : place[a.folder] < place[b.folder];
    });
    // Every file of a name stays, best first: one that cannot be opened at
    // the time of a lookup (a dangling link, an unreadable file) gives way to
    // the next.

    // The table's order: the roots, then by the best rank reachable in a
    // folder, the walk's order among equals. A folder's best is never better
    // than its parent's, so parents still come first, and the folders that
    // could hold a file ranking at least as well as a given one (the path
    // aside) are a prefix. Only a new file there, or the answer's own going
    // away, can change a lookup's answer; a change further down the table
    // waits for a lookup that needs it.
    std::vector<FolderRank> best(folders.size());
    for (size_t i = 0; i < folders.size(); ++i)
        best[i] = bestReachable(folders[i].rank);
    const auto isRoot = [&](uint32_t i) { return (folders[i].entry.flags & DirIsRoot) != 0; };
    std::vector<uint32_t> order(folders.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        if (isRoot(a) != isRoot(b))
            return isRoot(a);
        return !isRoot(a) && compareRanks(best[a], best[b]) < 0;
    });
    std::vector<uint32_t> position(folders.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        position[order[i]] = i;
    const auto firstFolder = std::find_if_not(order.begin(), order.end(), isRoot);
    const auto checkCountFor = [&](uint32_t folder) {
        const auto end = std::partition_point(firstFolder, order.end(),
            [&](uint32_t i) { return compareRanks(best[i], folders[folder].rank) <= 0; });
        return uint32_t(end - order.begin());
    };

    std::string strings;
    std::vector<IndexDir> dirs;
    dirs.reserve(folders.size());
    for (const uint32_t i : order) {
        const Folder &folder = folders[i];
        IndexDir entry = folder.entry;
        if (entry.parent != noParent)
            entry.parent = position[entry.parent];
        entry.pathOffset = uint32_t(strings.size());
        entry.pathLength = uint32_t(folder.path.size());
        strings.append(folder.path.c_str(), folder.path.size() + 1);
        dirs.push_back(entry);
    }
    const uint64_t namesBase = strings.size();
    strings += names;

    IndexHeader header {};
    std::memcpy(header.magic, indexMagic, sizeof header.magic);
    header.dirCount = dirs.size();
    header.nameCount = files.size();
    header.stringsOffset
        = sizeof header + dirs.size() * sizeof(IndexDir) + files.size() * sizeof(IndexName);
    header.stringsSize = strings.size();
    header.imageSize = header.stringsOffset + strings.size();

    std::string image;
    image.reserve(header.imageSize);
    append(image, header);
    for (const IndexDir &entry : dirs)
        append(image, entry);
    for (const FileName &file : files)
        append(image,
            IndexName { uint32_t(namesBase + file.offset), file.length, position[file.folder],
                checkCountFor(file.folder) });
    image += strings;
    return image;
}

IconIndex::IconIndex(std::string_view image)
    : m_image(image)
{
    IndexHeader header;
    if (image.size() < sizeof header)
        return;
    std::memcpy(&header, image.data(), sizeof header);
    if (std::memcmp(header.magic, indexMagic, sizeof header.magic) != 0
        || header.imageSize != image.size() || header.dirCount > image.size()
        || header.nameCount > image.size()
        || header.stringsOffset
            != sizeof header + header.dirCount * sizeof(IndexDir)
                + header.nameCount * sizeof(IndexName)
        || header.stringsOffset + header.stringsSize != image.size()
        || header.stringsSize > UINT32_MAX)
        return;
    // Written by this program with 8-byte fields at 8-byte offsets; a file
    // mapped or read in whole starts at least that aligned.
    if (reinterpret_cast<uintptr_t>(image.data()) % alignof(IndexDir) != 0)
        return;
    m_header = reinterpret_cast<const IndexHeader *>(image.data());
    m_dirs = reinterpret_cast<const IndexDir *>(image.data() + sizeof header);
    m_names = reinterpret_cast<const IndexName *>(m_dirs + header.dirCount);
    m_strings = image.data() + header.stringsOffset;
    for (uint64_t i = 0; i < header.dirCount; ++i) {
        const IndexDir &dir = m_dirs[i];
        // A folder's name starts after its parent's path and a "/": so its
        // path is longer than those of all folders above it, and a path
        // relative to any of them lies inside its own.
        if (!string(dir.pathOffset, dir.pathLength) || dir.nameStart >= dir.pathLength
            || ((dir.flags & DirIsRoot)
                    ? dir.parent != noParent || dir.nameStart != 0
                    : dir.parent >= i || dir.nameStart != m_dirs[dir.parent].pathLength + 1))
            return;
        // The roots come first: a check of a prefix always covers them.
        if (dir.flags & DirIsRoot) {
            if (i != m_rootCount)
                return;
            ++m_rootCount;
        }
    }
    m_valid = true;
}

const char *IconIndex::string(uint32_t offset, uint32_t length) const
{
    if (uint64_t(offset) + length >= m_header->stringsSize || m_strings[offset + length] != '\0')
        return nullptr;
    return m_strings + offset;
}

// The first count folders unchanged; every folder's parent comes before it.
// Each is looked at relative to an open folder above it: a walk from "/" for
// every folder would cost several times a short one. Only the roots and the
// folders right below them (the themes) are opened; opening and closing every
// folder that holds folders would add two calls to each of those, a fifth of
// a miss's calls.
bool IconIndex::checkFolders(uint64_t count) const
{
    // The open folder each folder is looked at from; -1 when none.
    std::vector<int> fds(count, -1);
    std::vector<uint32_t> anchors(count, noParent);
    bool current = true;
    for (uint64_t i = 0; current && i < count; ++i) {
        const IndexDir &dir = m_dirs[i];
        const bool isRoot = dir.flags & DirIsRoot;
        const char *path = m_strings + dir.pathOffset;
        if (!isRoot)
            anchors[i] = fds[dir.parent] >= 0 ? dir.parent : anchors[dir.parent];
        // Out of file descriptors, a folder is looked at by its whole path.
        const uint32_t anchor = anchors[i];
        const bool relative = anchor != noParent;
        const int anchorFd = relative ? fds[anchor] : AT_FDCWD;
        const char *name = relative ? path + m_dirs[anchor].pathLength + 1 : path;
        const int noFollow = isRoot ? 0 : AT_SYMLINK_NOFOLLOW;
        struct stat st;
        bool exists;
        if (isRoot || ((dir.flags & DirHasSubfolders) && (m_dirs[dir.parent].flags & DirIsRoot))) {
            const int fd = openat(
                anchorFd, name, O_PATH | O_DIRECTORY | O_CLOEXEC | (isRoot ? 0 : O_NOFOLLOW));
            if (fd >= 0) {
                fds[i] = fd;
                exists = fstat(fd, &st) == 0;
            } else {
                exists = (errno == EMFILE || errno == ENFILE)
                    && fstatat(anchorFd, name, &st, noFollow) == 0;
            }
        } else {
            // The folders on the way are looked at before, so a link put
            // in place of one of them has already ended the check.
            exists = fstatat(anchorFd, name, &st, noFollow) == 0;
        }
        if (!exists || (dir.flags & DirAbsent)) {
            current = exists == !(dir.flags & DirAbsent);
            continue;
        }
        current = dir.mtimeNsec != changedRecently && st.st_mtim.tv_nsec == dir.mtimeNsec
            && st.st_mtim.tv_sec == dir.mtimeSec && st.st_ctim.tv_nsec == dir.ctimeNsec
            && st.st_ctim.tv_sec == dir.ctimeSec && st.st_ino == dir.inode
            && st.st_dev == dir.device && st.st_mode == dir.mode;
    }
    for (const int fd : fds)
        if (fd >= 0)
            close(fd);
    return current;
}

// The first entry called name, the best of its files.
const IndexName *IconIndex::find(std::string_view name, const char *&text) const
{
    uint64_t low = 0;
    uint64_t high = m_header->nameCount;
    while (low < high) {
        const uint64_t middle = low + (high - low) / 2;
        const IndexName &entry = m_names[middle];
        const char *entryText = string(entry.nameOffset, entry.nameLength);
        if (!entryText || entry.dir >= m_header->dirCount)
            return nullptr;
        if (std::string_view(entryText, entry.nameLength) < name)
            low = middle + 1;
        else
            high = middle;
    }
    return next(low, name, text);
}

// The entry at i when it is called name and sound, else none.
const IndexName *IconIndex::next(uint64_t i, std::string_view name, const char *&text) const
{
    if (i >= m_header->nameCount)
        return nullptr;
    const IndexName &entry = m_names[i];
    text = string(entry.nameOffset, entry.nameLength);
    if (!text || entry.dir >= m_header->dirCount
        || std::string_view(text, entry.nameLength) != name)
        return nullptr;
    return &entry;
}

std::string IconIndex::pathOf(const IndexName &entry, const char *text) const
{
    const IndexDir &dir = m_dirs[entry.dir];
    std::string path(m_strings + dir.pathOffset, dir.pathLength);
    path += '/';
    path.append(text, entry.nameLength);
    return path;
}

namespace {

// What the panel will do with the answer: open it and read an image. A
// dangling link or a file it may not read is no answer; nor is anything
// but a regular file (a FIFO would hold the panel up).
bool canOpen(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return regular;
}

}

const IndexName *IconIndex::firstOpenable(std::string_view name, std::string &path) const
{
    const char *text = nullptr;
    for (const IndexName *entry = find(name, text); entry;
         entry = next(uint64_t(entry - m_names) + 1, name, text)) {
        path = pathOf(*entry, text);
        if (canOpen(path))
            return entry;
    }
    return nullptr;
}

std::optional<std::string> IconIndex::lookup(std::string_view name) const
{
    if (!m_valid)
        return std::nullopt;
    std::string path;
    if (!firstOpenable(name, path))
        return std::nullopt;
    return path;
}

bool IconIndex::isCurrent() const
{
    return m_valid && checkFolders(m_header->dirCount);
}

IconIndex::Answer IconIndex::lookupIfCurrent(std::string_view name) const
{
    if (!m_valid)
        return {};
    std::string path;
    const IndexName *entry = firstOpenable(name, path);
    if (!entry)
        return { checkFolders(m_header->dirCount), std::nullopt };
    // A count that leaves out the answer's own folder is damage: look at all.
    // The better files that could not be opened lie in the folders looked
    // at, and are tried again by every lookup.
    uint64_t count = entry->checkCount;
    if (count <= entry->dir || count > m_header->dirCount)
        count = m_header->dirCount;
    return { checkFolders(std::max<uint64_t>(count, m_rootCount)), std::move(path) };
}
