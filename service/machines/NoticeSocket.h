#pragma once
// The relay's line to the change notices of the service on its own machine: the service's socket
// (/live), opened as its own page opens it, after the kernel has said that the listener belongs
// to this user. Only the notices count; the relay passes each on to the machine that watches.
#include <string>

namespace varnel::service {

class NoticeSocket {
public:
    explicit NoticeSocket(int port) : port_(port) {}
    ~NoticeSocket() { close(); }
    NoticeSocket(const NoticeSocket &) = delete;
    NoticeSocket &operator=(const NoticeSocket &) = delete;

    // Opens the socket when it is closed and the last try is at least a second old. True when it
    // has just been opened: changes made while it was closed were told to nobody.
    bool open(double now);
    // -1 while closed.
    int fd() const { return fd_; }
    // Takes what arrived; true when it held at least one notice. A close, an error or anything
    // that is not the service's closes the socket (open() tries again).
    bool read(double now);
    // Keeps the socket from the service's idle limit.
    void keepAlive(double now);

private:
    void close();
    void send(unsigned char opcode, const std::string &payload);

    int port_;
    int fd_ = -1;
    std::string in_;
    double nextTry_ = 0, lastSent_ = 0;
};

} // namespace varnel::service
