// POSIX half of the local SOCKS bridge (host build): sockets, the loopback
// listener, TCP dialing, the same as the Winsock half.
#include "net/socks_bridge.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>


namespace {

void noDelay(int s) {
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// An interrupted wait counts as timed out: callers look at their deadline again.
StreamWait waitIn(int s, int ms) {
    pollfd p{s, POLLIN, 0};
    // poll takes a negative timeout as an endless wait, so a deadline that has already passed is
    // clamped to 0 and the call only looks.
    int n = ::poll(&p, 1, ms < 0 ? 0 : ms);
    // A hang-up or socket error also gives n > 0, so it counts as Ready and the following recv
    // reports it.
    return n > 0 ? StreamWait::Ready : n == 0 || errno == EINTR ? StreamWait::TimedOut : StreamWait::Failed;
}

// The remainder becomes microseconds: 1500 ms gives {1, 500000}. For the two socket options below,
// {0, 0} means no timeout at all.
timeval timevalOf(int ms) { return timeval{ms / 1000, (ms % 1000) * 1000}; }

class SocketStream final : public ByteStream {
public:
    // Takes ownership of the descriptor; the destructor closes it, so the caller must not.
    explicit SocketStream(int s) : s_(s) {}
    ~SocketStream() override { ::close(s_); }
    // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE, which by
    // default ends the process; with it the call returns -1.
    long sendSome(const char* p, std::size_t n) override { return ::send(s_, p, n, MSG_NOSIGNAL); }
    long recvSome(char* p, std::size_t n) override { return ::recv(s_, p, n, 0); }
    void shutdownSend() override { ::shutdown(s_, SHUT_WR); }
    void shutdownRecv() override { ::shutdown(s_, SHUT_RD); }
    void setRecvTimeoutMs(int ms) override {
        timeval tv = timevalOf(ms);
        setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    void setSendTimeoutMs(int ms) override {
        timeval tv = timevalOf(ms);
        setsockopt(s_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    StreamWait waitReadable(int ms) override { return waitIn(s_, ms); }

private:
    int s_;
};

}  // namespace

// Tries each resolved address in turn, IPv4 or IPv6, and keeps the first that connects. Null means
// the lookup failed or no address accepted.
std::unique_ptr<ByteStream> SocksBridge::dialTcp(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res) return nullptr;
    int s = -1;
    for (addrinfo* a = res; a; a = a->ai_next) {
        s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s < 0) continue;
        if (::connect(s, a->ai_addr, a->ai_addrlen) == 0) break;
        ::close(s);
        // Forgets the closed descriptor: after a failure on the last address, the check below
        // would otherwise wrap a number that is no longer open.
        s = -1;
    }
    freeaddrinfo(res);
    if (s < 0) return nullptr;
    noDelay(s);
    return std::make_unique<SocketStream>(s);
}

namespace {
class SocketListener final : public TcpListener {
public:
    SocketListener(int s, int port) : s_(s), port_(port) {}
    ~SocketListener() override { ::close(s_); }
    int port() const override { return port_; }
    std::unique_ptr<ByteStream> accept() override {
        int c = ::accept(s_, nullptr, nullptr);
        if (c < 0) return nullptr;
        noDelay(c);
        return std::make_unique<SocketStream>(c);
    }
    StreamWait waitPending(int ms) override { return waitIn(s_, ms); }

private:
    int s_;
    int port_;
};
}  // namespace

std::unique_ptr<TcpListener> listenLoopback(int backlog) {
    int ls = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (ls < 0) return nullptr;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads back which one it chose.
    a.sin_port = 0;
    if (::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ls, backlog) != 0) {
        ::close(ls);
        return nullptr;
    }
    socklen_t len = sizeof a;
    getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
    return std::make_unique<SocketListener>(ls, ntohs(a.sin_port));
}
