#ifndef FOLDER_LISTING_H
#define FOLDER_LISTING_H

#include <QByteArray>
#include <QSet>

// What stat() finds in one folder, from one listing of it: a lookup in a
// folder of many names costs a hash lookup instead of a system call. Where a
// listing could answer otherwise than stat() (a folder that cannot be listed,
// a file system that matches names other than byte for byte), every name is
// asked of stat() itself. A link is followed by stat() at each ask.
// Local file systems whose folders match a name byte for byte (unless a
// folder folds case, FS_CASEFOLD_FL) and which stamp every change of a file
// with the time of the change, at least to the second. Others may do
// neither: FAT's short names, case-blind network shares, ZFS's
// case-insensitive sets, a network or FUSE file system whose times come from
// elsewhere. type is statfs()'s f_type.
bool isPlainLocalFileSystem(unsigned long type);

class FolderListing {
public:
    explicit FolderListing(const QByteArray &folder);

    const QByteArray &folder() const
    {
        return path;
    }

    // Whether stat() finds folder/name, for a name without '/' or NUL.
    bool exists(const QByteArray &name) const;

    enum class Source {
        // stat() finds nothing beneath a folder it cannot pass through.
        Nothing,
        Listing,
        Stat,
    };
    Source source() const
    {
        return from;
    }

private:
    bool list(int fd);
    bool foldsCase() const;

    QByteArray path;
    Source from = Source::Stat;
    // Entries other than links, which stat() finds as they are.
    QSet<QByteArray> present;
    // Links, and entries whose type the listing does not give.
    QSet<QByteArray> followed;
};

#endif // FOLDER_LISTING_H
