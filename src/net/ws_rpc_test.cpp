// The order channel over a scripted peer: login, reply ids, time-outs, pings,
// the pauses between connections after refused logins.
#include "net/ws_rpc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "net/clock.h"
#include "core/format.h"
#include "net/http.h"
#include "ws_script.h"

namespace {

int32_t authOf(const J& m) {
    if (m.get("op").str() != "auth") return 0;
    return m.get("ok").truthy() ? 1 : -1;
}
std::string idOf(const J& m) { return m.get("id").str(); }

WsRpcSpec testSpec(const std::string& url) {
    WsRpcSpec s;
    s.url = url;
    s.login = [] { return std::string("{\"op\":\"login\"}"); };
    s.onAuth = authOf;
    s.replyId = idOf;
    return s;
}

// A peer that accepts the login and answers every request with its id,
// except ids starting with "mute".
struct Exchange {
    ScriptedLinks links;
    std::atomic<int> logins{0};
    std::function<bool(int)> acceptLogin = [](int) { return true; };
    Exchange() {
        links.s->peer = [this](Script& s, const std::string& text) {
            J m = J::parse(text);
            if (m.get("op").str() == "login") {
                const int n = ++logins;
                s.push(WsRead::Message, acceptLogin(n) ? "{\"op\":\"auth\",\"ok\":true}"
                                                       : "{\"op\":\"auth\",\"ok\":false,\"error\":{\"msg\":\"bad key\"}}");
            } else if (m.has("id") && m.get("id").str().rfind("mute", 0) != 0) {
                s.push(WsRead::Message, "{\"id\":\"" + m.get("id").str() + "\",\"result\":\"ok\"}");
            }
        };
    }
};

template <class P>
bool eventually(P pred, int ms = eventWaitMs) {
    return waitUntil(pred, ms);
}

}  // namespace

TEST(WsRpcPieces, UrlSplit) {
    struct Case {
        const char* url;
        const char* host;
        int port;
        const char* path;
    };
    const Case cases[] = {
        {"wss://ws-api.binance.com:9443/ws-api/v3", "ws-api.binance.com", 9443, "/ws-api/v3"},
        {"wss://ws.okx.com/ws/v5/private", "ws.okx.com", 443, "/ws/v5/private"},
        {"wss://stream.example.com", "stream.example.com", 443, "/"},
        {"wss://127.0.0.1:8443", "127.0.0.1", 8443, "/"},
        {"wss://h.example.com/p?x=1", "h.example.com", 443, "/p?x=1"},
        {"wss://h.example.com:65535/x", "h.example.com", 65535, "/x"},
        // Ports outside 1..65535 or not a number read 0, which is refused.
        {"wss://h.example.com:65536/x", "h.example.com", 0, "/x"},
        {"wss://h.example.com:4294967739/x", "h.example.com", 0, "/x"},
        {"wss://h.example.com:0/x", "h.example.com", 0, "/x"},
        {"wss://h.example.com:-443/x", "h.example.com", 0, "/x"},
        {"wss://h.example.com:443x/x", "h.example.com", 0, "/x"},
        {"wss://h.example.com:/x", "h.example.com", 0, "/x"},
    };
    for (const auto& c : cases) {
        WsUrl u = splitWsUrl(c.url);
        EXPECT_EQ(u.host, c.host) << c.url;
        EXPECT_EQ(u.port, c.port) << c.url;
        EXPECT_EQ(u.path, c.path) << c.url;
    }
}

TEST(WsRpcPieces, PauseAfterRefusals) {
    EXPECT_EQ(pauseSteps(0), 20);
    EXPECT_EQ(pauseSteps(1), 50);
    EXPECT_EQ(pauseSteps(2), 300);
    EXPECT_EQ(pauseSteps(3), 600);
    EXPECT_EQ(pauseSteps(9), 600);
}

TEST(WsRpcPieces, RefusalReasonPlacesInOrder) {
    struct Case {
        const char* msg;
        const char* reason;
    };
    const Case cases[] = {
        {R"({"data":{"errs":{"msg":"from errs"},"result":{"label":"from result"}},"msg":"top"})", "from errs"},
        {R"({"data":{"errs":{"label":""},"result":{"message":"from result"}},"msg":"top"})", "from result"},
        {R"({"error":{"label":"L","msg":"M"},"msg":"top"})", "L"},
        {R"({"error":"plain","message":"top message"})", "top message"},
        {R"({"code":-1022,"msg":7})", ""},
        {R"({"code":-1022})", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(loginRefusal(J::parse(c.msg)), c.reason) << c.msg;
}

TEST(WsRpcPieces, RefusedLoginLineNamesReasonRouteAndRetry) {
    const std::string tail = " (проверьте ключ: права на торговлю, белый список IP — сокет идёт напрямую)";
    const J msg = J::parse(R"({"error":{"msg":"bad key"}})");
    EXPECT_EQ(loginRefusedLine("ws.example.com", msg, "{}", 0),
              "Сокет заявок ws.example.com: вход не выполнен — bad key" + tail +
                  " — повтор через 5 с; заявки идут обычными запросами");
    EXPECT_EQ(loginRefusedLine("ws.example.com", msg, "{}", 1).find(" — повтор через 30 с;") != std::string::npos,
              true);
    EXPECT_NE(loginRefusedLine("ws.example.com", msg, "{}", 7).find(" — повтор через 60 с;"), std::string::npos);
    // No reason: the raw message, cut to 600 bytes.
    const std::string raw = "{\"code\":1,\"pad\":\"" + std::string(700, 'p') + "\"}";
    const std::string line = loginRefusedLine("ws.example.com", J::parse(raw), raw, 0);
    EXPECT_NE(line.find("вход не выполнен — " + raw.substr(0, 600) + " (проверьте"), std::string::npos);
    // The installed IP hint gets the reason and the host and goes before the
    // retry text; with none installed there is no hint.
    const J ipMsg = J::parse(R"({"msg":"IP 1.2.3.4 not in whitelist"})");
    setIpHint(nullptr);
    EXPECT_EQ(loginRefusedLine("ws.example.com", ipMsg, "", 0),
              "Сокет заявок ws.example.com: вход не выполнен — IP 1.2.3.4 not in whitelist" + tail +
                  " — повтор через 5 с; заявки идут обычными запросами");
    setIpHint([](std::string_view reason, const std::wstring& host) {
        return " [" + std::string(reason) + " @ " + toUtf8(host) + "]";
    });
    const std::string ip = loginRefusedLine("ws.example.com", ipMsg, "", 0);
    setIpHint(nullptr);
    EXPECT_NE(ip.find("напрямую) [IP 1.2.3.4 not in whitelist @ ws.example.com] — повтор через 5 с"),
              std::string::npos);
    EXPECT_EQ(rpcTimeoutText(5000), "нет ответа сокета заявок за 5000 мс — проверьте заявки на бирже");
}

TEST(WsRpc, StartWithoutSharedOwnershipFails) {
    WinWsRpc ch(testSpec("wss://ws.example.com/x"));
    EXPECT_THROW(ch.start(), std::bad_weak_ptr);
}

TEST(WsRpc, NotReadyBeforeLoginAnswerReturnsEmptyAtOnce) {
    ScriptedLinks links;  // a peer that never answers the login
    auto ch = std::make_shared<WinWsRpc>(testSpec("wss://ws.silent-ex.com/x"), [](int64_t) {});
    std::thread t([ch] { ch->runOnce(); });
    ASSERT_TRUE(links.s->waitFor([](Script& s) { return s.sent.size() == 1; }));
    EXPECT_EQ(links.s->sent[0], "{\"op\":\"login\"}");
    EXPECT_EQ(ch->call("1", "{\"id\":\"1\"}", 1000), "");
    EXPECT_EQ(links.s->sentCount(), 1u);  // nothing sent while not logged in
    links.s->push(WsRead::Error, "", 12030);
    t.join();
    EXPECT_FALSE(ch->ready());
}

TEST(WsRpc, ReadyWithoutLoginOrWithAnEmptyLoginText) {
    for (int emptyLogin = 0; emptyLogin < 2; ++emptyLogin) {
        SCOPED_TRACE(emptyLogin ? "empty login text" : "no login");
        ScriptedLinks links;
        auto cfg = testSpec("wss://ws.nologin-ex.com/x");
        if (emptyLogin)
            cfg.login = [] { return std::string(); };
        else
            cfg.login = nullptr;
        auto ch = std::make_shared<WinWsRpc>(cfg, [](int64_t) {});
        std::thread t([ch] { ch->runOnce(); });
        ASSERT_TRUE(eventually([&] { return ch->ready(); }));
        EXPECT_EQ(links.s->sentCount(), 0u);
        links.s->push(WsRead::Error, "", 12030);
        t.join();
    }
}

TEST(WsRpc, CallGetsTheReplyWithItsIdAndMarksTheJob) {
    Exchange ex;
    auto ch = std::make_shared<WinWsRpc>(testSpec("wss://ws.reply-ex.com/x"), [](int64_t) {});
    std::thread t([ch] { ch->runOnce(); });
    ASSERT_TRUE(eventually([&] { return ch->ready(); }));
    // Replies to other ids and non-JSON texts complete nothing.
    ex.links.s->push(WsRead::Message, "{\"id\":\"other\",\"result\":1}");
    ex.links.s->push(WsRead::Message, "[\"id\",\"7\"]");
    reqTiming = ReqStats{};
    EXPECT_EQ(ch->call("7", "{\"id\":\"7\",\"op\":\"place\"}", 2000), "{\"id\":\"7\",\"result\":\"ok\"}");
    EXPECT_TRUE(reqTiming.socket);
    // Concurrent callers each get their own reply.
    std::vector<std::thread> callers;
    std::atomic<int> good{0};
    for (int i = 0; i < 8; ++i)
        callers.emplace_back([&, i] {
            const std::string id = "c" + std::to_string(i);
            if (ch->call(id, "{\"id\":\"" + id + "\"}", 2000) == "{\"id\":\"" + id + "\",\"result\":\"ok\"}") ++good;
        });
    for (auto& c : callers) c.join();
    EXPECT_EQ(good.load(), 8);
    ex.links.s->push(WsRead::Error, "", 12030);
    t.join();
}

TEST(WsRpc, TimeOutRaisesLiveErrorAndTheRequestIsNotSentAgain) {
    Exchange ex;
    auto ch = std::make_shared<WinWsRpc>(testSpec("wss://ws.timeout-ex.com/x"), [](int64_t) {});
    std::thread t([ch] { ch->runOnce(); });
    ASSERT_TRUE(eventually([&] { return ch->ready(); }));
    const size_t before = ex.links.s->sentCount();
    try {
        ch->call("mute1", "{\"id\":\"mute1\"}", 150);
        ADD_FAILURE() << "no LiveError";
    } catch (const LiveError& e) {
        EXPECT_STREQ(e.what(), "нет ответа сокета заявок за 150 мс — проверьте заявки на бирже");
        EXPECT_NE(dynamic_cast<const OutcomeUnknown*>(&e), nullptr);   // it may have been carried out
    }
    // The late reply finds no slot and is dropped; nothing is resent.
    ex.links.s->push(WsRead::Message, "{\"id\":\"mute1\",\"result\":\"late\"}");
    EXPECT_EQ(ch->call("x", "{\"id\":\"x\"}", 2000), "{\"id\":\"x\",\"result\":\"ok\"}");
    const auto sent = ex.links.s->sent;
    EXPECT_EQ(sent.size(), before + 2);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), std::string("{\"id\":\"mute1\"}")), 1);
    ex.links.s->push(WsRead::Error, "", 12030);
    t.join();
}

TEST(WsRpc, SameIdTwiceFirstTimesOutSecondStillGetsItsReply) {
    ScriptedLinks links;
    auto cfg = testSpec("wss://ws.sameid-ex.com/x");
    cfg.login = nullptr;
    auto ch = std::make_shared<WinWsRpc>(cfg, [](int64_t) {});
    std::thread t([ch] { ch->runOnce(); });
    ASSERT_TRUE(eventually([&] { return ch->ready(); }));
    std::atomic<bool> firstTimedOut{false};
    std::thread first([&] {
        try {
            ch->call("dup", "{\"id\":\"dup\",\"n\":1}", 200);
        } catch (const LiveError&) {
            firstTimedOut = true;
        }
    });
    ASSERT_TRUE(links.s->waitFor([](Script& s) { return s.sent.size() == 1; }));
    std::string second;
    std::thread secondCall([&] { second = ch->call("dup", "{\"id\":\"dup\",\"n\":2}", 3000); });
    first.join();  // times out: its slot was replaced
    EXPECT_TRUE(firstTimedOut);
    // The reply arrives after the first caller gave up: the second must get it.
    links.s->push(WsRead::Message, "{\"id\":\"dup\",\"n\":2}");
    secondCall.join();
    EXPECT_EQ(second, "{\"id\":\"dup\",\"n\":2}");
    links.s->push(WsRead::Error, "", 12030);
    t.join();
}

TEST(WsRpc, StalledSendDoesNotHoldBackTheRepliesOfOtherCallers) {
    ScriptedLinks links;
    auto cfg = testSpec("wss://ws.stall-ex.com/x");
    cfg.login = nullptr;
    auto ch = std::make_shared<WinWsRpc>(cfg, [](int64_t) {});
    std::thread t([ch] { ch->runOnce(); });
    ASSERT_TRUE(eventually([&] { return ch->ready(); }));
    std::string waitingReply;
    std::thread waiting([&] {
        try {
            waitingReply = ch->call("w", "{\"id\":\"w\"}", 5000);
        } catch (const LiveError& e) {
            waitingReply = e.what();
        }
    });
    ASSERT_TRUE(links.s->waitFor([](Script& s) { return s.sent.size() == 1; }));
    {
        std::lock_guard lock(links.s->mu);
        links.s->holdSends = true;  // a full TCP window
    }
    std::string stalledReply;
    std::thread stalled([&] {
        try {
            stalledReply = ch->call("s", "{\"id\":\"s\"}", 5000);
        } catch (const LiveError& e) {
            stalledReply = e.what();
        }
    });
    ASSERT_TRUE(links.s->waitFor([](Script& s) { return s.inSend; }));
    links.s->push(WsRead::Message, "{\"id\":\"w\",\"result\":\"ok\"}");
    waiting.join();  // its reply came while the other send is still stalled
    EXPECT_EQ(waitingReply, "{\"id\":\"w\",\"result\":\"ok\"}");
    {
        std::lock_guard lock(links.s->mu);
        EXPECT_TRUE(links.s->inSend);
    }
    links.s->release();
    links.s->push(WsRead::Message, "{\"id\":\"s\",\"result\":\"ok\"}");
    stalled.join();
    EXPECT_EQ(stalledReply, "{\"id\":\"s\",\"result\":\"ok\"}");
    links.s->push(WsRead::Error, "", 12030);
    t.join();
}

TEST(WsRpc, ReleasedLoggedInChannelClosesItsSocketAndEndsItsThread) {
    Exchange ex;
    auto cfg = testSpec("wss://ws.release-ex.com/x");
    cfg.ping = "{\"op\":\"ping\"}";
    cfg.pingMs = 100;
    auto ch = std::make_shared<WinWsRpc>(cfg, [](int64_t) {});
    ch->start();
    ASSERT_TRUE(eventually([&] { return ch->ready(); }));
    std::weak_ptr<WinWsRpc> weak = ch;
    ch.reset();  // the last outside owner lets go; the peer stays silent
    ASSERT_TRUE(eventually([&] { return weak.expired(); }));
    ASSERT_TRUE(ex.links.s->waitFor([](Script& s) { return s.isShut; }));
    EXPECT_EQ(ex.logins.load(), 1);
}

TEST(WsRpc, PortOutOfRangeIsRefusedWithoutConnecting) {
    for (const char* url : {"wss://ws.port-ex.com:70000/x", "wss://ws.port-ex.com:0/x", "wss://ws.port-ex.com:-1/x"}) {
        SCOPED_TRACE(url);
        ScriptedLinks links;
        links.s->push(WsRead::Error, "", 12030);  // connections, if any were made, end at once
        links.s->push(WsRead::Error, "", 12030);
        auto ch = std::make_shared<WinWsRpc>(testSpec(url), [](int64_t) {});
        ch->runOnce();
        ch->runOnce();
        EXPECT_EQ(links.s->opens, 0);
        EXPECT_FALSE(ch->ready());
    }
}

TEST(WsRpc, PingsAreSentEveryPeriodWhileConnected) {
    ScriptedLinks links;
    auto cfg = testSpec("wss://ws.ping-ex.com/x");
    cfg.login = nullptr;
    cfg.ping = "{\"op\":\"ping\"}";
    cfg.pingMs = 100;
    auto ch = std::make_shared<WinWsRpc>(cfg, [](int64_t) {});
    std::thread t([ch] { ch->runOnce(); });
    ASSERT_TRUE(links.s->waitFor([](Script& s) { return s.sent.size() >= 3; }));
    links.s->push(WsRead::Error, "", 12030);
    t.join();  // the ping thread is joined when the connection ends
    const auto sent = links.s->sent;
    for (const auto& m : sent) EXPECT_EQ(m, "{\"op\":\"ping\"}");
}

TEST(WsRpc, RefusedLoginsLengthenThePauseAndAnAcceptedOneResetsIt) {
    Exchange ex;
    ex.acceptLogin = [](int n) { return n > 3; };
    std::mutex mu;
    int steps = 0;
    std::vector<int> loginAt;  // pause steps taken before each login
    auto peer = ex.links.s->peer;
    ex.links.s->peer = [&, peer](Script& s, const std::string& text) {
        if (text.find("login") != std::string::npos) {
            std::lock_guard lock(mu);
            loginAt.push_back(steps);
        }
        peer(s, text);
    };
    auto ch = std::make_shared<WinWsRpc>(testSpec("wss://ws.refuse-ex.com/x"), [&](int64_t ms) {
        EXPECT_EQ(ms, 100);
        std::lock_guard lock(mu);
        ++steps;
    });
    ch->start();
    ASSERT_TRUE(eventually([&] { return ch->ready(); }, 10000));
    EXPECT_EQ(ch->failures(), 0);
    ex.links.s->push(WsRead::Error, "", 12030);  // a plain disconnect
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mu);
        return loginAt.size() >= 5;
    }, 10000));
    std::weak_ptr<WinWsRpc> weak = ch;
    ch.reset();
    // Released during a connection, the channel goes at once and closes its
    // socket: the connection does not wait for the peer to end it.
    ASSERT_TRUE(eventually([&] { return weak.expired(); }));
    ASSERT_TRUE(ex.links.s->waitFor([](Script& s) { return s.isShut; }));
    std::lock_guard lock(mu);
    ASSERT_GE(loginAt.size(), 5u);
    EXPECT_EQ(loginAt[0], 0);
    EXPECT_EQ(loginAt[1] - loginAt[0], 50);   // after the 1st refusal: 5 s
    EXPECT_EQ(loginAt[2] - loginAt[1], 300);  // 30 s
    EXPECT_EQ(loginAt[3] - loginAt[2], 600);  // 60 s
    EXPECT_EQ(loginAt[4] - loginAt[3], 20);   // accepted, then dropped: 2 s
}

TEST(WsRpc, ReleasedChannelEndsItsThread) {
    ScriptedLinks links;
    links.s->upgrade = WsUpgrade{false, 503, 0, L""};  // never connects
    std::atomic<int> steps{0};
    std::weak_ptr<WinWsRpc> weak;
    {
        auto ch = std::make_shared<WinWsRpc>(testSpec("wss://ws.gone-ex.com/x"), [&](int64_t) {
            ++steps;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        weak = ch;
        ch->start();
        ASSERT_TRUE(eventually([&] { return steps.load() > 0; }));
    }
    const int at = steps.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(steps.load(), at + 1);
    EXPECT_TRUE(weak.expired());
}

TEST(WsRpc, FactoryHookIsEmptyUntilInstalled) {
    auto saved = wsRpcHooks();
    wsRpcHooks() = nullptr;
    EXPECT_FALSE(wsRpcHooks());
    installWsRpcFactory();
    ASSERT_TRUE(wsRpcHooks());
    ScriptedLinks links;
    links.s->upgrade = WsUpgrade{false, 503, 0, L""};
    auto ch = wsRpcHooks()(testSpec("wss://ws.factory-ex.com/x"));
    ASSERT_TRUE(ch);
    EXPECT_EQ(ch->call("1", "{}", 100), "");
    std::weak_ptr<lv::WsRpc> weak = ch;
    ch.reset();
    EXPECT_TRUE(eventually([&] { return weak.expired(); }));
    wsRpcHooks() = saved;
}
