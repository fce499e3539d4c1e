#pragma once

#include <string>

// The agent's end of the guard's socket: connected only when the socket, its
// folder and the process at its other end all belong to root.
class GuardConnection {
public:
    static constexpr const char *folder = "/run/vek-tessavor/guard";
    static constexpr const char *socketPath = "/run/vek-tessavor/guard/denials";

    ~GuardConnection();

    bool connect();
    void close();
    int fd() const
    {
        return socket;
    }
    // One refusal the guard told of: the entry's path and the program tried.
    // False once the guard has gone.
    bool receive(std::string &entry, std::string &program);

private:
    int socket = -1;
};
