// One-shot server links over a scripted WebSocket link: the route and its
// label, the pinned open's failures in the link's words, calls and their
// ids, uploads in pieces with their progress, and the bounded wait.
#include "homeserver/srv_rpc.h"

#include <gtest/gtest.h>

#include "core/file_writer.h"
#include "homeserver/servers.h"
#include "net/http.h"
#include "net/proxies.h"
#include "temp_data_dir.h"
#include "wait_until.h"
#include "ws_script.h"

namespace {

// Has the digest's form, 64 lower-case hex characters, so that it passes as a pin; the scripted
// server shows the same text unless a test changes it.
const std::string pin(64, 'e');

// A peer that answers every call frame with {"id":ID,"r":{"fn":FN}} unless
// told otherwise, and an upload once its binary message is whole.
struct RpcRig {
    ScriptedLinks links;
    TempDataDir dir;
    int32_t savedUpd = -1;
    std::vector<ProxyDef> savedList;
    RpcRig() {
        setHomePinsForTests({pin, pin});
        links.s->upgrade.certSha256 = pin;
        {
            std::lock_guard lock(proxyListMutex);
            savedUpd = updProxy;
            savedList = proxyList;
            updProxy = -1;
            proxyList.clear();
        }
        links.s->peer = [](Script& s, const std::string& sent) {
            const J m = J::parse(sent);
            // The answer is queued as soon as the call frame is seen, under the id it came with,
            // and echoes fn so a test can tell whose reply it got.
            if (m.get("op").str() != "call") return;
            s.push(WsRead::Message, J::object({{"id", m.get("id")}, {"r", J::object({{"fn", m.get("fn")}})}}).dump());
        };
    }
    ~RpcRig() {
        {
            // A reader left blocked by a deaf peer has to be let go before the members are
            // destroyed: the flag is cleared under the script's mutex, then the waiters are woken
            // to look again.
            std::lock_guard lock(links.s->mu);
            links.s->deafPeer = false;
            links.s->peer = nullptr;
        }
        links.s->cv.notify_all();
        {
            std::lock_guard lock(proxyListMutex);
            updProxy = savedUpd;
            proxyList = savedList;
        }
        proxySessionOpener = nullptr;
        srvRpcReplyWaitMs = 120000;
        setHomePinsForTests({});
        // dir is removed after this body has run, so writes still queued for it are finished
        // first.
        flushFileWrites();
    }
    void connect(SrvRpc& rpc) {
        std::string err;
        // ASSERT leaves only this helper: after a failed connect the test goes on, and its next
        // call then throws for want of a socket.
        ASSERT_TRUE(rpc.connect(L"srv.test", err, 5000, 443, pin)) << err;
    }
};

ProxyDef proxyRow(const wchar_t* name) {
    ProxyDef d;
    d.name = name;
    d.host = L"10.0.0.9";
    d.port = 3128;
    d.user = L"u";
    d.password = L"p";
    return d;
}

TEST(SrvRpcRoute, DirectUnlessAProxyRowIsChosen) {
    RpcRig rig;
    {
        std::lock_guard lock(proxyListMutex);
        proxyList = {proxyRow(L"офис")};
    }
    // The handle is no real session; connect asks only that it is not null before it takes the
    // proxy.
    proxySessionOpener = [](const std::wstring&, bool) { return reinterpret_cast<HttpHandle>(0x1234); };
    // The list has one row, so 0 is the only index in range: -1 is below it, 1 just past its end
    // and 7 far past.
    const struct {
        int32_t row;
        bool proxied;
    } cases[] = {{-1, false}, {1, false}, {7, false}, {0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        {
            std::lock_guard lock(proxyListMutex);
            updProxy = c.row;
        }
        SrvRpc rpc;
        rig.connect(rpc);
        EXPECT_EQ(rpc.routeLabel(), c.proxied ? " (через прокси «офис, HTTP»)" : "");
        std::lock_guard lock(rig.links.s->mu);
        const ProxyPick& used = rig.links.s->pinned.back().options.route;
        EXPECT_EQ(used.proxy, c.proxied ? L"10.0.0.9:3128" : L"");
        EXPECT_EQ(used.user, c.proxied ? L"u" : L"");
        EXPECT_EQ(used.direct, !c.proxied);
    }
    // A proxy whose session cannot be had: direct, and said so by no label.
    proxySessionOpener = [](const std::wstring&, bool) { return HttpHandle{}; };
    {
        std::lock_guard lock(proxyListMutex);
        updProxy = 0;
        proxyList = {proxyRow(L"дом")};
        proxyList[0].host = L"10.0.0.10";   // a proxy whose session was never had
    }
    SrvRpc rpc;
    rig.connect(rpc);
    EXPECT_EQ(rpc.routeLabel(), "");
}

TEST(SrvRpcConnect, FailuresInTheLinksWords) {
    RpcRig rig;
    {
        std::lock_guard lock(proxyListMutex);
        proxyList = {proxyRow(L"офис")};
        updProxy = 0;
    }
    proxySessionOpener = [](const std::wstring&, bool) { return reinterpret_cast<HttpHandle>(0x1234); };
    const std::string via = " (через прокси «офис, HTTP»)";
    // The proxy's name follows each text but the certificate's. The foreign certificate comes with
    // a successful upgrade and must be refused all the same.
    const struct {
        const char* name;
        WsUpgrade up;
        std::string want;
    } cases[] = {
        {"connect", {false, 0, 12029, L"", WsStage::Connect, ""}, "нет связи с сервером" + via},
        {"exchange", {false, 0, 12002, L"", WsStage::Exchange, ""}, "сервер не отвечает (12002)" + via},
        {"foreign certificate", {true, 101, 0, L"", WsStage::Upgrade, std::string(64, 'f')},
         "сертификат сервера не наш — обновление не принято"},
        {"no certificate", {true, 101, 0, L"", WsStage::Upgrade, ""},
         "сертификат сервера не наш — обновление не принято"},
        {"not upgraded", {false, 403, 0, L"", WsStage::Upgrade, pin}, "сервер не принял соединение" + via},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(rig.links.s->mu);
            rig.links.s->upgrade = c.up;
        }
        SrvRpc rpc;
        std::string err;
        EXPECT_FALSE(rpc.connect(L"srv.test", err, 5000, 443, pin));
        EXPECT_EQ(err, c.want);
        // A failed connect leaves no socket behind, so a call fails at once instead of waiting for
        // a reply.
        EXPECT_THROW(rpc.call("wupdate", J::object({})), SrvRpcError);
    }
}

// The update role's addresses one after the other: the told and good ones,
// the data role's built-in address and the update role's own, 5 s each but
// 15 s for the last, port 8443 unless an address names one.
TEST(SrvRpcOpen, TriesTheUpdateRolesAddressesInOrder) {
    RpcRig rig;
    {
        std::lock_guard lock(serversMutex);
        serversSave({{"told upd", "told.test:9443"}, {"good upd", "good.test"}});
    }
    {
        std::lock_guard lock(rig.links.s->mu);
        // Every connect fails, so that open has to walk the whole list.
        rig.links.s->upgrade = {false, 0, 12029, L"", WsStage::Connect, ""};
    }
    SrvRpc rpc;
    std::string err;
    EXPECT_FALSE(rpc.open(err));
    EXPECT_EQ(err, "нет связи с сервером");
    {
        std::lock_guard lock(rig.links.s->mu);
        const auto& asked = rig.links.s->pinned;
        ASSERT_EQ(asked.size(), 4u);
        // Only told.test names a port and keeps it; the others get 8443. The two records are
        // followed by the two built-in addresses, and only the fourth has the long connect time.
        const struct {
            std::wstring host;
            int port, ms;
        } want[] = {{L"told.test", 9443, 5000},
                    {L"good.test", 8443, 5000},
                    {homeDataDefault(), 8443, 5000},
                    {homeUpdSecond(), 8443, 15000}};
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(asked[i].host, want[i].host) << i;
            EXPECT_EQ(asked[i].port, want[i].port) << i;
            EXPECT_EQ(asked[i].options.connectTimeoutMs, want[i].ms) << i;
            EXPECT_EQ(asked[i].options.receiveTimeoutMs, 120000) << i;
            EXPECT_EQ(asked[i].options.sendTimeoutMs, 30000) << i;
        }
        rig.links.s->pinned.clear();
        rig.links.s->upgrade = {true, 101, 0, L"", WsStage::Upgrade, pin};
    }
    SrvRpc again;
    // The first address opens now, so open stops there and notes it as good together with its
    // port, told.test:9443.
    ASSERT_TRUE(again.open(err)) << err;
    flushFileWrites();
    std::lock_guard lock(serversMutex);
    const ServerPairs saved = serversLoad();
    EXPECT_NE(std::find(saved.begin(), saved.end(), std::pair<std::string, std::string>{"good upd", "told.test:9443"}),
              saved.end());
}

// A reply to an earlier request (or a push) coming first is skipped, and
// each request takes the next id.
TEST(SrvRpcCall, RepliesOfOtherIdsAreSkipped) {
    RpcRig rig;
    rig.links.s->peer = [](Script& s, const std::string& sent) {
        const J m = J::parse(sent);
        // For id 1 the stale reply carries id 0; for id 2 it carries 1, the id of a call already
        // answered.
        const long long id = m.get("id").int64(0);
        s.push(WsRead::Message, R"({"op":"b","k":"BNF:X"})");
        s.push(WsRead::Message, J::object({{"id", J(id - 1)}, {"r", "старый"}}).dump());
        // The true reply comes in two parts that are no JSON by themselves. The reader must join
        // them before the caller parses; for the first call they make {"id":1,"r":{"n":1}}.
        s.push(WsRead::Fragment, R"({"id":)");
        s.push(WsRead::Message, std::to_string(id) + R"(,"r":{"n":)" + std::to_string(id) + "}}");
    };
    SrvRpc rpc;
    rig.connect(rpc);
    EXPECT_EQ(rpc.call("wupdate", J::object({{"code", 9901}})).dump(), R"({"n":1})");
    EXPECT_EQ(rpc.call("wexez", J::object({{"off", 0}})).dump(), R"({"n":2})");
    std::lock_guard lock(rig.links.s->mu);
    ASSERT_EQ(rig.links.s->sent.size(), 2u);
    EXPECT_EQ(rig.links.s->sent[0], R"({"op":"call","id":1,"fn":"wupdate","a":{"code":9901}})");
    EXPECT_EQ(rig.links.s->sentKinds[0], WsSend::Text);
}

TEST(SrvRpcCall, FailuresOfACall) {
    RpcRig rig;
    struct Case {
        const char* name;
        std::function<void(Script&, const J&)> answer;
        std::string want;
    };
    // A close frame and a failed receive both end the reader, and the caller cannot tell one from
    // the other.
    const Case cases[] = {
        {"an error reply", [](Script& s, const J& m) { s.push(WsRead::Message, J::object({{"id", m.get("id")}, {"e", "нет версии"}}).dump()); },
         "нет версии"},
        {"a close frame", [](Script& s, const J&) { s.push(WsRead::Close, ""); }, "связь прервалась"},
        {"a failed receive", [](Script& s, const J&) { s.push(WsRead::Error, "", 12030); }, "связь прервалась"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.links.s->peer = [&c](Script& s, const std::string& sent) { c.answer(s, J::parse(sent)); };
        SrvRpc rpc;
        rig.connect(rpc);
        try {
            rpc.call("wupdate", J::object({}));
            ADD_FAILURE() << "no failure";
        } catch (const SrvRpcError& e) {
            EXPECT_EQ(std::string(e.what()), c.want);
        }
    }
    // Never connected: there is no socket, so the text is the dropped link's and comes without any
    // wait.
    SrvRpc never;
    try {
        never.call("wupdate", J::object({}));
        ADD_FAILURE() << "a call without a link";
    } catch (const SrvRpcError& e) {
        EXPECT_EQ(std::string(e.what()), "связь прервалась");
    }
}

// A server that takes the call and never answers, not even a close frame:
// the wait ends by the link's own bound.
TEST(SrvRpcCall, ASilentServerEndsTheWaitByTheBound) {
    RpcRig rig;
    // Without the shorter bound the test would sit for the full 120 s.
    srvRpcReplyWaitMs = 100;
    {
        std::lock_guard lock(rig.links.s->mu);
        // The send still succeeds here; only the reply never comes, so the text is the no-reply
        // one and not the dropped link's.
        rig.links.s->peer = nullptr;
        rig.links.s->deafPeer = true;
    }
    SrvRpc rpc;
    rig.connect(rpc);
    try {
        rpc.call("wupdate", J::object({}));
        ADD_FAILURE() << "no failure";
    } catch (const SrvRpcError& e) {
        EXPECT_EQ(std::string(e.what()), "сервер не ответил");
    }
    // The link is given up: a later call fails at once.
    EXPECT_THROW(rpc.call("wupdate", J::object({})), SrvRpcError);
}

TEST(SrvRpcUpload, PiecesAndProgress) {
    RpcRig rig;
    rig.links.s->peer = [](Script& s, const std::string& sent) {
        std::lock_guard lock(s.mu);
        // Only the last piece has the kind Binary, so the reply waits until the blob is whole; its
        // id is taken from the first frame sent, which is the call.
        if (s.sentKinds.back() != WsSend::Binary) return;
        const J call = J::parse(s.sent.front());
        s.reads.push_back({{WsRead::Message, 0, 0}, J::object({{"id", call.get("id")}, {"r", J::object({{"ok", true}, {"n", "17"}})}}).dump()});
        // The entry was made with a length of 0; without the true one the reader would append
        // nothing of the reply.
        s.reads.back().first.bytes = s.reads.back().second.size();
        s.cv.notify_all();
    };
    std::string blob(40000, '\0');
    // Seven and 256 share no factor, so each byte value occurs, zero included: a piece cut at a
    // zero byte would show.
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 7);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    SrvRpc rpc;
    rig.connect(rpc);
    const J r = rpc.upload("wreport", J::object({{"bin", 40000}}), blob, [&](std::uint64_t sent, std::uint64_t total) {
        calls.push_back({sent, total});
        return true;
    });
    EXPECT_EQ(r.get("n").str(), "17");
    EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{16384, 40000}, {32768, 40000}, {40000, 40000}}));
    std::lock_guard lock(rig.links.s->mu);
    const auto& sent = rig.links.s->sent;
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], R"({"op":"call","id":1,"fn":"wreport","a":{"bin":40000}})");
    EXPECT_EQ(sent[1].size(), 16384u);
    EXPECT_EQ(sent[2].size(), 16384u);
    EXPECT_EQ(sent[3].size(), 7232u);
    EXPECT_EQ(sent[1] + sent[2] + sent[3], blob);
    EXPECT_EQ(rig.links.s->sentKinds,
              (std::vector<WsSend>{WsSend::Text, WsSend::BinaryFragment, WsSend::BinaryFragment, WsSend::Binary}));
}

TEST(SrvRpcUpload, FailuresOfAnUpload) {
    RpcRig rig;
    const std::string blob(40000, 'x');
    // Runs one upload and returns the text of its failure. Script, proxy settings and records are
    // shared by the blocks below, so each one starts with what the one before left.
    auto failWith = [&](SrvRpc& rpc, const SrvRpc::Progress& progress) -> std::string {
        try {
            rpc.upload("wreport", J::object({}), blob, progress);
        } catch (const SrvRpcError& e) {
            return e.what();
        }
        return "no failure";
    };
    // No reply over a direct link: the hint to try a proxy.
    {
        rig.links.s->peer = [](Script& s, const std::string&) {
            std::lock_guard lock(s.mu);
            // The link closes once the blob is whole, so the upload fails with the lost-link text,
            // which for an upload is the same as the silent one.
            if (s.sentKinds.back() == WsSend::Binary) s.reads.push_back({{WsRead::Close, 0, 0}, ""});
            s.cv.notify_all();
        };
        SrvRpc rpc;
        rig.connect(rpc);
        EXPECT_EQ(failWith(rpc, {}),
                  "отправлено, но сервер не ответил — попробуйте через прокси (выбор — в окне «Техподдержка» или ⚙ → "
                  "Обновление)");
    }
    // ... through a proxy: its name instead.
    {
        {
            std::lock_guard lock(proxyListMutex);
            proxyList = {proxyRow(L"офис")};
            // The proxy stays chosen for the blocks that follow, yet their texts do not name it:
            // failures before the blob is out carry no label.
            updProxy = 0;
        }
        proxySessionOpener = [](const std::wstring&, bool) { return reinterpret_cast<HttpHandle>(0x1234); };
        SrvRpc rpc;
        rig.connect(rpc);
        EXPECT_EQ(failWith(rpc, {}), "отправлено, но сервер не ответил (через прокси «офис, HTTP»)");
    }
    // The progress callback stops it after the second piece.
    {
        SrvRpc rpc;
        rig.connect(rpc);
        // True at 16384, false at 32768: 32768 of 40000 is 81.92 %, and the text shows it cut to
        // 81.
        EXPECT_EQ(failWith(rpc, [](std::uint64_t sent, std::uint64_t) { return sent < 32768; }),
                  "отправка идёт больше 5 минут — связь слишком медленная (отправлено 81%)");
    }
    // A piece that cannot be sent: the share sent before it.
    {
        SrvRpc rpc;
        rig.connect(rpc);
        // Frames of the earlier blocks are still on record, so the peer counts from here.
        const std::size_t before = rig.links.s->sentCount();
        rig.links.s->peer = [before](Script& s, const std::string&) {
            std::lock_guard lock(s.mu);
            // The second piece then fails with 16384 of 40000 bytes sent, which is 40.96 % and
            // shown as 40.
            if (s.sent.size() >= before + 2) s.failSends = true;   // after the call and the first piece
        };
        EXPECT_EQ(failWith(rpc, {}), "связь оборвалась на 40% отправки");
        // Declared after rpc, so the lock is let go before rpc's destructor closes the socket.
        std::lock_guard lock(rig.links.s->mu);
        rig.links.s->failSends = false;
    }
    // The call frame itself.
    {
        SrvRpc rpc;
        rig.connect(rpc);
        {
            std::lock_guard lock(rig.links.s->mu);
            // Set after connect, so the link opens and the very first frame fails.
            rig.links.s->failSends = true;
        }
        EXPECT_EQ(failWith(rpc, {}), "связь прервалась в самом начале");
        std::lock_guard lock(rig.links.s->mu);
        rig.links.s->failSends = false;
    }
}

// An empty blob sends nothing after the call frame.
TEST(SrvRpcUpload, AnEmptyBlobSendsOnlyTheCall) {
    RpcRig rig;
    SrvRpc rpc;
    rig.connect(rpc);
    int progress = 0;
    // The rig's peer answers the call frame itself, so a reply comes with no blob sent, and its fn
    // shows that it is this call's.
    EXPECT_EQ(rpc.upload("wreport", J::object({}), "", [&](std::uint64_t, std::uint64_t) { return ++progress > 0; })
                  .get("fn")
                  .str(),
              "wreport");
    EXPECT_EQ(progress, 0);
    EXPECT_EQ(rig.links.s->sentCount(), 1u);
}

}  // namespace
