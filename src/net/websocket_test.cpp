// WebSocket client logic over a scripted link: message assembly, the texts of
// failed connects and drops, bans, send/close races, the post thread; and the
// pacing and loss detector on a fake clock.
#include "net/websocket.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/day_log.h"
#include "core/format.h"
#include "net/hosts.h"
#include "net/socks_bridge.h"
#include "ws_script.h"

namespace {

// Starts at a non-zero time because banUntil() and outage().at use 0 for "none". The functions
// from tick() and sleep() capture this, so the clock must stay in place and outlive the pacer or
// window that holds them.
struct FakeClock {
    int64_t now = 1'000'000;
    std::vector<int64_t> sleeps;
    TickFn tick() {
        return [this] { return now; };
    }
    SleepFn sleep() {
        // Moves now forward instead of blocking, so a ten-minute wait finishes at once, and keeps
        // each requested length so a test can check how a wait was sliced.
        return [this](int64_t ms) {
            sleeps.push_back(ms);
            now += ms;
        };
    }
};

// at is kept for comparing addresses between messages, not for reading: the bytes belong to the
// socket's buffer, which later messages reuse. text is the test's own copy.
struct Msg {
    std::string text;
    const char* at;
    bool zeroAfter;
};
// Runs on the calling thread until receive() returns, so the script must hold something that ends
// it, such as a close, an error or an oversized message.
std::vector<Msg> receiveAll(WebSocket& ws) {
    std::vector<Msg> got;
    // p[n] lies one past the message. Reading it is allowed because the socket's buffer keeps a
    // spare byte there for a terminating zero.
    ws.receive([&](const char* p, size_t n) { got.push_back({std::string(p, n), p, p[n] == 0}); });
    return got;
}

}  // namespace

// Each known text starts with a space and brings its own parentheses, so it can be appended
// straight after the number. An unknown code gives an empty string, and the log line then simply
// ends with the number.
TEST(WinHttpErrText, KnownCodesOnly) {
    EXPECT_EQ(winHttpErrText(12002), " (нет ответа — таймаут)");
    EXPECT_EQ(winHttpErrText(12007), " (имя не найдено — DNS)");
    EXPECT_EQ(winHttpErrText(12029), " (не удалось соединиться)");
    EXPECT_EQ(winHttpErrText(12030), " (соединение оборвано)");
    EXPECT_EQ(winHttpErrText(12152), " (неверный ответ сервера)");
    EXPECT_EQ(winHttpErrText(12175), " (ошибка TLS)");
    EXPECT_EQ(winHttpErrText(12157), " (ошибка защищённого канала — TLS или туннель прокси)");
    EXPECT_EQ(winHttpErrText(5), "");
    EXPECT_EQ(winHttpErrText(0), "");
}

// ---- pacing ------------------------------------------------------------------

TEST(ConnPacer, SpacesConnectsOfOneKeyByTheGap) {
    FakeClock c;
    ConnPacer p(c.tick(), c.sleep());
    std::atomic<bool> stop{false};
    ASSERT_TRUE(p.admit("binance.com|напрямую", "binance.com", stop));
    const int64_t first = c.now;
    ASSERT_TRUE(p.admit("binance.com|напрямую", "binance.com", stop));
    // The second admit() itself slept through the gap. The first argument selects the attempt
    // history, while the second, the bare domain, selects the limits.
    EXPECT_EQ(c.now - first, 50);
    // Another route of the same exchange is paced on its own.
    const int64_t before = c.now;
    ASSERT_TRUE(p.admit("binance.com|через прокси «A»", "binance.com", stop));
    EXPECT_EQ(c.now, before);
    // Kraken's gap is 250 ms.
    ASSERT_TRUE(p.admit("kraken.com|напрямую", "kraken.com", stop));
    const int64_t k = c.now;
    ASSERT_TRUE(p.admit("kraken.com|напрямую", "kraken.com", stop));
    EXPECT_EQ(c.now - k, 250);
}

TEST(ConnPacer, KrakenConnectOverTheCapWaitsForTheOldestAndLogsOncePerWait) {
    NetLines log;
    FakeClock c;
    ConnPacer p(c.tick(), c.sleep());
    std::atomic<bool> stop{false};
    const std::string key = "kraken.com|напрямую";
    const int64_t first = c.now;
    // The admits land at 0, 250, ... 24750 ms after first, so all 100 are still inside the 600000
    // ms window when the next one asks.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(p.admit(key, "kraken.com", stop));
    EXPECT_EQ(p.attemptCount(key), 100u);
    EXPECT_TRUE(log.take().empty());  // 250 ms gaps never log
    ASSERT_TRUE(p.admit(key, "kraken.com", stop));
    // An attempt exactly 600000 ms old no longer counts; the equality would fail if the window
    // were one millisecond longer.
    EXPECT_EQ(c.now, first + 600000);  // the oldest left the window
    // Long waits are cut into slices of at most 200 ms so that a stop request is noticed soon.
    // This covers the 250 ms gaps too, which therefore need more than one sleep.
    for (int64_t s : c.sleeps) EXPECT_LE(s, 200);
    const auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    // 100 admits took 99 * 250 ms; the wait is what is left of the window.
    const int64_t wait = 600000 - 99 * 250;
    // Seconds are rounded up: 600000 - 24750 = 575250 ms, and (575250 + 999) / 1000 gives 576.
    EXPECT_EQ(lines[0], "kraken.com: подключения отложены на " + std::to_string((wait + 999) / 1000) +
                            " с — предел попыток биржи");
}

TEST(ConnPacer, OtherDomainsAllowThreeHundredPerWindow) {
    FakeClock c;
    ConnPacer p(c.tick(), c.sleep());
    std::atomic<bool> stop{false};
    const int64_t first = c.now;
    // At 50 ms apart the first 300 attempts end 14950 ms after first, so the gap alone would let
    // number 301 in at 15000. The cap holds it until the first attempt leaves the window at
    // 600000.
    for (int i = 0; i < 301; ++i) ASSERT_TRUE(p.admit("bybit.com|напрямую", "bybit.com", stop));
    EXPECT_EQ(c.now, first + 600000);
}

TEST(ConnPacer, BanDelaysTheNextConnectAndStopEndsTheWait) {
    NetLines log;
    FakeClock c;
    std::atomic<bool> stop{false};
    // The sleep function doubles as the owner: it raises stop from inside the wait, which shows
    // that admit() looks at the flag again between slices.
    ConnPacer p(c.tick(), [&](int64_t ms) {
        c.now += ms;
        if (c.now > 1'000'000 + 10'000) stop = true;  // the owner closes the socket after 10 s
    });
    EXPECT_EQ(p.ban("okx.com|напрямую", "okx.com"), 60000);
    EXPECT_EQ(p.banUntil("okx.com|напрямую"), 1'000'000 + 60000);
    EXPECT_EQ(p.ban("kraken.com|напрямую", "kraken.com"), 600000);
    // The ban has 60 s to run but stop comes after about 10 s, so admit() gives up and returns
    // false.
    EXPECT_FALSE(p.admit("okx.com|напрямую", "okx.com", stop));
    // stop is raised by the first slice that passes 10000 ms. With slices of at most 200 ms that
    // is 10200 at the latest, which leaves a small margin below 10300.
    EXPECT_LT(c.now, 1'000'000 + 10'300);
    // A connect given up while waiting is not recorded, so it takes nothing from the allowance.
    EXPECT_EQ(p.attemptCount("okx.com|напрямую"), 0u);
    // A shorter ban never cuts a longer running one.
    p.ban("kraken.com|напрямую", "okx.com");
    EXPECT_EQ(p.banUntil("kraken.com|напрямую"), 1'000'000 + 600000);
    ASSERT_EQ(log.take().size(), 1u);  // the ban wait is over 5 s: one postponed line
}

TEST(ConnPacer, ForgetNewestTakesBackAnAttempt) {
    FakeClock c;
    ConnPacer p(c.tick(), c.sleep());
    std::atomic<bool> stop{false};
    p.admit("k|x", "k", stop);
    p.admit("k|x", "k", stop);
    // Takes back one attempt and leaves the older one. A failed proxy needs this, since the
    // exchange never saw that connect.
    p.forgetNewest("k|x");
    EXPECT_EQ(p.attemptCount("k|x"), 1u);
    p.forgetNewest("nobody|x");  // unknown keys are no error
}

// ---- network-loss detector ---------------------------------------------------

TEST(EventWindow, ThreeDomainsWithinSixSecondsAreANetworkLoss) {
    FakeClock c;
    int64_t wall = 1'700'000'000;
    EventWindow w(c.tick(), [&] { return wall; });
    EXPECT_FALSE(w.drop("binance.com", true));
    c.now += 2000;
    EXPECT_FALSE(w.drop("binance.com", true));  // same exchange twice: no loss
    c.now += 2000;
    EXPECT_FALSE(w.drop("bybit.com", false));
    c.now += 1500;
    // The two clocks move separately: the tick clock decides what is inside the window, the wall
    // clock only supplies the time to report.
    wall += 5;
    // The drops came at 0, 2000, 4000 and 5500 ms. The repeated binance.com counts once, so
    // okx.com is the third distinct domain, still within 6000 ms.
    EXPECT_TRUE(w.drop("okx.com", true));
    auto o = w.outage();
    EXPECT_EQ(o.at, c.now);
    EXPECT_EQ(o.wall, wall - 5);  // time of the oldest drop in the window
    EXPECT_TRUE(o.direct);
    EXPECT_TRUE(o.proxied);
    // The drops that revealed the loss are not part of the count; it starts with the next one.
    EXPECT_EQ(o.drops, 0);
    // During the loss every drop is swallowed and counted.
    EXPECT_TRUE(w.drop("kucoin.com", true));
    EXPECT_TRUE(w.drop("kucoin.com", true));
    EXPECT_EQ(w.outage().drops, 2);
    w.clear();
    EXPECT_EQ(w.outage().at, 0);
    // clear() also empties the window. No time has passed, so the three earlier domains would
    // otherwise still be recent enough to signal a loss again.
    EXPECT_FALSE(w.drop("kucoin.com", true));
}

TEST(EventWindow, DropsOlderThanSixSecondsDoNotCount) {
    FakeClock c;
    EventWindow w(c.tick(), [] { return int64_t(0); });
    EXPECT_FALSE(w.drop("a.com", true));
    c.now += 3000;
    EXPECT_FALSE(w.drop("b.com", true));
    c.now += 3001;  // a.com is now 6001 ms old
    // Only b.com, 3001 ms old, and c.com remain in the window, which makes two domains.
    EXPECT_FALSE(w.drop("c.com", true));
    EXPECT_EQ(w.outage().at, 0);
    c.now += 1;
    // One millisecond later b.com is 3002 ms old and c.com 1 ms old, so d.com completes three
    // domains without a.com.
    EXPECT_TRUE(w.drop("d.com", true));
    EXPECT_FALSE(w.outage().proxied);
}

// ---- message assembly --------------------------------------------------------

TEST(WsBuffer, GrowsWhenLessThanSixtyFourKiBAreFree) {
    WsBuffer b;
    EXPECT_EQ(b.capacity(), 262144u);
    // One byte less than the capacity is offered to the reader; the last byte is reserved for the
    // terminating zero.
    EXPECT_EQ(b.spaceBytes(), 262143u);
    b.space();
    // The fill becomes 196608 bytes and 65536 remain, the smallest remainder that does not grow
    // the buffer.
    b.add(262144 - 65536, false);  // exactly 64 KiB free: no growth
    b.space();
    EXPECT_EQ(b.capacity(), 262144u);
    b.add(1, false);
    // Now 65535 bytes are free, so this space() call doubles the buffer. space() points just past
    // the filled part, hence minus one addresses the byte counted by the add() above; it is
    // written after the growth because the old address may be gone.
    std::memset(b.space() - 1, 'x', 1);
    EXPECT_EQ(b.capacity(), 524288u);
    // Ends the message without new bytes: the size stays at 196609 and the zero goes right behind
    // it, outside the reported size.
    ASSERT_TRUE(b.add(0, true));
    EXPECT_EQ(b.size(), 262144u - 65536 + 1);
    EXPECT_EQ(b.data()[b.size()], 0);
    EXPECT_EQ(b.data()[b.size() - 1], 'x');
}

TEST(WebSocketReceive, FragmentedMessageArrivesOnceAndWhole) {
    ScriptedLinks links;
    auto& s = *links.s;
    s.push(WsRead::Fragment, "{\"a\":");
    s.push(WsRead::Fragment, "[1,2,");
    s.push(WsRead::Message, "3]}");
    s.push(WsRead::Message, "next");
    // 300000 bytes exceed the 262143 usable bytes of a new buffer, so the buffer must grow in the
    // middle of the message and keep what it already holds.
    s.push(WsRead::Fragment, std::string(300000, 'b'));  // more than the first buffer
    s.push(WsRead::Message, "!");
    s.push(WsRead::Close, "");
    WebSocket ws;
    ASSERT_TRUE(ws.connect(L"frag.example.com", L"/", 443, false));
    auto got = receiveAll(ws);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text, "{\"a\":[1,2,3]}");
    EXPECT_EQ(got[1].text, "next");
    EXPECT_EQ(got[1].at, got[0].at);  // the next message starts at the beginning
    EXPECT_EQ(got[2].text, std::string(300000, 'b') + "!");
    for (auto& m : got) EXPECT_TRUE(m.zeroAfter);
}

TEST(WebSocketReceive, CloseFrameLineWithAndWithoutReason) {
    NetLines log;
    struct Case {
        const wchar_t* host;
        uint16_t code;
        std::string reason;
        std::string line;
    };
    const Case cases[] = {
        {L"close1.example.com", 1000, "bye", "close1.example.com (напрямую): биржа закрыла сокет (код 1000, «bye»)"},
        {L"close2.example.com", 1008, "", "close2.example.com (напрямую): биржа закрыла сокет (код 1008)"},
        {L"close3.example.com", 1001, std::string(200, 'r'),
         "close3.example.com (напрямую): биржа закрыла сокет (код 1001, «" + std::string(123, 'r') + "»)"},
    };
    for (const auto& c : cases) {
        ScriptedLinks links;
        links.s->closeCode = c.code;
        links.s->closeReason = c.reason;
        links.s->push(WsRead::Fragment, "half a mess");  // closed mid-message: never delivered
        links.s->push(WsRead::Close, "");
        WebSocket ws;
        ASSERT_TRUE(ws.connect(c.host, L"/", 443, false));
        EXPECT_TRUE(receiveAll(ws).empty());
        auto lines = log.take();
        ASSERT_FALSE(lines.empty());
        // The code is written in any case, the quoted reason only when there is one. Of the
        // 200-character reason 123 remain: a control frame carries at most 125 bytes and the code
        // takes two of them.
        EXPECT_EQ(lines.back(), c.line);
    }
}

TEST(WebSocketReceive, DropLineUnlessPartOfANetworkLoss) {
    NetLines log;
    FakeClock c;
    // One window is shared by the three sockets and its clock stands still, so their drops count
    // as simultaneous however long the real connects take.
    EventWindow drops(c.tick(), [] { return int64_t(0); });
    // Three different domains are needed, since several drops of one exchange are not a network
    // loss.
    const wchar_t* hosts[] = {L"ws.one-ex.com", L"ws.two-ex.com", L"ws.three-ex.com"};
    for (const wchar_t* h : hosts) {
        ScriptedLinks links;
        links.s->push(WsRead::Error, "", 12030);
        WebSocket ws(ConnPacer::instance(), drops);
        ASSERT_TRUE(ws.connect(h, L"/", 443, false));
        receiveAll(ws);
    }
    auto lines = log.take();
    ASSERT_EQ(lines.size(), 2u);  // the third drop revealed the loss and has no line
    EXPECT_EQ(lines[0], "ws.one-ex.com (напрямую): обрыв сокета: ошибка 12030 (соединение оборвано)");
    EXPECT_EQ(lines[1], "ws.two-ex.com (напрямую): обрыв сокета: ошибка 12030 (соединение оборвано)");
    // at comes from the tick clock and marks the loss as running; the wall clock here returns 0
    // and plays no part in that.
    EXPECT_NE(drops.outage().at, 0);
    EXPECT_TRUE(drops.outage().direct);
}

TEST(WebSocketReceive, OversizedMessageIsCutOffWithALine) {
    NetLines log;
    ScriptedLinks links;
    // 80 MiB announced in fragments: the link fills what fits each time.
    for (int i = 0; i < 80; ++i) links.s->pushCount(WsRead::Fragment, 1 << 20);
    links.s->push(WsRead::Message, "end");
    WebSocket ws;
    ASSERT_TRUE(ws.connect(L"huge.example.com", L"/", 443, false));
    EXPECT_TRUE(receiveAll(ws).empty());
    // The socket stops itself, because the rest of the message is still coming and could not be
    // told apart from a new one by the reader. Nothing was handed to the callback.
    EXPECT_TRUE(ws.stopped());
    auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "huge.example.com (напрямую): сообщение длиннее 64 МБ — сокет закрыт, подключение заново");
}

// ---- connect failures ---------------------------------------------------------

TEST(WebSocketConnect, RefusalsGiveTheirLineAndBansWhereDue) {
    NetLines log;
    struct Case {
        const char* name;
        const wchar_t* host;
        bool proxied;
        // 0 when no HTTP answer came at all; error then holds the network error code. The line
        // shows one or the other.
        int status;
        uint32_t error;
        bool bridgeFailed;
        int64_t banMs;  // 0: no ban
        std::string line;
        const char* mappedTo = nullptr;  // hosts.txt sends the host there; the bridge notes that one
    };
    // Begins with the parenthesis that closes "(HTTP 429" in the expected lines.
    const std::string blocked = ") — адрес временно заблокирован за частые подключения, следующая попытка через ";
    // Three decisions are covered. 429 and 418 ban on each exchange listed, 403 just on Kraken.
    // The ban length follows the domain. A proxied failure is blamed on the proxy if the bridge
    // noted one for that host; a 502 through a proxy is not enough by itself.
    const Case cases[] = {
        {"429 bans a minute", L"ws.c429.com", false, 429, 0, false, 60000,
         "ws.c429.com (напрямую): биржа не пускает (HTTP 429" + blocked + "1 мин"},
        {"418 bans a minute", L"ws.c418.com", false, 418, 0, false, 60000,
         "ws.c418.com (напрямую): биржа не пускает (HTTP 418" + blocked + "1 мин"},
        {"Kraken 429 bans ten", L"ws.kraken.com", false, 429, 0, false, 600000,
         "ws.kraken.com (напрямую): биржа не пускает (HTTP 429" + blocked + "10 мин"},
        {"Kraken 403 bans ten", L"ws-auth.kraken.com", true, 403, 0, false, 600000,
         "ws-auth.kraken.com (через прокси «P1, HTTP»): биржа не пускает (HTTP 403" + blocked + "10 мин"},
        {"other 403 only logs", L"ws.c403.com", false, 403, 0, false, 0,
         "ws.c403.com (напрямую): подключение отклонено: HTTP 403"},
        {"direct 502", L"ws.c502.com", false, 502, 0, false, 0,
         "ws.c502.com (напрямую): подключение отклонено: HTTP 502"},
        {"proxied 502, bridge fine", L"ws.p502.com", true, 502, 0, false, 0,
         "ws.p502.com (через прокси «P1, HTTP»): подключение отклонено: HTTP 502"},
        {"proxied 502, bridge failed", L"ws.b502.com", true, 502, 0, true, 0,
         "ws.b502.com: прокси «P1, HTTP» не пускает (отказ прокси, не биржи)"},
        {"proxied, no answer, bridge failed", L"ws.b000.com", true, 0, 12030, true, 0,
         "ws.b000.com: прокси «P1, HTTP» не пускает (отказ прокси, не биржи)"},
        {"proxied, no answer", L"ws.p000.com", true, 0, 12002, false, 0,
         "ws.p000.com (через прокси «P1, HTTP»): не подключился: ошибка сети 12002 (нет ответа — таймаут)"},
        {"direct, no answer", L"ws.d000.com", false, 0, 12175, false, 0,
         "ws.d000.com (напрямую): не подключился: ошибка сети 12175 (ошибка TLS)"},
        {"direct, unknown error", L"ws.d001.com", false, 0, 87, false, 0,
         "ws.d001.com (напрямую): не подключился: ошибка сети 87"},
        {"400 after upgrade", L"ws.c400.com", true, 400, 0, false, 0,
         "ws.c400.com (через прокси «P1, HTTP»): подключение отклонено: HTTP 400"},
        {"mapped host, bridge failed on the target", L"ws.m000.com", true, 0, 12157, true, 0,
         "ws.m000.com: прокси «P1, HTTP» не пускает (отказ прокси, не биржи)", "bridge.m000.example"},
        {"mapped host, 502, bridge failed on the target", L"ws.m502.com", true, 502, 0, true, 0,
         "ws.m502.com: прокси «P1, HTTP» не пускает (отказ прокси, не биржи)", "bridge.m502.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedLinks links;
        if (c.proxied) links.s->route = ProxyPick{L"127.0.0.1:3128", L"", L"", false, L"P1, HTTP"};
        links.s->upgrade = WsUpgrade{false, c.status, c.error, c.proxied ? L"P1, HTTP" : L""};
        // The map is set for each case, also to empty text, so that a mapping from the previous
        // case cannot reach this one.
        setHostMapText(c.mappedTo ? toUtf8(c.host) + " " + c.mappedTo + ":9443\n" : "");
        // Stands in for a running bridge. The bridge sees the host it was told to dial, so the
        // note is filed under the mapped name, and connect() must look there rather than under the
        // caller's host.
        if (c.bridgeFailed) bridgeNoteFailure(c.mappedTo ? std::string(c.mappedTo) : toUtf8(c.host));
        FakeClock clock;
        // A pacer of its own gives each case an empty history: bans from other cases cannot delay
        // it, and attemptCount() is exactly what this connect left behind.
        ConnPacer pacer(clock.tick(), clock.sleep());
        WebSocket ws(pacer);
        EXPECT_FALSE(ws.connect(c.host, L"/ws", 443, false));
        EXPECT_FALSE(ws.connected());
        const int64_t ban = pacer.banUntil(ws.key);
        // The first connect of a new pacer does not wait, so clock.now is still the moment of the
        // refusal and the difference is the full ban length.
        EXPECT_EQ(ban == 0 ? 0 : ban - clock.now, c.banMs);
        // A proxy's refusal does not use up the exchange's allowance.
        EXPECT_EQ(pacer.attemptCount(ws.key), c.bridgeFailed ? 0u : 1u);
        auto lines = log.take();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.line);
        log.lines.clear();
    }
    // The map is shared by the whole process; a leftover entry would redirect hosts in later
    // tests.
    setHostMapText("");
}

// The port is an int and is checked before being narrowed to 16 bits. 65536 + 443 = 65979 would
// otherwise become 443 and connect as if nothing were wrong.
TEST(WebSocketConnect, PortOutOfRangeIsRefusedBeforeAnyConnect) {
    NetLines log;
    struct Case {
        const wchar_t* host;
        int port;
        const char* line;
    };
    const Case cases[] = {
        {L"port1.example.com", 65536 + 443, "port1.example.com: не подключился: неверный порт 65979"},
        {L"port2.example.com", 0, "port2.example.com: не подключился: неверный порт 0"},
        {L"port3.example.com", -1, "port3.example.com: не подключился: неверный порт -1"},
    };
    for (const auto& c : cases) {
        ScriptedLinks links;
        WebSocket ws;
        EXPECT_FALSE(ws.connect(c.host, L"/", c.port, false));
        EXPECT_EQ(links.s->opens, 0);
        auto lines = log.take();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.line);
    }
}

TEST(WebSocketConnect, KeyHoldsDomainAndRoute) {
    ScriptedLinks links;
    WebSocket a;
    // Before a connect both the domain and the route are empty, which leaves the separator.
    EXPECT_EQ(a.key, "|");
    ASSERT_TRUE(a.connect(L"Stream.Binance.com", L"/ws", 9443, false));
    // The key uses the lower-case registered domain without subdomain, path or port, so sockets to
    // different streams of one exchange share pacing and bans per route. host keeps the caller's
    // spelling.
    EXPECT_EQ(a.key, "binance.com|напрямую");
    EXPECT_EQ(a.host, L"Stream.Binance.com");
    // The proxy name is the label, or the proxy address when there is none.
    links.s->route = ProxyPick{L"10.0.0.5:8080", L"", L"", false, L""};
    WebSocket b;
    ASSERT_TRUE(b.connect(L"stream.bybit.com", L"/v5", 443, true));
    EXPECT_EQ(b.key, "bybit.com|через прокси «10.0.0.5:8080»");
}

TEST(WebSocketConnect, ClosedSocketStaysQuiet) {
    NetLines log;
    ScriptedLinks links;
    links.s->upgrade = WsUpgrade{false, 500, 0, L""};
    WebSocket ws;
    // A close is final, even before the first connect: the same object cannot be opened
    // afterwards. The scripted HTTP 500 would produce a line if the link were reached.
    ws.close();
    EXPECT_FALSE(ws.connect(L"quiet.example.com", L"/", 443, false));
    EXPECT_EQ(links.s->opens, 0);
    EXPECT_TRUE(receiveAll(ws).empty());
    EXPECT_TRUE(log.take().empty());
}

TEST(WebSocketConnect, UpgradeFinishingAfterCloseLeavesNoOpenSocket) {
    ScriptedLinks links;
    WebSocket* self = nullptr;
    // The link reports success, but close() ran while the upgrade was under way.
    struct Closing final : WsLink {
        // The link keeps the address of the pointer, because self is filled in after the socket
        // exists; open() reads it at the time of the call.
        WebSocket** ws;
        std::shared_ptr<Script> s;
        void route(const std::wstring&, bool, ProxyPick& r) override { r.direct = true; }
        WsUpgrade open(const std::wstring&, int, const std::wstring&, const ProxyPick&) override {
            (*ws)->close();
            return {true, 101, 0, L""};
        }
        WsReadResult receive(char*, size_t) override { return {WsRead::Error, 0, 1}; }
        void send(const char*, size_t) override {}
        void closeStatus(uint16_t&, std::string&) override {}
        // shut() must tolerate being called again on the same link, which is what happens in this
        // race.
        void shut() override { ++s->shuts; }
    };
    wsLinkFactory = [&] {
        auto l = std::make_unique<Closing>();
        l->ws = &self;
        l->s = links.s;
        return l;
    };
    WebSocket ws;
    self = &ws;
    // close() ran on this very thread inside open(), so connect() must not hold a lock that
    // close() takes during the upgrade. It also has to check the stop flag after a successful
    // open, or the new handles would stay open with no owner.
    EXPECT_FALSE(ws.connect(L"race.example.com", L"/", 443, false));
    EXPECT_FALSE(ws.connected());
    EXPECT_EQ(links.s->shuts, 2);  // once by close(), once more after the upgrade
}

// ---- send, close, post --------------------------------------------------------

TEST(WebSocketSend, CloseDuringASendClosesTheHandlesWhenItReturns) {
    ScriptedLinks links;
    auto& s = *links.s;
    WebSocket ws;
    ASSERT_TRUE(ws.connect(L"send.example.com", L"/", 443, true));
    // Makes the link's send block until release(). It is set without the lock because the sender
    // thread starts afterwards.
    s.holdSends = true;
    std::thread sender([&] { ws.send("order"); });
    {
        std::unique_lock lock(s.mu);
        // Without this wait close() could run before the send begins; the text would then be
        // dropped and the deferred path not tested.
        s.cv.wait(lock, [&] { return s.inSend; });
    }
    ws.close();
    {
        std::lock_guard lock(s.mu);
        EXPECT_EQ(s.shuts, 0);  // the send is still in progress
    }
    s.release();
    sender.join();
    // The thread that finishes the send does the closing that close() had to leave undone.
    EXPECT_EQ(s.shuts, 1);
    EXPECT_EQ(s.sent, std::vector<std::string>{"order"});
    ws.send("late");  // a stopped socket drops the text
    EXPECT_EQ(s.sent.size(), 1u);
    EXPECT_FALSE(ws.connected());
}

TEST(WebSocketReceive, CloseDuringAReceiveClosesTheHandlesOnlyAfterItReturns) {
    ScriptedLinks links;
    auto& s = *links.s;
    s.deafPeer = true;  // the close frame gets no answer: the receive stays blocked
    WebSocket ws;
    ASSERT_TRUE(ws.connect(L"recv.example.com", L"/", 443, false));
    // An empty callback is enough, as no message is delivered here.
    std::thread receiver([&] { ws.receive({}); });
    ASSERT_TRUE(s.waitFor([](Script& x) { return x.inReceive; }));
    ws.close();
    {
        std::lock_guard lock(s.mu);
        // close() asks the link to wake the blocked receive by sending a close frame. It does not
        // wait for an answer, so a silent peer cannot hold up the caller.
        EXPECT_EQ(s.wakes, 1);
        EXPECT_EQ(s.shuts, 0);  // the receive still runs on the handles
        EXPECT_TRUE(s.inReceive);
    }
    s.push(WsRead::Close, "");  // the peer's close frame after all
    receiver.join();
    // The receiving thread closes the handles on its way out, exactly once.
    EXPECT_EQ(s.shuts, 1);
    EXPECT_FALSE(ws.connected());
}

TEST(WebSocketReceive, CloseFrameAnswerEndsAWokenReceiveQuietly) {
    NetLines log;
    ScriptedLinks links;
    auto& s = *links.s;
    WebSocket ws;
    ASSERT_TRUE(ws.connect(L"wake.example.com", L"/", 443, false));
    std::thread receiver([&] { ws.receive({}); });
    ASSERT_TRUE(s.waitFor([](Script& x) { return x.inReceive; }));
    // Here the scripted peer answers the close frame, so the receive ends without further help and
    // join() returns.
    ws.close();
    receiver.join();
    EXPECT_EQ(s.wakes, 1);
    EXPECT_EQ(s.shuts, 1);
    // The close frame was answered at the owner's request, so it is not reported as the exchange
    // closing the socket.
    EXPECT_TRUE(log.take().empty());
}

TEST(WebSocketReceive, CloseDuringASendAndAReceiveWakesTheReceiveOnceTheSendEnds) {
    ScriptedLinks links;
    auto& s = *links.s;
    s.deafPeer = true;
    WebSocket ws;
    ASSERT_TRUE(ws.connect(L"both.example.com", L"/", 443, false));
    std::thread receiver([&] { ws.receive({}); });
    ASSERT_TRUE(s.waitFor([](Script& x) { return x.inReceive; }));
    {
        // The receiver is already running on this script, so the flag is changed under the lock.
        std::lock_guard lock(s.mu);
        s.holdSends = true;
    }
    std::thread sender([&] { ws.send("order"); });
    ASSERT_TRUE(s.waitFor([](Script& x) { return x.inSend; }));
    ws.close();
    {
        std::lock_guard lock(s.mu);
        EXPECT_EQ(s.wakes, 0);  // a close frame must not overlap a send
        EXPECT_EQ(s.shuts, 0);
    }
    s.release();
    // After the join the postponed wake has been done by the sending thread. The handles still
    // wait for the receive, since the last operation to leave closes them.
    sender.join();
    {
        std::lock_guard lock(s.mu);
        EXPECT_EQ(s.wakes, 1);
        EXPECT_EQ(s.shuts, 0);
    }
    s.push(WsRead::Close, "");
    receiver.join();
    EXPECT_EQ(s.shuts, 1);
}

// Texts given before a connect are discarded, not kept for sending later.
TEST(WebSocketSend, UnconnectedSocketDropsTexts) {
    ScriptedLinks links;
    WebSocket ws;
    ws.send("nobody");
    ws.post("nobody");
    EXPECT_TRUE(links.s->sent.empty());
}

TEST(WebSocketPost, PostThreadSendsInOrderAndStopsAtClose) {
    ScriptedLinks links;
    auto& s = *links.s;
    {
        WebSocket ws;
        ASSERT_TRUE(ws.connect(L"post.example.com", L"/", 443, false));
        for (int i = 0; i < 50; ++i) ws.post("m" + std::to_string(i));
        // post() returns before the text is sent, so the test polls for up to 500 * 2 ms, about
        // one second, before it closes the socket.
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(s.mu);
                if (s.sent.size() == 50) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ws.close();
        ws.post("after close");
    }  // the destructor joins the post thread
    // The post thread has been joined, so sent can be read without the lock. A size of 50 also
    // proves that the text posted after the close was not sent.
    ASSERT_EQ(s.sent.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(s.sent[i], "m" + std::to_string(i));
}

TEST(WebSocketPost, FullQueueDropsTextsWithOneLinePerBurst) {
    NetLines log;
    ScriptedLinks links;
    auto& s = *links.s;
    s.holdSends = true;  // the post thread stalls in its first send
    WebSocket ws;
    ASSERT_TRUE(ws.connect(L"flood.example.com", L"/", 443, false));
    ws.post("first");
    // The first text must have left the queue. If it still took a slot, one text fewer would fit
    // and the counts below would be off by one.
    ASSERT_TRUE(s.waitFor([](Script& x) { return x.inSend; }));
    const size_t cap = WebSocket::maxQueuedTexts;
    // The queue accepts t0 to t(cap - 1) and drops the 50 newest; the whole burst gives a single
    // line.
    for (size_t i = 0; i < cap + 50; ++i) ws.post("t" + std::to_string(i));
    auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "flood.example.com (напрямую): очередь отправки переполнена (" + std::to_string(cap) +
                            " сообщений) — новые сообщения отброшены");
    s.release();
    // The text held in the send plus the cap queued ones make cap + 1. Queued texts survive an
    // overflow, and their order is kept.
    ASSERT_TRUE(s.waitFor([&](Script& x) { return x.sent.size() == cap + 1; }, 20000));
    {
        std::lock_guard lock(s.mu);
        EXPECT_EQ(s.sent[0], "first");
        EXPECT_EQ(s.sent[cap], "t" + std::to_string(cap - 1));  // the texts past the cap were dropped
    }
    ws.close();
}

TEST(LiveSockets, ClosingTheMatchingSocketsHoldsNoRegistryLock) {
    ScriptedLinks links;
    WebSocket ws;
    ASSERT_TRUE(ws.connect(L"stream.lockfree-ex.com", L"/", 443, false));
    // A close that waits on something which needs the registry (another
    // socket being made or destroyed) must not deadlock the sweep.
    std::atomic<bool> counted{false};
    std::future<size_t> other;  // outlives the sweep, so a held lock costs a wait, not a deadlock
    links.s->onShut = [&] {
        // The count runs on another thread, so a registry lock held by the sweep shows up as a
        // time-out. The future of std::async waits in its destructor, which is why it is stored
        // outside this callback.
        other = std::async(std::launch::async, [] { return liveSocketCount(); });
        counted = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    };
    EXPECT_EQ(closeLiveSockets("lockfree-ex"), 1);
    // The callback refers to counted and other, which are destroyed before ws. Without the reset,
    // a shut() from the destructor of ws could use them after their end.
    links.s->onShut = nullptr;
    EXPECT_TRUE(counted.load());
    EXPECT_TRUE(ws.stopped());
}

TEST(LiveSockets, ProxyChangeClosesTheSocketsOfMatchingHosts) {
    ScriptedLinks links;
    // Counts are compared with this starting value, since the registry is shared by the whole
    // process.
    const size_t before = liveSocketCount();
    auto a = std::make_unique<WebSocket>();
    WebSocket b;
    WebSocket never;  // not connected: not in the registry
    ASSERT_TRUE(a->connect(L"Stream.BINANCE.com", L"/", 443, false));
    ASSERT_TRUE(b.connect(L"ws.okx.com", L"/", 443, false));
    EXPECT_EQ(liveSocketCount(), before + 2);
    // The text matches any part of the host regardless of case, and the result is the number of
    // sockets closed.
    EXPECT_EQ(closeLiveSockets("binance"), 1);
    EXPECT_TRUE(a->stopped());
    EXPECT_FALSE(b.stopped());
    // Empty text matches no socket, rather than all of them.
    EXPECT_EQ(closeLiveSockets(""), 0);
    a.reset();
    EXPECT_EQ(liveSocketCount(), before + 1);
    EXPECT_EQ(closeLiveSockets("binance"), 0);
}

// ---- pinned opens, message kinds, frames ---------------------------------------

// A pinned open takes no pacing and writes no line; the link gets the
// caller's time-outs and reports the certificate's digest.
TEST(WebSocketPinned, OpensWithTheCallersOptionsAndNoPacing) {
    NetLines log;
    ScriptedLinks links;
    links.s->upgrade = {true, 101, 0, L"", WsStage::Upgrade, std::string(64, 'e')};
    FakeClock clock;
    ConnPacer pacer(clock.tick(), clock.sleep());
    WebSocket ws(pacer);
    WsPinnedOpen o;
    o.connectTimeoutMs = 5000;
    const WsUpgrade up = ws.openPinned(L"home.example", 8443, L"/", o);
    EXPECT_TRUE(up.ok);
    EXPECT_TRUE(ws.connected());
    EXPECT_EQ(up.certSha256, std::string(64, 'e'));
    ASSERT_EQ(links.s->pinned.size(), 1u);
    EXPECT_EQ(links.s->pinned[0].host, L"home.example");
    EXPECT_EQ(links.s->pinned[0].port, 8443);
    EXPECT_EQ(links.s->pinned[0].options.connectTimeoutMs, 5000);
    // The test set just the connect time-out; this is the default of WsPinnedOpen passing through
    // unchanged.
    EXPECT_EQ(links.s->pinned[0].options.receiveTimeoutMs, 120000);
    EXPECT_EQ(pacer.attemptCount(ws.key), 0u);
    EXPECT_TRUE(clock.sleeps.empty());

    links.s->upgrade = {false, 0, 12029, L"", WsStage::Connect, ""};
    WebSocket refused(pacer);
    EXPECT_FALSE(refused.openPinned(L"home.example", 443, L"/", o).ok);
    EXPECT_FALSE(refused.connected());
    // 70000 does not fit in 16 bits and is refused before the link is asked, so the list keeps its
    // two entries: the successful open and the refused one.
    EXPECT_FALSE(refused.openPinned(L"home.example", 70000, L"/", o).ok);
    EXPECT_EQ(links.s->pinned.size(), 2u) << "a port beyond 16 bits reached the link";
    // Failures are silent here as well; the caller learns the stage and error from the returned
    // WsUpgrade.
    EXPECT_TRUE(log.take().empty());
}

#ifndef _WIN32
// The host build's platform link opens nothing pinned.
TEST(WebSocketPinned, HostLinkConnectsNothing) {
    // No scripted links are installed, so the socket falls back on the platform's link. The failed
    // open must be reported as a normal result with the Connect stage.
    WebSocket ws;
    const WsUpgrade up = ws.openPinned(L"home.example", 443, L"/", WsPinnedOpen{});
    EXPECT_FALSE(up.ok);
    EXPECT_EQ(up.stage, WsStage::Connect);
}
#endif

TEST(WebSocketRead, PiecesKeepTheirKindAndEndAtTheClose) {
    ScriptedLinks links;
    WebSocket ws;
    ASSERT_TRUE(ws.connect(L"read.example.com", L"/", 443, false));
    links.s->push(WsRead::Fragment, "ab", 0, true);
    links.s->push(WsRead::Message, "c", 0, true);
    links.s->push(WsRead::Message, "{}");
    links.s->push(WsRead::Close, "");
    char buf[16];
    const WsRead kinds[] = {WsRead::Fragment, WsRead::Message, WsRead::Message, WsRead::Close};
    const bool binary[] = {true, true, false, false};
    for (int i = 0; i < 4; ++i) {
        // Unlike receive(), readSome() does no assembly: each call hands over one piece, and the
        // caller joins fragments until a Message piece ends them.
        const WsReadResult r = ws.readSome(buf, sizeof buf);
        EXPECT_EQ(r.kind, kinds[i]) << i;
        EXPECT_EQ(r.binary, binary[i]) << i;
    }
    ws.close();
    EXPECT_EQ(ws.readSome(buf, sizeof buf).kind, WsRead::Error) << "a closed socket read on";
}

TEST(WebSocketSend, FramesOfEachKindAndAFailedSend) {
    ScriptedLinks links;
    WebSocket ws;
    ASSERT_TRUE(ws.connect(L"frames.example.com", L"/", 443, false));
    const std::string blob(40000, 'x');
    // 40000 bytes go out as 16384, 16384 and 7232. For the last piece at + n equals the size, so
    // it is sent as Binary, which ends the message; the earlier ones are marked as fragments.
    for (size_t at = 0; at < blob.size(); at += 16384) {
        const size_t n = std::min<size_t>(16384, blob.size() - at);
        EXPECT_TRUE(ws.sendFrame(blob.data() + at, n, at + n < blob.size() ? WsSend::BinaryFragment : WsSend::Binary));
    }
    ws.send("text");
    {
        std::lock_guard lock(links.s->mu);
        links.s->failSends = true;
    }
    EXPECT_FALSE(ws.sendFrame("x", 1, WsSend::Text));
    {
        std::lock_guard lock(links.s->mu);
        // The fifth entry is the failed frame: it did reach the link, and the false result came
        // from there.
        EXPECT_EQ(links.s->sentKinds, (std::vector<WsSend>{WsSend::BinaryFragment, WsSend::BinaryFragment,
                                                            WsSend::Binary, WsSend::Text, WsSend::Text}));
        EXPECT_EQ(links.s->sent[2].size(), 7232u);
        // Switched off again so that the false result below can be put down to the closed socket
        // alone.
        links.s->failSends = false;
    }
    ws.close();
    EXPECT_FALSE(ws.sendFrame("x", 1, WsSend::Text));
}
