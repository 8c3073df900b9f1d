// Winsock half of the local SOCKS bridge: listener, accept loop, TCP dialing.
#include "net/socks_bridge.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <thread>

namespace {

void initWinsock() {
    static const bool done = [] {
        WSADATA wd;
        WSAStartup(MAKEWORD(2, 2), &wd);  // never cleaned up: bridges live until exit
        return true;
    }();
    (void)done;
}

void noDelay(SOCKET s) {
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

class SocketStream final : public ByteStream {
public:
    explicit SocketStream(SOCKET s) : s_(s) {}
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

private:
    SOCKET s_;
};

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

bool SocksBridge::start() {
    initWinsock();
    SOCKET ls = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (ls == INVALID_SOCKET) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ls, 64) != 0) {
        closesocket(ls);
        return false;
    }
    int len = sizeof a;
    getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
    localPort = ntohs(a.sin_port);
    listenSocket = static_cast<std::intptr_t>(ls);
    std::thread([this, ls] {
        while (!stop.load()) {
            SOCKET c = accept(ls, nullptr, nullptr);
            if (c == INVALID_SOCKET) {
                if (stop.load()) return;
                Sleep(50);
                continue;
            }
            noDelay(c);
            auto client = std::make_unique<SocketStream>(c);
            try {
                std::thread(runBridgeClient, this, std::move(client)).detach();
            } catch (...) {
                // no thread to be had: the client is closed with its stream
            }
        }
    }).detach();
    return true;
}
