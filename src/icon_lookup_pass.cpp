#include "icon_lookup_pass.h"

#include "icon_search.h"

#include <QByteArray>

#include <atomic>
#include <future>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

const QString IconLookupPass::searchScript
    = QStringLiteral("/usr/share/vek-tessavor/apps/vek-programcontrol/search_icon.sh");

namespace {

constexpr const char *suiteFolder = "/usr/lib/vek-tessavor";
constexpr const char *suiteProgram = "/usr/lib/vek-tessavor/search-icon";

enum class Way { Undecided, RunScript, Inside };

// A pass's workers nest passes of their own inside the GUI thread's, which
// decides the way before they start.
std::atomic<int> depth { 0 };
std::atomic<unsigned> outermost { 0 };
std::atomic<unsigned> passesMade { 0 };
std::atomic<Way> way { Way::Undecided };
// The index of the latest pass that answered inside, proven current again
// by the next such pass before it answers; made ready off the GUI thread,
// from the moment a pass decides to answer inside, while the pass lists and
// reads its entries.
std::unique_ptr<IconSearch::Session> session;
std::shared_future<void> sessionReady;

void startProvingSession()
{
    std::shared_future<void> before = sessionReady;
    sessionReady = std::async(std::launch::async, [before] {
        if (before.valid())
            before.wait();
        if (!session || !session->isCurrent())
            session = std::make_unique<IconSearch::Session>();
    }).share();
}

bool onlyRootWrites(const struct stat &info)
{
    return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The fixed path leads to the suite's program file itself, and nobody but
// root can have put another file there under its name. Anything else (an
// administrator's script, a stand-in, a copy elsewhere) is run as it is.
bool searchIsSuiteProgram()
{
    char resolved[PATH_MAX];
    struct stat file { };
    struct stat folder { };
    return realpath(IconLookupPass::searchScript.toLocal8Bit().constData(), resolved)
        && std::strcmp(resolved, suiteProgram) == 0 && lstat(suiteProgram, &file) == 0
        && S_ISREG(file.st_mode) && onlyRootWrites(file) && lstat(suiteFolder, &folder) == 0
        && S_ISDIR(folder.st_mode)
        && onlyRootWrites(folder)
        // Run, it would have to start.
        && faccessat(AT_FDCWD, suiteProgram, X_OK, AT_EACCESS) == 0;
}

}

IconLookupPass::IconLookupPass()
{
    if (depth++ > 0)
        return;
    unsigned number = ++passesMade;
    outermost = number != 0 ? number : ++passesMade;
}

IconLookupPass::~IconLookupPass()
{
    if (--depth > 0)
        return;
    outermost = 0;
    // A pass that ran the search keeps no index: the next one makes its own.
    if (way != Way::Inside && sessionReady.valid()) {
        sessionReady.wait();
        sessionReady = std::shared_future<void>();
        session.reset();
    }
    way = Way::Undecided;
}

unsigned IconLookupPass::current()
{
    return outermost;
}

bool IconLookupPass::answersInside()
{
    // Outside a pass nothing is kept.
    if (depth == 0)
        return searchIsSuiteProgram();
    if (way == Way::Undecided) {
        way = searchIsSuiteProgram() ? Way::Inside : Way::RunScript;
        if (way == Way::Inside)
            startProvingSession();
    }
    return way == Way::Inside;
}

std::optional<QString> IconLookupPass::findInside(const QString &searchName)
{
    std::unique_ptr<IconSearch::Session> alone;
    if (depth == 0)
        alone = std::make_unique<IconSearch::Session>();
    else
        sessionReady.wait();
    // The bytes the program would get: its argument ends at a NUL.
    QByteArray name = searchName.toLocal8Bit();
    const int nul = name.indexOf('\0');
    if (nul >= 0)
        name.truncate(nul);
    const std::optional<std::string> found
        = (alone ? alone : session)->find(std::string_view(name.constData(), size_t(name.size())));
    if (!found)
        return std::nullopt;
    return QString::fromLocal8Bit(found->data(), int(found->size()));
}
