#include "single_window.h"

#include <QCryptographicHash>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SingleWindow {

bool claim(const QByteArray &entryPath)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (entryPath.isEmpty() || !runtime.startsWith('/'))
        return true;
    struct stat st;
    // The user's own private folder only, as the base directory rules want it.
    if (::lstat(runtime.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || (st.st_mode & 077))
        return true;
    const QByteArray name = runtime + "/vek-tessavor-warning-"
        + QCryptographicHash::hash(entryPath, QCryptographicHash::Sha256).toHex().left(32)
        + ".lock";
    // Never closed: the lock ends with the process.
    const int fd
        = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    ::close(fd);
    return false;
}

}
