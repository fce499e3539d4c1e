/*
 * Holds one connection to the guard and takes one refusal from each packet. connect checks the
 * folder and the socket on disk, then asks the kernel for the uid at the other end, and leaves the
 * descriptor at -1 unless everything passes. receive needs a connected socket and does not close
 * it on failure; that is the caller's part.
 */
#include "guard_connection.h"

#include <cstdio>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool rootOnly(const char *path, bool wantSocket)
{
    struct stat st { };
    // lstat does not follow links, so a link in place of the folder or the socket fails the type
    // test below.
    if (::lstat(path, &st) != 0 || st.st_uid != 0)
        return false;
    if (wantSocket)
        return S_ISSOCK(st.st_mode);
    return S_ISDIR(st.st_mode) && !(st.st_mode & 022);
}

}

GuardConnection::~GuardConnection()
{
    close();
}

void GuardConnection::close()
{
    if (socket >= 0)
        ::close(socket);
    socket = -1;
}

bool GuardConnection::connect()
{
    close();
    if (!rootOnly(folder, false) || !rootOnly(socketPath, true))
        return false;
    socket = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return false;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath);
    ucred peer {};
    socklen_t len = sizeof peer;
    if (::connect(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != 0) {
        close();
        return false;
    }
    return true;
}

bool GuardConnection::receive(std::string &entry, std::string &program)
{
    char buffer[8192];
    // MSG_TRUNC returns the packet's full length even when it did not fit, which is how a cut one
    // is noticed. Such a packet, or one without a newline, gives true with both strings empty: the
    // connection still stands.
    const ssize_t n = ::recv(socket, buffer, sizeof buffer, MSG_TRUNC);
    if (n <= 0)
        return false;
    entry.clear();
    program.clear();
    if (static_cast<size_t>(n) > sizeof buffer)
        return true;
    const std::string text(buffer, static_cast<size_t>(n));
    const size_t first = text.find('\n');
    if (first == std::string::npos)
        return true;
    entry = text.substr(0, first);
    const size_t second = text.find('\n', first + 1);
    program = text.substr(
        first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    return true;
}
