#ifndef ENTRY_ANSWERS_H
#define ENTRY_ANSWERS_H

#include "desktop_entry_file.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <optional>
#include <vector>

// What the list passes ask of a desktop entry, all found in one walk over
// its lines. A pass keeps the answers of the entries it read for the next
// pass, which opens every entry again and takes its kept answers instead of
// reading it only while it is provably the file that was read: the same
// device, inode, size, mode, modification and change times, the change
// time older than that reading by more than a file system's time stamps can
// blur (so a later change would carry a later change time), on a local file
// system that stamps every change.
namespace EntryAnswers {

enum Query {
    PlainName, // Name
    Name, // Name, Name[zh_CN]
    Comment, // Comment, Comment[zh_CN]
    Icon,
    Exec,
    NoDisplay,
    OnlyShowIn,
    QueryCount
};

struct Answers {
    bool opened = false;
    // Taken from the previous pass's answers, without reading the file.
    bool kept = false;
    // What a query of an entry that could not be opened writes.
    QByteArray unopenedReport;
    // The lines of each query, as DesktopEntryFile::matchingLines() gives them.
    QVector<QStringList> found;
};

// What QDir(applicationsDir).entryInfoList() lists, as file names in its
// order ("." and ".." among them). The listing of the pass before is taken
// again while the folder is provably as it was: the same stamp, its change
// time older than that listing by more than the settling time, on such a
// local file system, and no link among its entries (a link's target, which
// decides whether QDir lists it, may change without the folder). A folder
// whose every entry's type the listing tells, none a link, is listed from
// that one reading, with QDir's filter and order (where every name decodes);
// any other by QDir.
struct Listing {
    QStringList names;
    // The previous pass's listing, taken without listing again.
    bool kept = false;
    // The folder's device, where it is on such a local file system.
    std::optional<quint64> trustedDevice;
};
Listing listApplications();

// QDir's listing of a folder with its default filter and order, made from
// the names and types of one reading of it, none a link or of an unknown
// type: "." and "..", folders and files other than hidden ones, sorted by
// their lower-case names as QDir sorts them. names and types are in the
// order of the reading. None where a name does not decode to text that
// encodes to it again, which QDir looks up by the encoded text instead.
std::optional<QStringList> qdirOrder(
    const std::vector<QByteArray> &names, const std::vector<unsigned char> &types);

// The answers of one pass. Made and ended on the GUI thread; read() may be
// called from any thread, once for each index.
class Pass {
public:
    // For count entries of listing.
    Pass(const Listing &listing, int count);
    ~Pass();
    Pass(const Pass &) = delete;
    Pass &operator=(const Pass &) = delete;

    // The answers for the entry fileName in the applications folder, listed
    // at index. An entry with kept answers is looked at with stat() and not
    // opened while its stamp is the one kept: a file that opened then opens
    // now, as whatever would stop it (its mode, owner, ACL, the folders on
    // its path) changes its stamp or fails the stat(); a security module's
    // rules changed in between are not seen until the file changes.
    Answers read(int index, const QString &fileName);

    // How much older than a reading a file's change time must be for its
    // answers to be kept.
    static constexpr qint64 settleNsec = 2000000000;

    struct Kept {
        FileStamp stamp;
        QVector<QStringList> found;
    };
    using Store = QHash<QString, Kept>;

private:
    // Keeps the answers of a file read (or looked at) at readAt for the
    // next pass, if its stamp can prove it unchanged then.
    void keep(int index, const QString &fileName, const FileStamp &stamp,
        const QVector<QStringList> &found, qint64 readAt);

    std::shared_ptr<const Store> previous;
    std::vector<std::optional<std::pair<QString, Kept>>> fresh;
    std::optional<quint64> trustedDevice;
};

}

#endif // ENTRY_ANSWERS_H
