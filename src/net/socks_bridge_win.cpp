// Winsock half of the local SOCKS bridge: sockets, the loopback listener, TCP dialing.
#include "net/socks_bridge.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <vector>


namespace {

void initWinsock() {
    static const bool done = [] {
        WSADATA wd;
        WSAStartup(MAKEWORD(2, 2), &wd);  // never cleaned up: detached bridge threads may run until exit
        return true;
    }();
    (void)done;
}

void noDelay(SOCKET s) {
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

// select leaves the socket as it was; after an SO_RCVTIMEO time-out Winsock
// calls the socket's state indeterminate.
StreamWait waitIn(SOCKET s, int ms) {
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(s, &fds);
    if (ms < 0) ms = 0;
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    int n = select(0, &fds, nullptr, nullptr, &tv);
    return n > 0 ? StreamWait::Ready : n == 0 ? StreamWait::TimedOut : StreamWait::Failed;
}

class SocketStream final : public ByteStream {
public:
    explicit SocketStream(SOCKET s, bool own = false) : s_(s), own_(own) {}
    bool fromThisProcess() const override { return own_; }
    ~SocketStream() override { closesocket(s_); }
    long sendSome(const char* p, std::size_t n) override {
        int chunk = n > 1u << 30 ? 1 << 30 : static_cast<int>(n);
        return send(s_, p, chunk, 0);
    }
    long recvSome(char* p, std::size_t n) override {
        int chunk = n > 1u << 30 ? 1 << 30 : static_cast<int>(n);
        return recv(s_, p, chunk, 0);
    }
    void shutdownSend() override { shutdown(s_, SD_SEND); }
    void shutdownRecv() override { shutdown(s_, SD_RECEIVE); }
    void setRecvTimeoutMs(int ms) override {
        DWORD v = static_cast<DWORD>(ms);
        setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&v), sizeof v);
    }
    // A send that runs out leaves the socket unusable; the bridge ends the
    // tunnel then anyway.
    void setSendTimeoutMs(int ms) override {
        DWORD v = static_cast<DWORD>(ms);
        setsockopt(s_, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&v), sizeof v);
    }
    StreamWait waitReadable(int ms) override { return waitIn(s_, ms); }

private:
    SOCKET s_;
    bool own_;
};

// The owner of the TCP connection from peerPort to listenPort on 127.0.0.1,
// from the system's TCP table: 1 this process, 0 another, -1 not known (the
// table lacks the row or names no owner yet). iphlpapi is loaded at run time:
// the program links no import library for it.
int connectionOwner(u_short peerPort, u_short listenPort) {
    using TableFn = DWORD(WINAPI*)(PVOID, PDWORD, BOOL, ULONG, TCP_TABLE_CLASS, ULONG);
    static const TableFn fn = [] {
        HMODULE m = LoadLibraryW(L"iphlpapi.dll");
        return m ? reinterpret_cast<TableFn>(reinterpret_cast<void*>(GetProcAddress(m, "GetExtendedTcpTable")))
                 : nullptr;
    }();
    if (!fn) return 0;
    std::vector<unsigned char> buf(64 * 1024);
    for (int tries = 0; tries < 4; ++tries) {
        DWORD size = static_cast<DWORD>(buf.size());
        DWORD rc = fn(buf.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
        if (rc == ERROR_INSUFFICIENT_BUFFER) {
            buf.resize(size + 4096);
            continue;
        }
        if (rc != NO_ERROR) return 0;
        const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
        for (DWORD i = 0; i < t->dwNumEntries; ++i) {
            const MIB_TCPROW_OWNER_PID& r = t->table[i];
            if (ntohs(static_cast<u_short>(r.dwLocalPort)) == peerPort &&
                ntohs(static_cast<u_short>(r.dwRemotePort)) == listenPort) {
                if (r.dwOwningPid == 0) return -1;
                return r.dwOwningPid == GetCurrentProcessId() ? 1 : 0;
            }
        }
        return -1;
    }
    return 0;
}

// Whether this process owns the connection. A connection just accepted may
// be missing from the table for a moment, or listed without its owner, on a
// loaded machine: it is looked up again a few times before it counts as
// another program's.
bool ownsConnection(u_short peerPort, u_short listenPort) {
    for (int tries = 0; tries < 6; ++tries) {
        const int owner = connectionOwner(peerPort, listenPort);
        if (owner >= 0) return owner == 1;
        Sleep(15);
    }
    return false;
}

}  // namespace

std::unique_ptr<ByteStream> SocksBridge::dialTcp(const std::string& host, int port) {
    initWinsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res) return nullptr;
    SOCKET s = INVALID_SOCKET;
    for (addrinfo* a = res; a; a = a->ai_next) {
        s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET) continue;
        if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) break;
        closesocket(s);
        s = INVALID_SOCKET;
    }
    freeaddrinfo(res);
    if (s == INVALID_SOCKET) return nullptr;
    noDelay(s);
    return std::make_unique<SocketStream>(s);
}

namespace {
class SocketListener final : public TcpListener {
public:
    SocketListener(SOCKET s, int port) : s_(s), port_(port) {}
    ~SocketListener() override { closesocket(s_); }
    int port() const override { return port_; }
    std::unique_ptr<ByteStream> accept() override {
        sockaddr_in peer{};
        int len = sizeof peer;
        SOCKET c = ::accept(s_, reinterpret_cast<sockaddr*>(&peer), &len);
        if (c == INVALID_SOCKET) return nullptr;
        noDelay(c);
        const bool own = peer.sin_family == AF_INET && ownsConnection(ntohs(peer.sin_port), static_cast<u_short>(port_));
        return std::make_unique<SocketStream>(c, own);
    }
    StreamWait waitPending(int ms) override { return waitIn(s_, ms); }

private:
    SOCKET s_;
    int port_;
};
}  // namespace

std::unique_ptr<TcpListener> listenLoopback(int backlog) {
    initWinsock();
    SOCKET ls = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (ls == INVALID_SOCKET) return nullptr;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ls, backlog) != 0) {
        closesocket(ls);
        return nullptr;
    }
    int len = sizeof a;
    getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
    return std::make_unique<SocketListener>(ls, ntohs(a.sin_port));
}
