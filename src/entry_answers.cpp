#include "entry_answers.h"

#include "desktop_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace EntryAnswers {

namespace {

    // Written and read on the GUI thread only; a pass's workers read the
    // snapshot the pass holds.
    std::shared_ptr<const Pass::Store> kept;

    const DesktopEntryFile::Queries &queries()
    {
        static const QVector<DesktopEntryFile::KeyPair> pairs {
            { QStringLiteral("Name"), QStringLiteral("Name") },
            { QStringLiteral("Name"), QStringLiteral("Name[zh_CN]") },
            { QStringLiteral("Comment"), QStringLiteral("Comment[zh_CN]") },
            { QStringLiteral("Icon"), QStringLiteral("Icon") },
            { QStringLiteral("Exec"), QStringLiteral("Exec") },
            { QStringLiteral("NoDisplay"), QStringLiteral("NoDisplay") },
            { QStringLiteral("OnlyShowIn"), QStringLiteral("OnlyShowIn") },
        };
        static const DesktopEntryFile::Queries asked(pairs);
        return asked;
    }

    // Local file systems that stamp every change of a file with the time of the
    // change, at least to the second; a network or FUSE file system's times
    // come from elsewhere.
    bool stampsChanges(unsigned long type)
    {
        switch (type) {
        case EXT4_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case XFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case OVERLAYFS_SUPER_MAGIC:
        case SQUASHFS_MAGIC:
        case F2FS_SUPER_MAGIC:
        case EROFS_SUPER_MAGIC_V1:
            return true;
        default:
            return false;
        }
    }

    struct KeptListing {
        FileStamp stamp;
        QStringList names;
    };
    std::optional<KeptListing> keptListing;

    FileStamp stampOf(const struct stat &info)
    {
        return FileStamp { quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
            quint32(info.st_mode), qint64(info.st_mtim.tv_sec), qint64(info.st_mtim.tv_nsec),
            qint64(info.st_ctim.tv_sec), qint64(info.st_ctim.tv_nsec) };
    }

    // Whether every entry of the open folder was read, and none is a link
    // or of a type the listing does not tell. Takes fd.
    bool withoutLinks(int fd)
    {
        DIR *dir = fdopendir(fd);
        if (!dir) {
            close(fd);
            return false;
        }
        bool plain = true;
        for (;;) {
            errno = 0;
            const struct dirent *entry = readdir(dir);
            if (!entry) {
                plain = plain && errno == 0;
                break;
            }
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
                plain = false;
        }
        closedir(dir);
        return plain;
    }

    QStringList listedByQDir()
    {
        QStringList names;
        const QFileInfoList listing = QDir(DesktopEntry::applicationsDir).entryInfoList();
        names.reserve(listing.size());
        for (const QFileInfo &info : listing)
            names.append(info.fileName());
        return names;
    }

    std::optional<quint64> applicationsDevice()
    {
        const int fd = open(QFile::encodeName(DesktopEntry::applicationsDir).constData(),
            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        struct stat info { };
        struct statfs fs { };
        std::optional<quint64> device;
        if (fstat(fd, &info) == 0 && fstatfs(fd, &fs) == 0
            && stampsChanges(static_cast<unsigned long>(fs.f_type)))
            device = quint64(info.st_dev);
        close(fd);
        return device;
    }

}

Listing listApplications()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const qint64 startNsec = qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    std::optional<FileStamp> stamp;
    bool plain = false;
    const int fd = open(QFile::encodeName(DesktopEntry::applicationsDir).constData(),
        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat info { };
        struct statfs fs { };
        if (fstat(fd, &info) == 0 && fstatfs(fd, &fs) == 0
            && stampsChanges(static_cast<unsigned long>(fs.f_type)))
            stamp = stampOf(info);
        plain = withoutLinks(fd);
    }
    if (stamp && plain && keptListing && keptListing->stamp == *stamp)
        return { keptListing->names, true };
    // The folder is looked at before it is listed: a change during the
    // listing leaves it newer than its stamp.
    Listing listing { listedByQDir(), false };
    keptListing.reset();
    if (stamp && plain
        && stamp->changedSec * 1000000000 + stamp->changedNsec < startNsec - Pass::settleNsec)
        keptListing = KeptListing { *stamp, listing.names };
    return listing;
}

Pass::Pass(int count)
    : previous(kept)
    , fresh(size_t(std::max(count, 0)))
    , trustedDevice(applicationsDevice())
{
}

Pass::~Pass()
{
    auto store = std::make_shared<Store>();
    store->reserve(int(fresh.size()));
    for (auto &entry : fresh) {
        if (entry)
            store->insert(entry->first, std::move(entry->second));
    }
    kept = std::move(store);
}

Answers Pass::read(int index, const QString &fileName)
{
    const Kept *before = nullptr;
    if (previous && trustedDevice) {
        const auto found = previous->constFind(fileName);
        if (found != previous->constEnd())
            before = &found.value();
    }
    const DesktopEntryFile entry(DesktopEntry::entryPath(fileName),
        [&](const FileStamp &stamp) { return before && before->stamp == stamp; });
    Answers answers;
    answers.opened = entry.isOpen();
    if (!answers.opened)
        answers.unopenedReport = entry.unopenedReport();
    answers.kept = entry.reused();
    answers.found = answers.kept ? before->found : entry.matchingLines(queries());
    const std::optional<FileStamp> &stamp = entry.stamp();
    if (stamp && trustedDevice && stamp->device == *trustedDevice
        && stamp->changedSec * 1000000000 + stamp->changedNsec < entry.openedAt() - settleNsec)
        fresh[size_t(index)].emplace(fileName, Kept { *stamp, answers.found });
    return answers;
}

}
