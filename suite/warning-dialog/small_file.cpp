#include "small_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace SmallFile {

QByteArray read(const QByteArray &path, qint64 maxBytes, struct stat *status)
{
    struct stat st { };
    QByteArray data;
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        if (::fstat(fd, &st) != 0)
            st = {};
        if (S_ISREG(st.st_mode)) {
            data.resize(int(maxBytes));
            qint64 got = 0;
            while (got < maxBytes) {
                const ssize_t n = ::read(fd, data.data() + got, size_t(maxBytes - got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                got += n;
            }
            data.truncate(int(got));
        }
        ::close(fd);
    }
    if (status)
        *status = st;
    return data;
}

}
