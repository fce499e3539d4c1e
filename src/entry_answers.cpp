/*
 * Lists the applications folder and collects the answers for each of its entries, carrying over
 * from one pass to the next whatever a file stamp shows to be unchanged. listApplications() gives
 * the names and, on a plain local file system, the folder's device, which a Pass needs before it
 * takes or keeps answers. Pass::read() compares against the snapshot its pass took at construction
 * and puts new answers in a slot of its own. The destructor turns those slots into the next
 * snapshot, so a pass must end before the next one starts if its answers are to be used.
 */
#include "entry_answers.h"

#include "desktop_entry.h"
#include "folder_listing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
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
        // The order is that of enum Query, by which callers index the found lines. The pairs are
        // declared before the Queries object that refers to them, so they are destroyed after it.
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

    // Read and replaced by listApplications() without a lock, so calls to it must not overlap.
    struct KeptListing {
        FileStamp stamp;
        QStringList names;
    };
    std::optional<KeptListing> keptListing;

    // Fields go in by position, in the order FileStamp declares them. The result is compared with
    // stamps that DesktopEntryFile took, so both must fill the fields alike.
    FileStamp stampOf(const struct stat &info)
    {
        return FileStamp { quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
            quint32(info.st_mode), qint64(info.st_mtim.tv_sec), qint64(info.st_mtim.tv_nsec),
            qint64(info.st_ctim.tv_sec), qint64(info.st_ctim.tv_nsec) };
    }

    // names[i] and types[i] describe the same entry; both are empty when plain is false.
    struct Reading {
        std::vector<QByteArray> names;
        std::vector<unsigned char> types;
        // Every entry was read, and none is a link or of a type the
        // listing does not tell.
        bool plain = true;
    };

    // Takes fd.
    Reading readFolder(int fd)
    {
        Reading reading;
        DIR *dir = fdopendir(fd);
        if (!dir) {
            close(fd);
            reading.plain = false;
            return reading;
        }
        for (;;) {
            // readdir() returns null both at the end and on an error, and leaves errno alone at
            // the end, so only a cleared errno tells them apart.
            errno = 0;
            const struct dirent *entry = readdir(dir);
            if (!entry) {
                reading.plain = reading.plain && errno == 0;
                break;
            }
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
                reading.plain = false;
            if (reading.plain) {
                reading.names.emplace_back(entry->d_name);
                reading.types.push_back(entry->d_type);
            }
        }
        // This closes fd too, which the stream has owned since fdopendir() succeeded.
        closedir(dir);
        if (!reading.plain) {
            reading.names = {};
            reading.types = {};
        }
        return reading;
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

    // The lower-case form is made once per name rather than at every comparison of the sort.
    struct SortItem {
        QString name;
        QString lower;
    };

}

std::optional<QStringList> qdirOrder(
    const std::vector<QByteArray> &names, const std::vector<unsigned char> &types)
{
    std::vector<SortItem> items;
    items.reserve(names.size());
    for (size_t i = 0; i < names.size() && i < types.size(); ++i) {
        const QByteArray &name = names[i];
        const bool dotOrDotDot = name == "." || name == "..";
        // Hidden names start with a dot; sockets, pipes and devices are
        // "system" entries, which the default filter leaves out too.
        if (name.isEmpty() || (!dotOrDotDot && name.startsWith('.'))
            || (types[i] != DT_REG && types[i] != DT_DIR))
            continue;
        const QString decoded = QFile::decodeName(name);
        // In a UTF-8 locale, for instance, a lone byte 0xFF decodes to a replacement character,
        // which encodes to three other bytes. The caller then falls back to QDir for the whole
        // folder.
        if (QFile::encodeName(decoded) != name)
            return std::nullopt;
        items.push_back({ decoded, decoded.toLower() });
    }
    // The same unstable sort on the same comparison, over the names in the
    // order QDir reads them: names that only differ in case come out in
    // QDir's order.
    if (items.size() > 1) {
        std::sort(items.begin(), items.end(),
            [](const SortItem &a, const SortItem &b) { return a.lower.compare(b.lower) < 0; });
    }
    QStringList listing;
    listing.reserve(int(items.size()));
    for (SortItem &item : items)
        listing.append(std::move(item.name));
    return listing;
}

Listing listApplications()
{
    // The clock is read before the folder is opened, so a change made during the listing cannot
    // look older than it.
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const qint64 startNsec = qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    std::optional<FileStamp> stamp;
    std::optional<quint64> device;
    Reading reading;
    reading.plain = false;
    const int fd = open(QFile::encodeName(DesktopEntry::applicationsDir).constData(),
        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat info { };
        struct statfs fs { };
        if (fstat(fd, &info) == 0 && fstatfs(fd, &fs) == 0
            && isPlainLocalFileSystem(static_cast<unsigned long>(fs.f_type))) {
            stamp = stampOf(info);
            device = quint64(info.st_dev);
        }
        reading = readFolder(fd);
    }
    // The folder is read even when the kept names are used, since only the reading shows that no
    // entry is a link; what is saved is the filtering, decoding and sorting.
    if (stamp && reading.plain && keptListing && keptListing->stamp == *stamp)
        return { keptListing->names, true, device };
    // The folder is looked at before it is listed: a change during the
    // listing leaves it newer than its stamp.
    std::optional<QStringList> names;
    if (reading.plain)
        names = qdirOrder(reading.names, reading.types);
    Listing listing { names ? std::move(*names) : listedByQDir(), false, device };
    // A listing that does not qualify below also drops the older one. With a start at 100 s and 2
    // s of settling, a folder changed at 97 s is kept and one changed at 98.5 s is not.
    keptListing.reset();
    if (stamp && reading.plain
        && stamp->changedSec * 1000000000 + stamp->changedNsec < startNsec - Pass::settleNsec)
        keptListing = KeptListing { *stamp, listing.names };
    return listing;
}

// There is one slot per index, sized here and never resized, so threads reading different indices
// write to different elements without a lock. A negative count gives no slots.
Pass::Pass(const Listing &listing, int count)
    : previous(kept)
    , fresh(size_t(std::max(count, 0)))
    , trustedDevice(listing.trustedDevice)
{
}

// Every read() must have returned by now. Entries this pass did not keep drop out of the store,
// while a pass still holding the old snapshot keeps it alive.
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
    const QString path = DesktopEntry::entryPath(fileName);
    Answers answers;
    if (before) {
        // Taken before stat(), so that the age keep() works out is never overstated by the time
        // the call takes.
        timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        const qint64 lookedAt = qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
        const QByteArray name = QFile::encodeName(path);
        struct stat info { };
        // stat() would stop at a NUL and look at another path, so such a name goes on to
        // DesktopEntryFile.
        if (!name.contains('\0') && stat(name.constData(), &info) == 0
            && stampOf(info) == before->stamp) {
            answers.opened = true;
            answers.kept = true;
            answers.found = before->found;
            keep(index, fileName, before->stamp, answers.found, lookedAt);
            return answers;
        }
    }
    // The file may have changed since the stat(), or be back at its kept stamp, so the stamp of
    // the opened file decides. Without kept answers the callback returns false, hence before is
    // not null wherever reused() is true.
    const DesktopEntryFile entry(
        path, [&](const FileStamp &stamp) { return before && before->stamp == stamp; });
    answers.opened = entry.isOpen();
    if (!answers.opened)
        answers.unopenedReport = entry.unopenedReport();
    answers.kept = entry.reused();
    answers.found = answers.kept ? before->found : entry.matchingLines(queries());
    if (entry.stamp())
        keep(index, fileName, *entry.stamp(), answers.found, entry.openedAt());
    return answers;
}

// index must be below the count given to the constructor. A link to a file on another device is
// not kept, as only the folder's own device is known to stamp changes. The comparison is strict:
// read at 10 s, a file changed at 7.9 s is kept, one changed at exactly 8 s is not.
void Pass::keep(int index, const QString &fileName, const FileStamp &stamp,
    const QVector<QStringList> &found, qint64 readAt)
{
    if (trustedDevice && stamp.device == *trustedDevice
        && stamp.changedSec * 1000000000 + stamp.changedNsec < readAt - settleNsec)
        fresh[size_t(index)].emplace(fileName, Kept { stamp, found });
}

}
