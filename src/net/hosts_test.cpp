#include "net/hosts.h"

#include <gtest/gtest.h>

#include "core/format.h"

namespace {

struct HostMapReset {
    ~HostMapReset() { setHostMapText(""); }
};

TEST(HostMap, OverrideLines) {
    HostMapReset reset;
    EXPECT_EQ(setHostMapText("# test servers\r\n"
                             "fapi.binance.com 127.0.0.1:8443\r\n"
                             "  API.Bybit.com\t localhost   # keeps the port\n"
                             "\n"
                             "stream.bybit.com 127.0.0.1:9000\n"),
              3);
    EXPECT_EQ(mapHost(L"fapi.binance.com", 443).host, L"127.0.0.1");
    EXPECT_EQ(mapHost(L"FAPI.binance.com", 443).port, 8443);
    HostTarget t = mapHost(L"api.bybit.com", 8080);
    EXPECT_EQ(t.host, L"localhost");
    EXPECT_EQ(t.port, 8080);
    t = mapHost(L"api.binance.com", 443);
    EXPECT_EQ(t.host, L"api.binance.com");
    EXPECT_EQ(t.port, 443);
    int port = 0;
    EXPECT_EQ(mapHostText("stream.bybit.com", 443, &port), "127.0.0.1");
    EXPECT_EQ(port, 9000);
}

TEST(HostMap, BadLinesAreSkippedAndTheRestKept) {
    HostMapReset reset;
    EXPECT_EQ(setHostMapText("a.com 127.0.0.1:0\n"
                             "b.com 127.0.0.1:65536\n"
                             "c.com 127.0.0.1:x\n"
                             "d.com\n"
                             "e.com 1.2.3.4:5 extra\n"
                             "f/g.com 1.2.3.4:5\n"
                             "h.com bad/host:5\n"
                             "ok.com 127.0.0.1:65535"),
              1);
    EXPECT_EQ(mapHost(L"ok.com", 1).port, 65535);
    EXPECT_EQ(mapHost(L"a.com", 443).host, L"a.com");
    EXPECT_EQ(mapHost(L"d.com", 443).host, L"d.com");
    EXPECT_EQ(mapHost(L"h\u00e9.com", 443).host, L"h\u00e9.com");
}

struct LineCase {
    const char* name;
    std::string_view line;
    bool ok;
    const char* from;
    const char* to;
    int port;
    const char* why;
};
const LineCase lineCases[] = {
    {"host and port", "a.com 127.0.0.1:8443", true, "a.com", "127.0.0.1", 8443, ""},
    {"port kept", " A.com\tlocalhost  # note\r", true, "A.com", "localhost", 0, ""},
    {"comment only", "# a.com b.com:1", true, "", "", 0, ""},
    {"blank", " \t\r", true, "", "", 0, ""},
    {"port zero", "a.com 127.0.0.1:0", false, "", "", 0, "порт «0» не число 1..65535"},
    {"empty port", "a.com 127.0.0.1:", false, "", "", 0, "порт «» не число 1..65535"},
    {"signed port", "a.com 127.0.0.1:+80", false, "", "", 0, "порт «+80» не число 1..65535"},
    {"one word", "a.com", false, "", "", 0, "нужно два слова: адрес и новый адрес"},
    {"three words", "a.com b.com:5 c", false, "", "", 0, "нужно два слова: адрес и новый адрес"},
    {"bad host", "f/g.com 1.2.3.4:5", false, "", "", 0, "адрес «f/g.com» не имя узла"},
    {"bad target", "h.com bad/host:5", false, "", "", 0, "новый адрес «bad/host» не имя узла"},
};

TEST(HostsLineRead, ReasonOfEveryRefusal) {
    for (const auto& c : lineCases) {
        SCOPED_TRACE(c.name);
        HostsLine out;
        const Parsed r = readHostsLine(c.line, out);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.why, c.why);
        EXPECT_EQ(out.from, c.from);
        EXPECT_EQ(out.to, c.to);
        EXPECT_EQ(out.port, c.port);
    }
}

TEST(ExchangeHosts, EveryMarketHasARestHost) {
    for (Exch m = 0; m < marketCount; ++m) EXPECT_FALSE(exchangeHost(m, HostRole::Rest).empty()) << m;
    EXPECT_EQ(exchangeHost(-1, HostRole::Rest), "");
    EXPECT_EQ(exchangeHost(marketCount, HostRole::Rest), "");
    Exch krs;
    ASSERT_TRUE(parseMarket("KRS", krs));
    EXPECT_EQ(exchangeHost(krs, HostRole::ServerTime), "");
    EXPECT_EQ(exchangeHost(krs, HostRole::PrivateStream), "ws-auth.kraken.com");
}

// The public stream of OKX listens on 8443; a hosts.txt line without a port keeps it.
TEST(ExchangeHosts, PublicStreamPortSurvivesAMapWithoutPort) {
    HostMapReset reset;
    Exch okf, bnf;
    ASSERT_TRUE(parseMarket("OKF", okf) && parseMarket("BNF", bnf));
    EXPECT_EQ(exchangePort(okf, HostRole::PublicStream), 8443);
    EXPECT_EQ(exchangePort(okf, HostRole::PrivateStream), 443);
    EXPECT_EQ(exchangePort(bnf, HostRole::PublicStream), 443);
    ASSERT_EQ(setHostMapText("ws.okx.com 127.0.0.1\n"), 1);
    HostTarget t = mapHost(toWide(exchangeHost(okf, HostRole::PublicStream)),
                           exchangePort(okf, HostRole::PublicStream));
    EXPECT_EQ(t.host, L"127.0.0.1");
    EXPECT_EQ(t.port, 8443);
}

// Binance spot serves public market data from a host of its own, on the
// larger budget; everyone else reads books from the REST host.
TEST(ExchangeHosts, PublicRestFallsBackToRest) {
    Exch bns, bnf;
    ASSERT_TRUE(parseMarket("BNS", bns) && parseMarket("BNF", bnf));
    EXPECT_NE(exchangeHost(bns, HostRole::PublicRest), exchangeHost(bns, HostRole::Rest));
    EXPECT_EQ(registrableDomain(exchangeHost(bns, HostRole::PublicRest)), "binance.vision");
    for (Exch m = 0; m < marketCount; ++m) {
        if (m == bns) continue;
        EXPECT_EQ(exchangeHost(m, HostRole::PublicRest), exchangeHost(m, HostRole::Rest)) << m;
        EXPECT_EQ(exchangePort(m, HostRole::PublicRest), exchangePort(m, HostRole::Rest)) << m;
    }
}

// Only the Aster futures stream has a second host; the probe's choice moves
// that one role and leaves REST and every other market alone.
TEST(ExchangeHosts, PreferredAlternativeStreamHost) {
    struct Restore {
        bool was = asterAltStream.load();
        ~Restore() { asterAltStream = was; }
    } restore;
    Exch asf, ass, bnf;
    ASSERT_TRUE(parseMarket("ASF", asf) && parseMarket("ASS", ass) && parseMarket("BNF", bnf));
    asterAltStream = false;
    const std::string standard = exchangeHost(asf, HostRole::PublicStream);
    const std::string rest = exchangeHost(asf, HostRole::Rest);
    const std::string spot = exchangeHost(ass, HostRole::PublicStream);
    const std::string binance = exchangeHost(bnf, HostRole::PublicStream);
    asterAltStream = true;
    const std::string alt = exchangeHost(asf, HostRole::PublicStream);
    EXPECT_FALSE(alt.empty());
    EXPECT_NE(alt, standard);
    EXPECT_EQ(registrableDomain(alt), registrableDomain(standard));
    EXPECT_EQ(exchangeOfDomain(registrableDomain(alt)), exchangeOf(asf));
    EXPECT_EQ(exchangePort(asf, HostRole::PublicStream), 443);
    EXPECT_EQ(exchangeHost(asf, HostRole::Rest), rest);
    EXPECT_EQ(exchangeHost(ass, HostRole::PublicStream), spot);
    EXPECT_EQ(exchangeHost(bnf, HostRole::PublicStream), binance);
}

}  // namespace
