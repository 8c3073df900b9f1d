/*
 * Checks the bridge from the inside out: first parsing of the CONNECT head and the login header,
 * then the SOCKS5 handshake byte by byte, then whole served clients, the two-way relay, and
 * finally real loopback sockets with the registry of bridges. Scripted streams stand in for peers
 * where one thread is enough, and pairs of blocking pipes where two relay threads must meet. The
 * log hook, the clock and the registry are shared by the whole process, so a test that installs a
 * hook clears it before its captured locals go, and a test that counts listeners first stops those
 * left over.
 */
#include "net/socks_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// A stream that answers from a script and records what was sent. A read
// past the script is the end of the stream.
class ScriptStream : public ByteStream {
public:
    // The script is fixed at construction, so the peer's answers never depend on what was sent;
    // tests compare `out` afterwards.
    explicit ScriptStream(std::string in) : in_(std::move(in)) {}
    long sendSome(const char* p, std::size_t n) override {
        out.append(p, n);
        return static_cast<long>(n);
    }
    long recvSome(char* p, std::size_t n) override {
        if (pos_ >= in_.size()) return 0;
        // Hands out at most what is left, so a large buffer gets a short read rather than bytes
        // past the script.
        std::size_t k = std::min(n, in_.size() - pos_);
        std::copy(in_.data() + pos_, in_.data() + pos_ + k, p);
        pos_ += k;
        return static_cast<long>(k);
    }
    // Shows how far the reader went. Comparing it with the length of a head or reply proves that
    // no byte meant for the tunnel was taken.
    std::size_t consumed() const { return pos_; }
    std::string out;

private:
    std::string in_;
    std::size_t pos_ = 0;
};

// One direction of an in-memory connection; both ends may block.
struct Pipe {
    // Guards both `bytes` and `closed`; the condition variable is signalled whenever either
    // changes.
    std::mutex mu;
    std::condition_variable cv;
    std::deque<char> bytes;
    bool closed = false;
    void write(const char* p, std::size_t n) {
        std::lock_guard<std::mutex> l(mu);
        bytes.insert(bytes.end(), p, p + n);
        cv.notify_all();
    }
    // Blocks until there is data or the pipe is closed. Data buffered before the close is
    // delivered first: after "request" and a close, a reader gets the 7 bytes and only then 0.
    long read(char* p, std::size_t n) {
        std::unique_lock<std::mutex> l(mu);
        cv.wait(l, [&] { return !bytes.empty() || closed; });
        if (bytes.empty()) return 0;
        std::size_t k = std::min(n, bytes.size());
        for (std::size_t i = 0; i < k; ++i) {
            p[i] = bytes.front();
            bytes.pop_front();
        }
        return static_cast<long>(k);
    }
    StreamWait waitFor(int ms) {
        std::unique_lock<std::mutex> l(mu);
        // A closed pipe counts as Ready too, so that the caller goes on to read and sees the end
        // instead of waiting out its deadline.
        return cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return !bytes.empty() || closed; })
                   ? StreamWait::Ready
                   : StreamWait::TimedOut;
    }
    void close() {
        std::lock_guard<std::mutex> l(mu);
        closed = true;
        cv.notify_all();
    }
    std::string all() {
        std::lock_guard<std::mutex> l(mu);
        return std::string(bytes.begin(), bytes.end());
    }
};

// An end of a connection made of two pipes.
class PipeEnd : public ByteStream {
public:
    PipeEnd(std::shared_ptr<Pipe> in, std::shared_ptr<Pipe> out) : in_(std::move(in)), out_(std::move(out)) {}
    // Closes both directions, so a peer blocked in a read wakes up with the end of the stream and
    // its later sends return -1. The pipes are shared, so buffered bytes stay readable at the
    // other end.
    ~PipeEnd() override {
        out_->close();
        in_->close();
    }
    long sendSome(const char* p, std::size_t n) override {
        if (out_->closed) return -1;
        out_->write(p, n);
        return static_cast<long>(n);
    }
    long recvSome(char* p, std::size_t n) override { return in_->read(p, n); }
    // Ends only the outgoing pipe; the incoming one still delivers, which is what the half-close
    // test depends on.
    void shutdownSend() override { out_->close(); }
    // Waits a moment of real time whatever is asked: the tests' clock says
    // how long a wait took.
    StreamWait waitReadable(int) override { return in_->waitFor(1); }

private:
    std::shared_ptr<Pipe> in_, out_;
};

std::pair<std::unique_ptr<PipeEnd>, std::unique_ptr<PipeEnd>> pipePair() {
    auto a = std::make_shared<Pipe>(), b = std::make_shared<Pipe>();
    // The pipes are crossed: what the first end writes to b the second reads from b, and the other
    // way round with a.
    return {std::make_unique<PipeEnd>(a, b), std::make_unique<PipeEnd>(b, a)};
}

// Builds the string byte by byte, so zeros inside are kept; a plain string literal passed as a C
// string would stop at the first one.
std::string bytes(std::initializer_list<int> v) {
    std::string s;
    for (int c : v) s += static_cast<char>(c);
    return s;
}

// SOCKS5 server answers: method, optional auth result, CONNECT reply with an
// IPv4 bound address.
const std::string noAuthOk = bytes({5, 0}) + bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x1F, 0x90});

std::string basic(const std::string& userColonPass);

}  // namespace

TEST(ConnectHead, TargetCases) {
    struct Case {
        const char* name;
        // A C string, so the "garbage" row reaches the parser as the two bytes 05 01 and ends at
        // its zero.
        const char* head;
        bool ok;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"plain", "CONNECT api.example.com:443 HTTP/1.1\r\nHost: x\r\n\r\n", true, "api.example.com", 443},
        {"ipv6 brackets", "CONNECT [::1]:443 HTTP/1.1\r\n\r\n", true, "::1", 443},
        {"last colon splits", "CONNECT [fe80::1]:8443 HTTP/1.1\r\n\r\n", true, "fe80::1", 8443},
        {"no blank after target", "CONNECT h:9", true, "h", 9},
        {"get", "GET http://h:80/ HTTP/1.1\r\n\r\n", false, "", 0},
        {"no port", "CONNECT host HTTP/1.1\r\n\r\n", false, "", 0},
        {"empty target", "CONNECT  HTTP/1.1\r\n\r\n", false, "", 0},
        {"lower-case method", "connect h:443 HTTP/1.1\r\n\r\n", false, "", 0},
        {"garbage", "\x05\x01\x00", false, "", 0},
        {"highest port", "CONNECT h:65535 HTTP/1.1\r\n\r\n", true, "h", 65535},
        {"port 0", "CONNECT h:0 HTTP/1.1\r\n\r\n", false, "", 0},
        {"port 65536", "CONNECT h:65536 HTTP/1.1\r\n\r\n", false, "", 0},
        {"443 + 65536 would wrap to 443", "CONNECT h:65979 HTTP/1.1\r\n\r\n", false, "", 0},
        {"beyond int", "CONNECT h:99999999999999999999 HTTP/1.1\r\n\r\n", false, "", 0},
        {"negative", "CONNECT h:-443 HTTP/1.1\r\n\r\n", false, "", 0},
        {"plus sign", "CONNECT h:+443 HTTP/1.1\r\n\r\n", false, "", 0},
        {"trailing letters", "CONNECT h:443abc HTTP/1.1\r\n\r\n", false, "", 0},
        {"empty port", "CONNECT h: HTTP/1.1\r\n\r\n", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectTarget t = parseConnectTarget(c.head);
        EXPECT_EQ(t.ok, c.ok);
        // Rejected rows carry an empty host and port 0 only as fillers; nothing is promised about
        // those fields when ok is false.
        if (c.ok) {
            EXPECT_EQ(t.host, c.host);
            EXPECT_EQ(t.port, c.port);
        }
    }
}

TEST(ConnectHead, ReadStopsAtBlankLineWithoutTakingTunnelBytes) {
    // The head is 24 bytes and 3 more follow it. A reader that fetched in larger blocks would
    // swallow those 3, and the tunnel would start with a hole.
    ScriptStream s("CONNECT h:1 HTTP/1.1\r\n\r\n\x16\x03\x01");
    std::string head;
    ASSERT_TRUE(readBridgeHead(s, head));
    EXPECT_EQ(head, "CONNECT h:1 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(s.consumed(), head.size());   // the TLS hello stays for the tunnel
}

TEST(ConnectHead, OverlongHeadIsParsedAsFarAsRead) {
    // 10,037 bytes without a blank line, so reading can end only at the size limit.
    std::string big = "CONNECT far.example:443 HTTP/1.1\r\nX: " + std::string(10000, 'a');
    ScriptStream s(big);
    std::string head;
    ASSERT_TRUE(readBridgeHead(s, head));
    // The head comes back one byte over the limit and the read still counts as a success. The
    // request line lies at the very start, so the target can be parsed from the cut head.
    EXPECT_EQ(head.size(), bridgeHeadMaxBytes + 1);
    ConnectTarget t = parseConnectTarget(head);
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.host, "far.example");
}

TEST(ConnectHead, EndOfStreamBeforeBlankLineIsNoHead) {
    // One line end is not the blank line that closes a head, so the stream ending here must be
    // reported as a failure, not as a short head.
    ScriptStream s("CONNECT h:1 HTTP/1.1\r\n");
    std::string head;
    EXPECT_FALSE(readBridgeHead(s, head));
}

TEST(BridgeReplies, ByteCounts) {
    // The exact sizes pin the text on the wire: a lost line end or a changed phrase shows up here,
    // before a client waits for a blank line that does not come.
    EXPECT_EQ(bridgeReply405.size(), 35u);
    EXPECT_EQ(bridgeReply502.size(), 28u);
    EXPECT_EQ(bridgeReply200.size(), 39u);
    EXPECT_EQ(bridgeReply407.substr(0, 13), "HTTP/1.1 407 ");
    // A client learns from this header which scheme to use when it repeats the request with a
    // login.
    EXPECT_NE(bridgeReply407.find("Proxy-Authenticate: Basic"), std::string_view::npos);
}

TEST(BridgeLogin, HeaderCases) {
    // "u1:p@ss" in Base64
    const std::string good = "dTE6cEBzcw==";
    struct Case {
        const char* name;
        std::string head;
        bool ok;
    };
    // Header name and scheme match in either case and extra blanks are skipped, but the name must
    // match whole, or the X- row would pass. The last row holds the first 8 of the 12 good
    // characters, so a comparison that stops at the shorter length would accept it.
    const Case cases[] = {
        {"exact", "CONNECT h:1 HTTP/1.1\r\nProxy-Authorization: Basic " + good + "\r\n\r\n", true},
        {"header case and blanks", "CONNECT h:1 HTTP/1.1\r\nproxy-authorization:   basic  " + good + " \r\n\r\n", true},
        {"no header", "CONNECT h:1 HTTP/1.1\r\nHost: h:1\r\n\r\n", false},
        {"wrong password", "CONNECT h:1 HTTP/1.1\r\nProxy-Authorization: Basic dTE6cA==\r\n\r\n", false},
        {"other scheme", "CONNECT h:1 HTTP/1.1\r\nProxy-Authorization: Digest " + good + "\r\n\r\n", false},
        {"only in another header", "CONNECT h:1 HTTP/1.1\r\nX-Proxy-Authorization: Basic " + good + "\r\n\r\n", false},
        {"prefix of the secret", "CONNECT h:1 HTTP/1.1\r\nProxy-Authorization: Basic dTE6cEBz\r\n\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bridgeLoginMatches(c.head, "u1", "p@ss"), c.ok);
    }
}

TEST(Socks5, ConnectByDomainNameWithoutLogin) {
    ScriptStream s(noAuthOk + "tunnel");
    SocksResult r = socks5Handshake(s, "", "", "127.0.0.1", 443);
    ASSERT_TRUE(r.ok);
    // greeting 05 01 00, then CONNECT with address type 03 even for an address
    EXPECT_EQ(s.out, bytes({5, 1, 0}) + bytes({5, 1, 0, 3, 9}) + "127.0.0.1" + bytes({0x01, 0xBB}));
    // Just the 12 bytes of the two answers are read; "tunnel" is still waiting in the stream.
    EXPECT_EQ(s.consumed(), noAuthOk.size());
}

TEST(Socks5, LoginIsSentAsUtf8) {
    const std::string user = "пользователь";   // 24 bytes in UTF-8
    const std::string pass = "密码";
    // The script picks method 2, accepts the login with status 0, then grants the CONNECT.
    ScriptStream s(bytes({5, 2}) + bytes({1, 0}) + bytes({5, 0, 0, 1, 1, 2, 3, 4, 0, 80}));
    ASSERT_TRUE(socks5Handshake(s, user, pass, "h", 80).ok);
    // Both length bytes count UTF-8 bytes, not characters: 12 Cyrillic letters make 24, and 2
    // Chinese characters of 3 bytes each make 6.
    const std::string auth = bytes({1, 24}) + user + bytes({6}) + pass;
    // With a login given, the greeting offers method 2 alone, so the server cannot choose to go
    // without one.
    EXPECT_EQ(s.out.substr(0, 3), bytes({5, 1, 2}));
    EXPECT_EQ(s.out.substr(3, auth.size()), auth);
}

TEST(Socks5, OverlongFieldsAreRefusedBeforeAnyByteIsSent) {
    // Each field goes out behind a one-byte length. 256 would wrap to 0 there, and the server
    // would read the field's own text as the next part of the message.
    const std::string longText(256, 'x');
    struct Case {
        const char* name;
        std::string user, pass, host;
    };
    const Case cases[] = {
        {"user", longText, "p", "h"},
        {"password", "u", longText, "h"},
        {"host", "", "", longText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This server would accept everything, so a failure can come only from the length check.
        ScriptStream s(noAuthOk);
        SocksResult r = socks5Handshake(s, c.user, c.pass, c.host, 1);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.why.find("длиннее 255 байт"), std::string::npos);
        EXPECT_TRUE(s.out.empty());
    }
    // 255 is the largest length that fits in one byte and must still pass, for the user and the
    // password at once.
    ScriptStream s(bytes({5, 2, 1, 0}) + bytes({5, 0, 0, 1, 1, 2, 3, 4, 0, 80}));
    EXPECT_TRUE(socks5Handshake(s, std::string(255, 'u'), std::string(255, 'p'), "h", 80).ok);
}

TEST(Socks5, PortOutsideTwoBytesIsRefusedBeforeAnyByteIsSent) {
    // 65979 is 65536 + 443: cut down to two bytes it would silently become port 443.
    for (int port : {0, -1, 65536, 65979}) {
        SCOPED_TRACE(port);
        ScriptStream s(noAuthOk);
        SocksResult r = socks5Handshake(s, "", "", "h", port);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.why.empty());
        EXPECT_TRUE(s.out.empty());
    }
    ScriptStream s(noAuthOk);
    ASSERT_TRUE(socks5Handshake(s, "", "", "h", 65535).ok);
    // The port is the last thing in the CONNECT request, so the final two bytes show the highest
    // port going out whole.
    EXPECT_EQ(s.out.substr(s.out.size() - 2), bytes({0xFF, 0xFF}));
}

TEST(Socks5, BoundAddressIsConsumedExactly) {
    struct Case {
        const char* name;
        std::string reply;
    };
    // After the 4 fixed bytes, type 1 is followed by 4 address bytes and a 2-byte port, and type 4
    // by 16 and 2. Type 3 has a length byte first: 10 gives 1 + 10 + 2 = 13. An unknown type has
    // no known length, so nothing more is read and the handshake still succeeds.
    const Case cases[] = {
        {"ipv4", bytes({5, 0, 0, 1}) + std::string(6, 'a')},
        {"ipv6", bytes({5, 0, 0, 4}) + std::string(18, 'a')},
        {"name of 10 bytes: 13 more", bytes({5, 0, 0, 3, 10}) + std::string(12, 'a')},
        {"unknown type: nothing more", bytes({5, 0, 0, 9})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string head = bytes({5, 0}) + c.reply;
        // "DATA" stands for the first tunnel bytes: reading too much eats into it, reading too
        // little leaves part of the address in front of it.
        ScriptStream s(head + "DATA");
        ASSERT_TRUE(socks5Handshake(s, "", "", "h", 1).ok);
        EXPECT_EQ(s.consumed(), head.size());
    }
}

TEST(Socks5, RefusalsFail) {
    struct Case {
        const char* name;
        std::string script;
        bool login;
    };
    // Each script breaks off or refuses at a different step: the method choice, the login status,
    // the CONNECT reply, or the bound address, where a name of 10 bytes is announced and only one
    // arrives. Method 1 is an error because the client never offered it.
    const Case cases[] = {
        {"no acceptable method", bytes({5, 0xFF}), false},
        {"gssapi offered back", bytes({5, 1}), false},
        {"not socks5", bytes({4, 0}), false},
        {"login refused", bytes({5, 2, 1, 1}), true},
        {"connect refused", bytes({5, 0, 5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), false},
        {"end after greeting", bytes({5}), false},
        {"end in bound address", bytes({5, 0, 5, 0, 0, 3, 10, 'a'}), false},
        {"silent", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptStream s(c.script);
        // Only the "login refused" row passes a login; without one, method 2 would already be
        // refused and the status byte never reached.
        EXPECT_FALSE(socks5Handshake(s, c.login ? "u" : "", c.login ? "p" : "", "h", 1).ok);
    }
}

namespace {

// Base64 encoder: 3 bytes become 4 characters of 6 bits each. For "u:p" the bytes 75 3A 70 split
// into 29, 19, 41, 48, which gives "dTpw", the value the socket tests send.
std::string basic(const std::string& userColonPass) {
    static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    const std::string& in = userColonPass;
    // Written as i + 2 < size, since size - 2 is unsigned and would wrap to a huge number for
    // inputs shorter than 2.
    for (; i + 2 < in.size(); i += 3) {
        // The casts to an unsigned byte matter: a char above 127 may be negative, and its sign
        // bits would spill over the other two bytes.
        unsigned v = (std::uint8_t(in[i]) << 16) | (std::uint8_t(in[i + 1]) << 8) | std::uint8_t(in[i + 2]);
        out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], abc[v & 63]};
    }
    // One byte left over: its 8 bits fill two characters and "==" completes the group.
    // "vdtest:secret" has 13 bytes, so it takes this branch after four full groups and comes to 20
    // characters.
    if (in.size() - i == 1) {
        unsigned v = std::uint8_t(in[i]) << 16;
        out += {abc[v >> 18], abc[(v >> 12) & 63], '=', '='};
    } else if (in.size() - i == 2) {
        // Two bytes left over: 16 bits need three characters, and one "=" completes the group.
        unsigned v = (std::uint8_t(in[i]) << 16) | (std::uint8_t(in[i + 1]) << 8);
        out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], '='};
    }
    return out;
}

struct BridgeFixture : ::testing::Test {
    SocksBridge bridge;
    std::vector<std::string> logs;
    // Milliseconds, moved only by the tests. Between changes time stands still, so durations and
    // ages come out exact.
    std::int64_t now = 1'000'000;
    // Copied into a new stream at each dial, so it must be set before the client is served.
    std::string upstreamScript;
    ScriptStream* upstream = nullptr;   // the last dialled upstream, kept by the test
    // Shared ownership keeps each upstream alive after the bridge has destroyed its own stream
    // object, so `upstream` can still be inspected.
    std::vector<std::shared_ptr<ScriptStream>> dialled;

    void SetUp() override {
        bridge.upstreamHost = "socks.example";
        bridge.upstreamPort = 1080;
        bridge.clientUser = "vdtest";
        bridge.clientPassword = "secret";
        // Replaces the real dialer: no connection is made, and host and port are ignored. A
        // non-null `upstream` afterwards is the proof that the bridge dialled.
        bridge.dial = [this](const std::string&, int) -> std::unique_ptr<ByteStream> {
            // The bridge gets sole ownership of this thin wrapper, while the script behind it is
            // shared with the fixture.
            struct Fwd : ByteStream {
                std::shared_ptr<ScriptStream> s;
                long sendSome(const char* p, std::size_t n) override { return s->sendSome(p, n); }
                long recvSome(char* p, std::size_t n) override { return s->recvSome(p, n); }
            };
            auto f = std::make_unique<Fwd>();
            f->s = std::make_shared<ScriptStream>(upstreamScript);
            dialled.push_back(f->s);
            upstream = f->s.get();
            return f;
        };
        bridgeLogHook = [this](const std::string& t) { logs.push_back(t); };
        bridgeClock = [this] { return now; };
    }
    // Both hooks hold a pointer to this fixture, which is destroyed after each test, so they must
    // be cleared here.
    void TearDown() override {
        bridgeLogHook = nullptr;
        bridgeClock = nullptr;
    }
    // Ends with its own line end but not with the blank line, so it fits between other header
    // lines and the caller closes the head.
    std::string loginHeader() const { return "Proxy-Authorization: Basic " + basic("vdtest:secret") + "\r\n"; }
    // Serves one client that sends `in`; returns what the bridge answered.
    std::string serveOnce(const std::string& in) {
        auto client = std::make_unique<ScriptStream>(in);
        ScriptStream* c = client.get();
        std::string out;
        struct Keep : ByteStream {   // lets the test read the answer after serve()
            ScriptStream* s;
            std::string* out;
            long sendSome(const char* p, std::size_t n) override {
                out->append(p, n);
                return static_cast<long>(n);
            }
            long recvSome(char* p, std::size_t n) override { return s->recvSome(p, n); }
        };
        auto k = std::make_unique<Keep>();
        k->s = c;
        k->out = &out;
        // The bridge takes the stream and destroys it, but the script and `out` behind it are
        // locals here. This works only because serve() returns once it has finished with the
        // stream.
        bridge.serve(std::move(k));
        return out;
    }
};

}  // namespace

TEST_F(BridgeFixture, ClientWithoutTheBridgeLoginGets407AndNoTunnel) {
    // Runs once with no login header and once with a wrong password; both must look the same to
    // the client.
    for (const std::string& login : {std::string(), std::string("Proxy-Authorization: Basic ") + basic("vdtest:wrong") + "\r\n"}) {
        // Cleared in each round, so that a dial in an earlier one cannot hide or fake the result
        // of this one.
        upstream = nullptr;
        EXPECT_EQ(serveOnce("CONNECT target.example:443 HTTP/1.1\r\n" + login + "\r\n"), bridgeReply407);
        EXPECT_EQ(upstream, nullptr);   // the user's proxy was never dialled
    }
    EXPECT_TRUE(logs.empty());
}

TEST_F(BridgeFixture, GetOrPortOutOfRangeIsRefusedWith405) {
    for (const char* line : {"GET http://target.example/ HTTP/1.1\r\n", "CONNECT target.example:65979 HTTP/1.1\r\n",
                             "CONNECT target.example:0 HTTP/1.1\r\n"}) {
        SCOPED_TRACE(line);
        upstream = nullptr;
        // The login is valid here, so the 405 is about the request itself and not about who sent
        // it.
        EXPECT_EQ(serveOnce(line + loginHeader() + "\r\n"), bridgeReply405);
        EXPECT_EQ(upstream, nullptr);
    }
}

// A client that sends one byte per wait while the clock moves on.
TEST_F(BridgeFixture, HeadTrickledPastItsDeadlineIsDropped) {
    struct Trickle : ByteStream {
        ScriptStream s;
        // Points at the fixture's `now`, the same value the bridge's clock returns, so waiting on
        // this stream is what makes time pass.
        std::int64_t* clock;
        std::string* out;
        Trickle(std::string in, std::int64_t* c, std::string* o) : s(std::move(in)), clock(c), out(o) {}
        long sendSome(const char* p, std::size_t n) override {
            out->append(p, n);
            return static_cast<long>(n);
        }
        long recvSome(char* p, std::size_t n) override { return s.recvSome(p, n); }
        StreamWait waitReadable(int) override {
            *clock += 100;
            return StreamWait::Ready;
        }
    };
    const std::string head = "CONNECT target.example:443 HTTP/1.1\r\n" + loginHeader();
    // The good head is 86 bytes plus the closing 2, so at 100 ms each it takes 8,800 ms, and that
    // must be within the limit for the first row to mean anything. The padded one has 197 bytes
    // and needs 19,700 ms.
    ASSERT_LT((head.size() + 2) * 100, std::size_t(bridgeHeadTimeoutMs));
    struct Case {
        const char* name;
        std::string in;
        bool answered;
    };
    const Case cases[] = {
        {"whole head in time", head + "\r\n", true},
        {"padded past the deadline", head + "X-Pad: " + std::string(100, 'a') + "\r\n\r\n", false},
    };
    // An upstream that refuses at once: a head that arrives in time ends in a short 502, with no
    // tunnel to run.
    upstreamScript = bytes({5, 0xFF});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        upstream = nullptr;
        std::string out;
        bridge.serve(std::make_unique<Trickle>(c.in, &now, &out));
        // A late client gets no reply at all, only the end of the connection, and no upstream is
        // dialled for it.
        EXPECT_EQ(out, c.answered ? bridgeReply502 : "");
        EXPECT_EQ(upstream != nullptr, c.answered);
    }
}

TEST_F(BridgeFixture, StalledUpstreamHandshakeEndsIn502) {
    bridge.dial = [](const std::string&, int) -> std::unique_ptr<ByteStream> {
        struct Stalled : ByteStream {
            long sendSome(const char*, std::size_t n) override { return static_cast<long>(n); }
            long recvSome(char*, std::size_t) override { return -1; }   // a real one would block here
            // Sending works but no answer ever becomes readable. The fixture's clock does not move
            // either, so it is the TimedOut result that has to end the handshake.
            StreamWait waitReadable(int) override { return StreamWait::TimedOut; }
        };
        return std::make_unique<Stalled>();
    };
    EXPECT_EQ(serveOnce("CONNECT stall.example:443 HTTP/1.1\r\n" + loginHeader() + "\r\n"), bridgeReply502);
    ASSERT_EQ(logs.size(), 1u);
    // The reason after the refusal sets a timeout apart from the bare refusal logged in the next
    // test.
    EXPECT_EQ(logs[0], "SOCKS5 socks.example:1080 → stall.example:443 — отказ: прокси не ответил вовремя");
    // The clock has not moved since the failure, so its age is 0 and even a window of 1 ms
    // contains it.
    EXPECT_TRUE(bridgeFailedWithin("stall.example", 1));
}

TEST_F(BridgeFixture, RefusedMethodAnswers502AndMarksTheTarget) {
    upstreamScript = bytes({5, 0xFF});
    EXPECT_EQ(serveOnce("CONNECT refused.example:443 HTTP/1.1\r\n" + loginHeader() + "\r\n"), bridgeReply502);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0], "SOCKS5 socks.example:1080 → refused.example:443 — отказ");
    // The window is open at its far end: at an age of 29,999 ms the failure still counts within
    // 30,000, and one millisecond later it does not.
    now += 29'999;
    EXPECT_TRUE(bridgeFailedWithin("refused.example", 30000));
    EXPECT_FALSE(bridgeFailedWithin("other.example", 30000));
    now += 1;
    EXPECT_FALSE(bridgeFailedWithin("refused.example", 30000));
}

TEST_F(BridgeFixture, OverlongUpstreamLoginIsLoggedAsTheReason) {
    bridge.user = std::string(300, 'u');
    bridge.password = "p";
    // The upstream is willing, so the 502 is caused by the 300-byte user name alone.
    upstreamScript = noAuthOk;
    EXPECT_EQ(serveOnce("CONNECT long.example:443 HTTP/1.1\r\n" + loginHeader() + "\r\n"), bridgeReply502);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0], "SOCKS5 socks.example:1080 → long.example:443 — отказ: логин или пароль прокси длиннее 255 байт");
    // The upstream was dialled, or this pointer would be null, but the length check stopped the
    // handshake before its first byte.
    EXPECT_TRUE(upstream->out.empty());
}

TEST_F(BridgeFixture, TunnelRelaysBothWaysAfter200) {
    upstreamScript = noAuthOk + "server-bytes";
    // "client-bytes" follows the head directly, as from a client that does not wait for the 200;
    // it must reach the upstream after the handshake and not be lost with the head.
    const std::string out = serveOnce("CONNECT [::1]:8443 HTTP/1.1\r\n" + loginHeader() + "\r\nclient-bytes");
    EXPECT_EQ(out, std::string(bridgeReply200) + "server-bytes");
    ASSERT_NE(upstream, nullptr);
    // The brackets are gone: the name is the 3 bytes "::1", and 0x20 0xFB is 8443. Nothing stands
    // between the CONNECT request and the client's bytes.
    EXPECT_EQ(upstream->out, bytes({5, 1, 0}) + bytes({5, 1, 0, 3, 3}) + "::1" + bytes({0x20, 0xFB}) + "client-bytes");
    ASSERT_EQ(logs.size(), 1u);
    // 0 ms because the test's clock stands still during the connection.
    EXPECT_EQ(logs[0], "SOCKS5 socks.example:1080 → ::1:8443 — соединено за 0 мс");
}

TEST_F(BridgeFixture, GarbageFromAPeerNeverCrashes) {
    const std::string cases[] = {
        std::string("\x00\xff\r\n\r\n", 6),
        "CONNECT :\r\n\r\n",
        "CONNECT [:99999999999999999999\r\n\r\n",
        "CONNECT []:1 HTTP/1.1\r\n\r\n",
        std::string(20000, '\n'),
        "",
    };
    for (const std::string& in : cases) {
        std::string withLogin = in;
        std::size_t eol = withLogin.find("\r\n");
        // Inserted after the first line, so the same garbage is also tried past the login check.
        // Inputs without a line end stay as they are.
        if (eol != std::string::npos) withLogin.insert(eol + 2, loginHeader());
        // Should a line still parse as a target, the upstream refuses at once and the round ends.
        upstreamScript = bytes({5, 0xFF});
        serveOnce(in);
        serveOnce(withLogin);
    }
    // Coming back from every call is the whole result; the replies are not compared.
    SUCCEED();
}

TEST(Relay, HalfCloseLetsTheOtherDirectionFinish) {
    auto [clientNear, clientFar] = pipePair();
    auto [upNear, upFar] = pipePair();
    // Plain pointers for the threads, because before C++20 a lambda cannot capture a structured
    // binding. The owners must outlive both joins.
    ByteStream* cn = clientNear.get();
    ByteStream* un = upNear.get();
    // Each relay call copies one direction and blocks until that direction ends, so a tunnel takes
    // two threads.
    std::thread back([&] { SocksBridge::relay(*un, *cn); });
    std::thread fwd([&] { SocksBridge::relay(*cn, *un); });
    ASSERT_TRUE(sendAll(*clientFar, "request"));
    clientFar->shutdownSend();   // the client is done sending
    char buf[7];
    ASSERT_TRUE(recvExact(*upFar, buf, 7));
    EXPECT_EQ(std::string(buf, 7), "request");
    char eof;
    // The 0 shows that the relay passed on the client's end of sending instead of only stopping
    // its own loop.
    EXPECT_EQ(upFar->recvSome(&eof, 1), 0);   // the end reached the server
    ASSERT_TRUE(sendAll(*upFar, "late answer"));   // the other way still carries data
    upFar->shutdownSend();
    char ans[11];
    ASSERT_TRUE(recvExact(*clientFar, ans, 11));
    EXPECT_EQ(std::string(ans, 11), "late answer");
    fwd.join();
    back.join();
}

namespace {

struct FakeClock {
    // Atomic, since the relay threads read it while the test moves it on.
    std::atomic<std::int64_t> now{0};
    FakeClock() {
        bridgeClock = [this] { return now.load(); };
    }
    // The hook captured `this`, so it has to go before the object does; the threads that use the
    // clock must be joined by then.
    ~FakeClock() { bridgeClock = nullptr; }
};

}  // namespace

TEST(Relay, IdleTunnelEnds) {
    FakeClock clock;
    auto [clientNear, clientFar] = pipePair();
    auto [upNear, upFar] = pipePair();
    // One record for both directions: bytes moving either way keep the whole tunnel alive.
    TunnelActivity activity;
    activity.idleTimeoutMs = 1000;
    ByteStream* cn = clientNear.get();
    ByteStream* un = upNear.get();
    std::thread back([&] { SocksBridge::relay(*un, *cn, &activity); });
    std::thread fwd([&] { SocksBridge::relay(*cn, *un, &activity); });
    // Only the server talks: the silent direction is not idle while the
    // tunnel as a whole carries bytes.
    for (int i = 0; i < 5; ++i) {
        // Five steps of 600 ms make 3,000 in all, three times the idle limit, yet no single gap
        // reaches 1,000.
        clock.now += 600;
        ASSERT_TRUE(sendAll(*upFar, "x"));
        char c;
        // Waits until the byte has crossed before the clock moves again; otherwise two steps could
        // add up to 1,200 ms of silence.
        ASSERT_TRUE(recvExact(*clientFar, &c, 1));
    }
    // The client's direction has been silent for 3,000 ms and must still be open.
    ASSERT_TRUE(sendAll(*clientFar, "y"));
    char c;
    ASSERT_TRUE(recvExact(*upFar, &c, 1));
    EXPECT_EQ(c, 'y');
    clock.now += 1000;   // now nothing moved for an idle period
    fwd.join();
    back.join();
    // Both outer ends see an orderly end, so an idle tunnel is closed towards the client and the
    // server alike.
    EXPECT_EQ(clientFar->recvSome(&c, 1), 0);
    EXPECT_EQ(upFar->recvSome(&c, 1), 0);
}

namespace {

std::shared_ptr<SocksBridge> loopbackBridge() {
    auto b = std::make_shared<SocksBridge>();
    b->clientUser = "u";
    b->clientPassword = "p";
    b->upstreamHost = "x";
    b->upstreamPort = 1;
    // Each dial gets a fresh script that grants the CONNECT, sends "pong" and ends. The upstream
    // name "x" is therefore never looked up.
    b->dial = [](const std::string&, int) -> std::unique_ptr<ByteStream> {
        return std::make_unique<ScriptStream>(noAuthOk + "pong");
    };
    return b;
}

// Needs a started bridge, as the port is chosen when listening begins.
std::unique_ptr<ByteStream> dialBridge(const SocksBridge& b) {
    std::unique_ptr<ByteStream> c = SocksBridge::dialTcp("127.0.0.1", b.localPort);
    if (c) c->setRecvTimeoutMs(10000);   // a hung bridge fails the test instead of hanging it
    return c;
}

// True when the bridge hangs up on the stream without a byte of reply.
bool hungUp(ByteStream& c) {
    char x;
    // Only 0, an orderly end, counts. A receive timeout gives -1 and a reply byte gives 1, so both
    // fail the test.
    return c.recvSome(&x, 1) == 0;
}

// The login "u:p" of loopbackBridge.
const std::string loopbackConnect = "CONNECT t.example:443 HTTP/1.1\r\nProxy-Authorization: Basic dTpw\r\n\r\n";

}  // namespace

TEST(BridgeSockets, SilentClientIsDropped) {
    auto b = loopbackBridge();
    // Limits are set before start(), so that the first connection already falls under them.
    b->limits.headTimeoutMs = 50;
    ASSERT_TRUE(b->start());
    std::unique_ptr<ByteStream> c = dialBridge(*b);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(hungUp(*c));
    b->halt();
}

TEST(BridgeSockets, ConnectionCapRefusesTheExtraOnesAndLogsOnce) {
    // The hook is called from the bridge's threads while the test reads the list.
    std::mutex mu;
    std::vector<std::string> logs;
    bridgeLogHook = [&](const std::string& t) {
        std::lock_guard<std::mutex> l(mu);
        logs.push_back(t);
    };
    auto b = loopbackBridge();
    b->limits.maxConnections = 1;
    b->limits.headTimeoutMs = 600'000;   // the first client keeps its place while silent
    ASSERT_TRUE(b->start());
    // Accepted in the order of connecting: the first takes the only place.
    std::unique_ptr<ByteStream> first = dialBridge(*b);
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 2; ++i) {
        // Both extras are accepted by the system and then closed by the bridge, which is why
        // dialling succeeds and only the read shows the refusal.
        std::unique_ptr<ByteStream> extra = dialBridge(*b);
        ASSERT_NE(extra, nullptr);
        EXPECT_TRUE(hungUp(*extra));
    }
    {
        std::lock_guard<std::mutex> l(mu);
        // Two refusals but one line: a flood of clients must not flood the log.
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0], "SOCKS5-мост x:1: занято 1 соединений, новые отклоняются");
    }
    // The one in its place is still served.
    ASSERT_TRUE(sendAll(*first, loopbackConnect));
    std::string got(bridgeReply200.size() + 4, '\0');
    ASSERT_TRUE(recvExact(*first, got.data(), got.size()));
    EXPECT_EQ(got, std::string(bridgeReply200) + "pong");
    first.reset();
    // Its place frees once its tunnel has wound down.
    bool served = false;
    // The place is freed on the bridge's own threads at no fixed moment, so a new client tries
    // again for up to 1,000 rounds with 10 ms between them.
    for (int i = 0; i < 1000 && !served; ++i) {
        std::unique_ptr<ByteStream> next = dialBridge(*b);
        ASSERT_NE(next, nullptr);
        char c;
        // One byte of reply is enough, since a refused connection gets none.
        served = sendAll(*next, loopbackConnect) && next->recvSome(&c, 1) == 1;
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(served);
    b->halt();
    // The hook refers to `mu` and `logs`, which end with this test.
    bridgeLogHook = nullptr;
}

TEST(BridgeSockets, EditedRowLeavesOneListener) {
    struct Row {
        bool socks5;
        std::wstring host;
        int port;
        std::wstring user, password;
    };
    // Listeners close on other threads, so the count is polled for up to about 20 seconds. The
    // last count is returned, so a failed check shows the real number.
    auto waitForListeners = [](int n) {
        for (int i = 0; i < 2000 && bridgeListenersOpen() != n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return bridgeListenersOpen();
    };
    // An empty list of keys means that no bridge is in use, so all are stopped.
    stopUnusedBridges({});   // bridges left by earlier tests
    ASSERT_EQ(waitForListeners(0), 0);
    std::vector<Row> rows = {{true, L"127.0.0.1", 9, L"user", L"old"}, {false, L"10.0.0.1", 3128, L"u", L"p"}};
    const BridgeRoute before = bridgeRouteFor(rows[0].host, rows[0].port, rows[0].user, rows[0].password);
    ASSERT_FALSE(before.proxy.empty());
    rows[0].password = L"new";
    const BridgeRoute after = bridgeRouteFor(rows[0].host, rows[0].port, rows[0].user, rows[0].password);
    ASSERT_NE(after.proxy, before.proxy);
    // Both come from the first row, one for each password. A new login opens a new bridge but does
    // not close the old one by itself.
    EXPECT_EQ(bridgeListenersOpen(), 2);

    stopUnusedBridges(bridgeKeysOf(rows));
    EXPECT_EQ(waitForListeners(1), 1);
    const int oldPort = std::stoi(std::string(before.proxy.begin() + 10, before.proxy.end()));
    // The old port no longer accepts connections, so the socket itself is closed and not just
    // missing from the count.
    EXPECT_EQ(SocksBridge::dialTcp("127.0.0.1", oldPort), nullptr);
    // The row's current bridge stays, with its login.
    const BridgeRoute again = bridgeRouteFor(rows[0].host, rows[0].port, rows[0].user, rows[0].password);
    EXPECT_EQ(again.proxy, after.proxy);
    EXPECT_EQ(again.password, after.password);
    EXPECT_EQ(bridgeListenersOpen(), 1);
    stopUnusedBridges({});
}

TEST(BridgeSockets, UpstreamPortOutOfRangeMakesNoBridge) {
    for (int port : {0, 65536}) EXPECT_TRUE(bridgeRouteFor(L"127.0.0.1", port, L"", L"").proxy.empty());
}

// Over real loopback sockets: a bridge that talks to an in-process SOCKS5
// server through a swapped dialer.
TEST(BridgeSockets, TunnelOverLoopbackAndOneBridgePerKey) {
    auto b = std::make_shared<SocksBridge>();
    b->clientUser = "u";
    b->clientPassword = "p";
    b->upstreamHost = "x";
    b->upstreamPort = 1;
    struct Seen {
        std::mutex mu;
        std::string bytes;
    };
    auto seen = std::make_shared<Seen>();   // may outlive the test in the tunnel's threads
    b->dial = [seen](const std::string&, int) -> std::unique_ptr<ByteStream> {
        struct Tap : ByteStream {
            // Reads come from the script and sends go to the shared record, so the test can look
            // at them after the bridge has dropped this stream.
            ScriptStream s{noAuthOk + "pong"};
            std::shared_ptr<Seen> seen;
            long sendSome(const char* p, std::size_t n) override {
                std::lock_guard<std::mutex> l(seen->mu);
                seen->bytes.append(p, n);
                return static_cast<long>(n);
            }
            long recvSome(char* p, std::size_t n) override { return s.recvSome(p, n); }
        };
        auto t = std::make_unique<Tap>();
        t->seen = seen;
        return t;
    };
    ASSERT_TRUE(b->start());
    ASSERT_GT(b->localPort, 0);
    std::unique_ptr<ByteStream> c = SocksBridge::dialTcp("127.0.0.1", b->localPort);
    ASSERT_NE(c, nullptr);
    c->setRecvTimeoutMs(5000);
    ASSERT_TRUE(sendAll(*c, "CONNECT t.example:443 HTTP/1.1\r\nProxy-Authorization: Basic dTpw\r\n\r\nping"));
    std::string got(bridgeReply200.size() + 4, '\0');
    ASSERT_TRUE(recvExact(*c, got.data(), got.size()));
    EXPECT_EQ(got, std::string(bridgeReply200) + "pong");
    // Tells the bridge that the client is done, so that its sending direction can end as well.
    c->shutdownSend();
    char end;
    EXPECT_EQ(c->recvSome(&end, 1), 0);
    // The client's bytes reach the upstream on the bridge's other thread.
    bool pinged = false;
    for (int i = 0; i < 500 && !pinged; ++i) {
        {
            std::lock_guard<std::mutex> l(seen->mu);
            // The greeting and the CONNECT request come first in the record, so only its tail is
            // compared. The size check comes before the subtraction, which would wrap on fewer
            // than 4 bytes.
            pinged = seen->bytes.size() >= 4 && seen->bytes.substr(seen->bytes.size() - 4) == "ping";
        }
        if (!pinged) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(pinged);

    // The registry: same proxy and login -> same bridge; another login -> another.
    BridgeRoute r1 = bridgeRouteFor(L"127.0.0.1", 9, L"user", L"pass");
    BridgeRoute r2 = bridgeRouteFor(L"127.0.0.1", 9, L"user", L"pass");
    BridgeRoute r3 = bridgeRouteFor(L"127.0.0.1", 9, L"user", L"other");
    ASSERT_FALSE(r1.proxy.empty());
    EXPECT_EQ(r1.proxy.substr(0, 10), L"127.0.0.1:");
    EXPECT_EQ(r1.proxy, r2.proxy);
    EXPECT_EQ(r1.password, r2.password);
    EXPECT_NE(r1.proxy, r3.proxy);
    EXPECT_GE(r1.password.size(), 32u);   // a random secret of its own
    EXPECT_NE(r1.password, r3.password);
    // The shorter call returns just the address, and for the same key it finds the bridge that is
    // already running.
    EXPECT_EQ(bridgeFor(L"127.0.0.1", 9, L"user", L"pass"), r1.proxy);

    // A client without the bridge's login: another program gets 407; this
    // process itself is known by the system's TCP table on Windows.
    const int port = std::stoi(std::string(r1.proxy.begin() + 10, r1.proxy.end()));
    std::unique_ptr<ByteStream> s = SocksBridge::dialTcp("127.0.0.1", port);
    ASSERT_NE(s, nullptr);
    s->setRecvTimeoutMs(5000);
    ASSERT_TRUE(sendAll(*s, "CONNECT t.example:443 HTTP/1.1\r\n\r\n"));
#ifdef _WIN32
    const std::string_view want = bridgeReply502;   // let in, the upstream 127.0.0.1:9 is dead
#else
    const std::string_view want = bridgeReply407;
#endif
    // Sized to the expected reply, because recvExact waits for exactly that many bytes.
    std::string reply(want.size(), '\0');
    ASSERT_TRUE(recvExact(*s, reply.data(), reply.size()));
    EXPECT_EQ(reply, want);
    // Stops only the bridge made by hand here; those from the registry go on listening until
    // stopUnusedBridges is called.
    b->halt();
}
