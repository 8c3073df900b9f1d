// Local SOCKS bridge: a small HTTP CONNECT proxy on 127.0.0.1 per SOCKS5
// proxy of the user, so that WinHTTP (which speaks only to HTTP proxies) can
// tunnel through it. Each bridge demands a login of its own, made at random
// when it starts, so other programs on the machine cannot use it (and the
// user's proxy login behind it). Bridges live until the process ends; the
// accept loop and every tunnel run on detached threads of their own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// One connected byte stream: a socket in the program, a fake in tests.
struct ByteStream {
    virtual ~ByteStream() = default;
    // Bytes written (> 0), or 0 / negative on failure.
    virtual long sendSome(const char* p, std::size_t n) = 0;
    // Bytes read (> 0), 0 at the end of the stream, negative on error.
    virtual long recvSome(char* p, std::size_t n) = 0;
    virtual void shutdownSend() {}
    virtual void shutdownRecv() {}
    virtual void setRecvTimeoutMs(int ms) {}
    // The peer is a socket of this very process (only the Windows listener
    // can tell; elsewhere false).
    virtual bool fromThisProcess() const { return false; }
};

// A listening TCP socket on 127.0.0.1 (port chosen by the system).
class TcpListener {
public:
    virtual ~TcpListener() = default;
    virtual int port() const = 0;
    // The next client with TCP_NODELAY set, or null on failure.
    virtual std::unique_ptr<ByteStream> accept() = 0;
};
// Platform file; null when no listener can be made.
std::unique_ptr<TcpListener> listenLoopback(int backlog);

bool sendAll(ByteStream& s, std::string_view bytes);
bool recvExact(ByteStream& s, char* out, std::size_t n);

// ---- the bridge's own HTTP side -------------------------------------------

constexpr std::size_t bridgeHeadMaxBytes = 8191;
constexpr std::size_t relayChunkBytes = 16384;

// Replies of the bridge to WinHTTP. Their byte counts are what callers and
// captured traffic expect: 35, 28 and 39 bytes.
extern const std::string_view bridgeReply405;  // "HTTP/1.1 405 Method Not Allowed\r\n\r\n"
extern const std::string_view bridgeReply502;  // "HTTP/1.1 502 Bad Gateway\r\n\r\n"
extern const std::string_view bridgeReply200;  // "HTTP/1.1 200 Connection established\r\n\r\n"
// Answer to a client without the bridge's login: asks for Basic credentials
// and ends the connection (WinHTTP retries with the route's proxy login).
extern const std::string_view bridgeReply407;

// Reads a request head one byte at a time (so no tunnelled byte is consumed)
// until "\r\n\r\n" or until it has grown beyond bridgeHeadMaxBytes. Returns
// false when the stream ended or failed first.
bool readBridgeHead(ByteStream& s, std::string& head);

struct ConnectTarget {
    bool ok = false;     // false: not a CONNECT, or no port
    std::string host;    // brackets of an IPv6 literal removed
    int port = 0;
};
ConnectTarget parseConnectTarget(std::string_view head);

// True when the head carries "Proxy-Authorization: Basic" with exactly this
// user and password (UTF-8).
bool bridgeLoginMatches(std::string_view head, std::string_view user, std::string_view password);

// ---- the SOCKS5 side (RFC 1928, RFC 1929) ----------------------------------

constexpr std::size_t socksFieldMaxBytes = 255;

struct SocksResult {
    bool ok = false;
    std::string why;     // Russian text for the bridge's log line when !ok
};

// Greeting, optional user/password step and CONNECT by domain name on an
// already connected stream to the proxy; on success the stream is positioned
// at the first tunnelled byte (the bound address has been read).
SocksResult socks5Handshake(ByteStream& s, std::string_view user, std::string_view password,
                            std::string_view host, int port);

// ---- bridges ---------------------------------------------------------------

class SocksBridge {
public:
    std::string upstreamHost;   // UTF-8
    std::string user;           // UTF-8; empty = no login at the upstream proxy
    std::string password;       // UTF-8
    int upstreamPort = 0;
    int localPort = 0;
    std::unique_ptr<TcpListener> listener;   // null while there is none
    std::atomic<bool> stop{false};
    // The login a client must present, unless it is this process itself
    // (WinHTTP under Wine never answers a proxy's 407 on CONNECT).
    std::string clientUser;
    std::string clientPassword;

    // How the tunnel reaches the upstream proxy; dialTcp unless a test swaps it.
    std::function<std::unique_ptr<ByteStream>(const std::string& host, int port)> dial;

    // Opens the listener and starts the accept thread. A started bridge is
    // never destroyed: its threads hold it.
    bool start();
    void serve(std::unique_ptr<ByteStream> client);
    std::unique_ptr<ByteStream> socks5Connect(const std::string& host, int port, std::string* why = nullptr);
    static void relay(ByteStream& from, ByteStream& to);
    static std::unique_ptr<ByteStream> dialTcp(const std::string& host, int port);  // platform file
};

// Body of a client thread: serve() with every exception caught.
void runBridgeClient(SocksBridge* b, std::unique_ptr<ByteStream> client) noexcept;

// The route of a SOCKS5 proxy through its bridge: "127.0.0.1:" + local port and
// the bridge's own login. proxy is empty when a new bridge cannot start.
struct BridgeRoute {
    std::wstring proxy;
    std::wstring user;
    std::wstring password;
};
BridgeRoute bridgeRouteFor(const std::wstring& host, int port, const std::wstring& user,
                           const std::wstring& password);
// Only the address part of bridgeRouteFor.
std::wstring bridgeFor(const std::wstring& host, int port, const std::wstring& user,
                       const std::wstring& password);

// True when a tunnel to this target host (as it stood in the CONNECT request)
// failed less than ms milliseconds ago.
bool bridgeFailedWithin(const std::string& host, std::int64_t ms);
void bridgeNoteFailure(const std::string& host);

// Replaceable by start-up (daily log) and by tests; empty = no log.
extern std::function<void(const std::string&)> bridgeLogHook;
// Millisecond tick of the failure map; tests replace it.
extern std::function<std::int64_t()> bridgeClock;
