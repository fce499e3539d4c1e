#ifndef DESKTOP_ENTRY_FILE_H
#define DESKTOP_ENTRY_FILE_H

#include <QString>
#include <QStringList>
#include <QVector>

// One desktop entry, read once, whose key queries are answered from memory
// with the same lines a fresh reading of the file would give. A file that
// could not be opened reports so on standard output at every query, as every
// fresh reading of it would.
class DesktopEntryFile {
public:
    explicit DesktopEntryFile(const QString &path);

    bool isOpen() const
    {
        return opened;
    }

    // The whole lines whose line key is firstKey or secondKey, in file order;
    // an empty firstKey gives the first line only.
    QStringList keyLines(const QString &firstKey, const QString &secondKey) const;

private:
    struct Line {
        QString text;
        int keyLength;
    };

    QString path;
    bool opened = false;
    QVector<Line> lines;
};

#endif // DESKTOP_ENTRY_FILE_H
