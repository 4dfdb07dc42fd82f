// The TCP side of kxsim: a listening IPv4 socket that hands out one connection at a
// time.
#pragma once

#include <string>

namespace kxsim {

class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Binds host (a name or dotted address, resolved to IPv4) and port (0: a free
    // port) and listens. False with a reason on failure.
    bool open(const std::string& host, int port, std::string& error);
    int fd() const { return m_fd; }
    // "ADDRESS:PORT" as bound, the port being the real one.
    const std::string& address() const { return m_address; }
    // Accepts a waiting connection: its descriptor (non-blocking) or -1; peer gets
    // "ADDRESS:PORT" of the other side.
    int accept(std::string& peer);
    void close();

private:
    int m_fd = -1;
    std::string m_address;
};

}  // namespace kxsim
