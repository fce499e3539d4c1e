#include "icon_resolver.h"
#include "desktop_entry.h"
#include "folder_listing.h"
#include "icon_lookup_pass.h"
#include "mainwindow.h"
#include "program_runner.h"

#include <QDebug>
#include <QFile>
#include <QTextCodec>

#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const QString fallbackIcon = QStringLiteral("/usr/share/pixmaps/tessavor.png");
const QString searchResultFile = QStringLiteral("/usr/share/vek-tessavor/tmp/.find_icon");

const char *const candidateTemplates[] = {
    "/usr/share/pixmaps/%1.png",
    "/usr/share/icons/TAVR-Basic/apps/24/%1.png",
    "/usr/share/icons/TAVR-Basic/categories/24/%1.png",
    "/usr/share/icons/TAVR-Basic/devices/24/%1.svg",
    "/usr/share/icons/TAVR-Basic/actions/24/%1.png",
    "/usr/share/icons/Mint-X/apps/24/%1.png",
    "/usr/share/icons/hicolor/scalable/categories/%1.svg",
    "/usr/share/icons/hicolor/24x24/apps/%1.svg",
    "/usr/share/icons/hicolor/48x48/apps/%1.png",
    "/usr/share/icons/gnome/24x24/devices/%1.png",
    "/usr/share/icons/gnome/24x24/apps/%1.png",
};

constexpr int candidateCount = int(std::size(candidateTemplates));

constexpr const char *answerFolder = "/usr/share/vek-tessavor/tmp";
constexpr const char *answerName = ".find_icon";
// An answer is one path; anything longer is not one.
constexpr qint64 answerLimit = 4096;

// The answer folder is shared by every user and sticky: an answer is taken
// only from a regular file of our own, opened without following a link or
// blocking on a FIFO, and removed once read so that no later lookup, ours or
// another user's, trips on it.
class AnswerFolder {
public:
    AnswerFolder()
        : fd(open(answerFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }
    ~AnswerFolder()
    {
        if (fd >= 0)
            close(fd);
    }
    AnswerFolder(const AnswerFolder &) = delete;
    AnswerFolder &operator=(const AnswerFolder &) = delete;

    // An answer of ours left from an earlier lookup belongs to another icon.
    void removeOwnAnswer() const
    {
        struct stat info { };
        if (fd >= 0 && fstatat(fd, answerName, &info, AT_SYMLINK_NOFOLLOW) == 0
            && info.st_uid == geteuid())
            unlinkat(fd, answerName, 0);
    }

    // The first line of the answer when it is ours; none when there is no
    // answer or it cannot be trusted.
    std::optional<QString> takeAnswer(bool searchSucceeded) const
    {
        const int answer
            = fd < 0 ? -1 : openat(fd, answerName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (answer < 0) {
            std::cout << "Open failed:" << searchResultFile.toLocal8Bit().constData() << std::endl;
            return std::nullopt;
        }
        std::optional<QString> line;
        struct stat info { };
        if (fstat(answer, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid()) {
            line = firstLine(answer);
            unlinkat(fd, answerName, 0);
        }
        close(answer);
        return searchSucceeded ? line : std::nullopt;
    }

private:
    static std::optional<QString> firstLine(int answer)
    {
        char buffer[answerLimit];
        qint64 size = 0;
        while (size < answerLimit) {
            const ssize_t got = read(answer, buffer + size, size_t(answerLimit - size));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            size += got;
        }
        if (size == 0)
            return std::nullopt;
        QByteArray bytes(buffer, int(size));
        const int end = bytes.indexOf('\n');
        if (end >= 0)
            bytes.truncate(end);
        else if (size == answerLimit)
            return std::nullopt;
        if (bytes.endsWith('\r'))
            bytes.chop(1);
        return QString::fromLocal8Bit(bytes);
    }

    int fd;
};

// QFile::exists() without its objects: a name that stat() finds, following
// links; one with a NUL byte names no file.
bool exists(const QByteArray &name)
{
    struct stat info { };
    return !name.contains('\0') && stat(name.constData(), &info) == 0;
}

// The candidate places' folders, each listed once, so that most existence
// tests of a pass are lookups in memory.
class CandidateFolders {
public:
    CandidateFolders()
    {
        for (const char *candidate : candidateTemplates) {
            const QByteArray folder(candidate);
            folders.emplace_back(folder.left(folder.lastIndexOf('/')));
        }
    }

    // Whether a file exists at path, candidate template i filled in, as
    // exists() would find it.
    bool exists(int i, const QString &path) const
    {
        const QByteArray name = QFile::encodeName(path);
        const QByteArray &folder = folders[size_t(i)].folder();
        const int start = folder.size() + 1;
        // A value with a '/' leads elsewhere.
        if (name.size() <= start || !name.startsWith(folder) || name.at(start - 1) != '/'
            || name.indexOf('/', start) >= 0 || name.contains('\0'))
            return ::exists(name);
        return folders[size_t(i)].exists(
            QByteArray::fromRawData(name.constData() + start, name.size() - start));
    }

    // Whether a file called name, without '/' or NUL, exists in the folder
    // of template i.
    bool existsIn(int i, const QByteArray &name) const
    {
        return folders[size_t(i)].exists(name);
    }

private:
    std::vector<FolderListing> folders;
};

constexpr int utf8Mib = 106;

// A candidate template split at its "%1": the folder, the text before the
// value (the folder and a '/') and the text after it.
struct CandidatePlace {
    QString prefix;
    QString suffix;
    QByteArray folderBytes;
    QByteArray suffixBytes;
};

const std::vector<CandidatePlace> &candidatePlaces()
{
    static const std::vector<CandidatePlace> places = [] {
        std::vector<CandidatePlace> split;
        for (const char *candidate : candidateTemplates) {
            const QByteArray whole(candidate);
            const int marker = whole.indexOf("%1");
            const QByteArray before = whole.left(marker);
            const QByteArray after = whole.mid(marker + 2);
            split.push_back({ QString::fromLatin1(before), QString::fromLatin1(after),
                before.left(before.size() - 1), after });
        }
        return split;
    }();
    return places;
}

std::mutex foldersMutex;
std::shared_ptr<const CandidateFolders> passFolders;
unsigned foldersPass = 0;

// The candidate folders as this pass lists them. Only a pass that answers
// inside keeps them: a run of the search, an outside program, may add files.
std::shared_ptr<const CandidateFolders> candidateFolders()
{
    const unsigned pass = IconLookupPass::current();
    if (pass == 0 || !IconLookupPass::answersInside())
        return nullptr;
    const std::lock_guard<std::mutex> lock(foldersMutex);
    if (!passFolders || foldersPass != pass) {
        passFolders = std::make_shared<const CandidateFolders>();
        foldersPass = pass;
    }
    return passFolders;
}

// Runs the icon search and waits for it; its output is not read.
std::optional<QString> askSearchScript(const QString &searchName)
{
    const AnswerFolder folder;
    folder.removeOwnAnswer();
    const int status = ProgramRunner::run(
        IconLookupPass::searchScript, QStringList { searchName }, ProgramRunner::Output::Discarded);
    return folder.takeAnswer(status == 0);
}

std::optional<QString> askSearch(const QString &searchName)
{
    if (IconLookupPass::answersInside())
        return IconLookupPass::findInside(searchName);
    return askSearchScript(searchName);
}

}

namespace IconResolver {

Answer find(const QStringList &iconLines)
{
    if (iconLines.isEmpty())
        return { fallbackIcon, false };
    const QString value = DesktopEntry::lineValue(iconLines.first());
    if (value.startsWith(QLatin1Char('/')))
        return { value, false };
    if (value.isEmpty())
        return { fallbackIcon, false };

    const std::shared_ptr<const CandidateFolders> folders = candidateFolders();
    // In UTF-8 each character is encoded on its own, so a place's name is its
    // template's bytes around the value's, encoded once.
    if (QTextCodec::codecForLocale()->mibEnum() == utf8Mib) {
        const QByteArray valueBytes = QFile::encodeName(value);
        const bool inFolder = !valueBytes.contains('/') && !valueBytes.contains('\0');
        for (int i = 0; i < candidateCount; ++i) {
            const CandidatePlace &place = candidatePlaces().at(size_t(i));
            const QByteArray name = valueBytes + place.suffixBytes;
            if (folders && inFolder ? folders->existsIn(i, name)
                                    : exists(place.folderBytes + '/' + name))
                return { place.prefix + value + place.suffix, false };
        }
    } else {
        for (int i = 0; i < candidateCount; ++i) {
            const QString path = QString::fromLatin1(candidateTemplates[i]).arg(value);
            if (folders ? folders->exists(i, path) : exists(QFile::encodeName(path)))
                return { path, false };
        }
    }

    // Outside a list pass, this lookup is a pass of its own.
    const IconLookupPass pass;
    std::optional<QString> found = askSearch(QStringLiteral("%1.png").arg(value));
    if (!found)
        found = askSearch(QStringLiteral("%1.svg").arg(value));
    return { found.value_or(fallbackIcon), true };
}

QString reported(const Answer &answer)
{
    if (answer.searched)
        qDebug() << "search_icon" << answer.path;
    return answer.path;
}

}

QString MainWindow::resolveIconPath(const QStringList &iconLines)
{
    return IconResolver::reported(IconResolver::find(iconLines));
}
