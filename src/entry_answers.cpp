#include "entry_answers.h"

#include "desktop_entry.h"

#include <QFile>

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
