// Local SOCKS bridge: a small HTTP CONNECT proxy on 127.0.0.1 per SOCKS5
// proxy of the user, so that WinHTTP (which speaks only to HTTP proxies) can
// tunnel through it. Each bridge demands a login of its own, made at random
// when it starts, so other programs on the machine cannot use it (and the
// user's proxy login behind it). The registry owns a bridge while a proxy row
// uses it; the accept loop and every tunnel run on detached threads that share
// that ownership, so a stopped bridge goes away when its last tunnel ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

enum class StreamWait { Ready, TimedOut, Failed };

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
    virtual void setSendTimeoutMs(int ms) {}
    // Waits until a receive would not block (bytes, the end or an error).
    // Unlike a receive time-out this leaves a Winsock socket usable.
    // Fakes that never block keep the default.
    virtual StreamWait waitReadable(int ms) { return StreamWait::Ready; }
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
    // Waits until accept() would not block, so an accept loop can look at its
    // stop flag now and then.
    virtual StreamWait waitPending(int ms) { return StreamWait::Ready; }
};
// Platform file; null when no listener can be made.
std::unique_ptr<TcpListener> listenLoopback(int backlog);

bool sendAll(ByteStream& s, std::string_view bytes);
bool recvExact(ByteStream& s, char* out, std::size_t n);

// ---- the bridge's own HTTP side -------------------------------------------

constexpr std::size_t bridgeHeadMaxBytes = 8191;
constexpr std::size_t relayChunkBytes = 16384;

// WinHTTP sends its CONNECT head at once; a client still short of a whole head
// after this long is not WinHTTP and loses its connection.
constexpr int bridgeHeadTimeoutMs = 10'000;
// The whole SOCKS5 exchange with the user's proxy, each read within this.
constexpr int bridgeHandshakeTimeoutMs = 15'000;
// A tunnel in which neither direction moved a byte for this long is closed:
// every exchange stream pings far more often, and a stalled upstream must not
// hold two threads for ever. A send stalled this long ends the tunnel too.
constexpr int bridgeIdleTimeoutMs = 300'000;
// Concurrent connections of one bridge; each holds two threads.
constexpr int bridgeMaxConnections = 256;
// How often the accept loop looks at the stop flag.
constexpr int bridgeAcceptWakeMs = 250;

struct BridgeLimits {   // tests shrink them
    int headTimeoutMs = bridgeHeadTimeoutMs;
    int handshakeTimeoutMs = bridgeHandshakeTimeoutMs;
    int idleTimeoutMs = bridgeIdleTimeoutMs;
    int maxConnections = bridgeMaxConnections;
};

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
    bool ok = false;     // false: not a CONNECT, or no port in 1..65535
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
// at the first tunnelled byte (the bound address has been read). A port
// outside 1..65535 is refused before any byte is sent.
SocksResult socks5Handshake(ByteStream& s, std::string_view user, std::string_view password,
                            std::string_view host, int port);

// ---- bridges ---------------------------------------------------------------

// Both directions of one tunnel: it is idle only while neither moves a byte,
// so a stream that only receives is not cut.
struct TunnelActivity {
    int idleTimeoutMs = bridgeIdleTimeoutMs;
    std::atomic<std::int64_t> lastMs{0};   // bridge clock
};

class SocksBridge : public std::enable_shared_from_this<SocksBridge> {
public:
    std::string upstreamHost;   // UTF-8
    std::string user;           // UTF-8; empty = no login at the upstream proxy
    std::string password;       // UTF-8
    int upstreamPort = 0;
    int localPort = 0;
    std::unique_ptr<TcpListener> listener;   // null while there is none; the accept thread's once started
    std::atomic<bool> stop{false};           // set by halt()
    // The login a client must present, unless it is this process itself
    // (WinHTTP under Wine never answers a proxy's 407 on CONNECT).
    std::string clientUser;
    std::string clientPassword;

    BridgeLimits limits;
    // Connections being served: counted up by the accept thread, down by
    // the client threads.
    std::atomic<int> connections{0};
    std::atomic<bool> capLogged{false};   // the cap is logged once per bridge

    // How the tunnel reaches the upstream proxy; dialTcp unless a test swaps it.
    std::function<std::unique_ptr<ByteStream>(const std::string& host, int port)> dial;

    // Opens the listener and starts the accept thread, which holds the bridge
    // until halt(). False when the listener cannot open or the bridge is not
    // owned by a shared_ptr.
    bool start();
    // Ends the accept loop (the port closes within bridgeAcceptWakeMs) and
    // shuts down the streams of the open tunnels. Blocks on nothing.
    void halt();
    void serve(std::unique_ptr<ByteStream> client);
    std::unique_ptr<ByteStream> socks5Connect(const std::string& host, int port, std::string* why = nullptr);
    // Without activity the direction waits for its stream as long as it takes.
    static void relay(ByteStream& from, ByteStream& to, TunnelActivity* activity = nullptr);
    static std::unique_ptr<ByteStream> dialTcp(const std::string& host, int port);  // platform file

private:
    void acceptLoop();
    void track(const std::shared_ptr<ByteStream>& s);

    std::mutex liveMu_;
    std::vector<std::weak_ptr<ByteStream>> live_;   // streams of open tunnels, for halt()
};

// Body of a client thread: serve() with every exception caught, then the
// connection leaves the bridge's count.
void runBridgeClient(std::shared_ptr<SocksBridge> b, std::unique_ptr<ByteStream> client) noexcept;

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

// The registry's key of a bridge: host + ":" + port + "|" + user + "|" + password.
std::wstring bridgeKey(const std::wstring& host, int port, const std::wstring& user,
                       const std::wstring& password);
// Halts and forgets every bridge whose key is not in keysInUse: an edited
// proxy row would otherwise leave its old bridge listening with the old login.
void stopUnusedBridges(const std::set<std::wstring>& keysInUse);
// The keys of the SOCKS5 rows of a proxy list (rows with socks5, host, port,
// user and password).
template <class Rows>
std::set<std::wstring> bridgeKeysOf(const Rows& rows) {
    std::set<std::wstring> keys;
    for (const auto& r : rows)
        if (r.socks5) keys.insert(bridgeKey(r.host, r.port, r.user, r.password));
    return keys;
}
// Listeners of bridges open in this process (for tests and diagnostics).
int bridgeListenersOpen();

// True when a tunnel to this target host (as it stood in the CONNECT request)
// failed less than ms milliseconds ago.
bool bridgeFailedWithin(const std::string& host, std::int64_t ms);
void bridgeNoteFailure(const std::string& host);

// Replaceable by start-up (daily log) and by tests; empty = no log.
extern std::function<void(const std::string&)> bridgeLogHook;
// Millisecond tick of the failure map; tests replace it.
extern std::function<std::int64_t()> bridgeClock;
