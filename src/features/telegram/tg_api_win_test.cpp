// The bot's requests over WinHTTP against the local Bot API server
// (tests/servers/telegram_role.py), directly and through a real proxy
// (tinyproxy of proxy_role.py): what the server received, byte for byte, and
// what the reader and the sender make of its answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/json.h"
#include "features/telegram/tg_api.h"
#include "features/telegram/tg_poll.h"
#include "tg_test_rig.h"
#include "net/bot_api.h"
#include "net/hash.h"
#include "net/hosts.h"
#include "proxy_state.h"
#include "test_servers.h"

namespace {

// Zero stands for a server that is not running; SetUp then skips the test.
int rolePort() { return testsrv::envPort("VD_TG_PORT"); }
int roleControl() { return testsrv::envPort("VD_TG_CONTROL"); }

J role(const std::string& method, const std::string& path, const std::string& body = "") {
    return J::parse(testsrv::control(roleControl(), method, path, body));
}

// Fetches the requests for one Bot API method that the server has recorded since the last reset,
// in the order it lists them. The named variable all keeps the parsed tree alive while the loop
// walks a part of it.
std::vector<J> received(const std::string& method) {
    std::vector<J> out;
    const J all = role("GET", "/requests?method=" + method);
    for (const J& r : all.get("requests").items) out.push_back(r);
    return out;
}

// Returns the whole log of the open HTTP proxy, including earlier tests' entries. A caller has to
// note its length first and search only what was added after that.
std::string proxyLog() {
    return J::parse(testsrv::control(testsrv::envPort("VD_PROXY_CONTROL"), "GET", "/logs", "")).get("http_open").str();
}

// The rig with its fake transport taken out, so requests really travel through WinHTTP, while
// pauses and random numbers remain the rig's. The host map leads the Bot API's usual name to the
// local server, so the code under test needs no special address.
class TgWire : public TgRig {
protected:
    ProxyStateGuard proxies;

    void SetUp() override {
        TgRig::SetUp();
        // The skip leaves SetUp at once, but GoogleTest still runs TearDown. The base SetUp
        // therefore has to come before it, so that the base TearDown has something to undo.
        if (rolePort() == 0) GTEST_SKIP() << "no local Bot API server";
        tgHooks.transport = nullptr;   // WinHTTP
        setHostMapText("api.telegram.org localhost:" + std::to_string(rolePort()) + "\n");
        // The server outlives a single test; the reset lets each one count its requests from zero
        // and drops leftover script rules.
        role("POST", "/reset", "{}");
        activate();
    }
    void TearDown() override {
        setHostMapText("");
        resetProxyState();
        TgRig::TearDown();
    }
    // The order of calls decides the row number that tgState.route refers to. The routes are not
    // rebuilt here, so call tgRebuildRoutes afterwards.
    void addProxy(int port) {
        ProxyDef d;
        d.name = L"tinyproxy";
        d.host = L"127.0.0.1";
        d.port = port;
        std::lock_guard<std::mutex> lk(proxyListMutex);
        proxyList.push_back(d);
    }
};

}  // namespace

TEST_F(TgWire, ARequestReachesTheBotApiWithItsToken) {
    // With both the content type and the body empty the request goes out as GET, which the server
    // confirms below.
    const TgAnswer a = tgRequest(rigToken, "getMe", "", "", 15000, 15000);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(J::parse(a.body).get("result").get("username").str(), std::getenv("VD_TG_BOT"));
    const std::vector<J> got = received("getMe");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].get("verb").str(), "GET");
    EXPECT_EQ(got[0].get("path").str(), std::string("/bot") + rigToken + "/getMe");
    EXPECT_EQ(tgLastRoute.load(), -1);
    EXPECT_EQ(dir.logText().find(rigToken), std::string::npos);
}

// Route -2 with a dead proxy and a working one: whichever answered last goes
// first; the dead one costs a try only when the others fail.
TEST_F(TgWire, TheRouteThatAnsweredGoesFirst) {
    const int open = testsrv::envPort("VD_HTTP_PROXY_OPEN_PORT");
    if (open == 0) GTEST_SKIP() << "no proxies";
    addProxy(9);      // nothing listens there
    addProxy(open);
    tgState.route = 1;   // only through the working proxy
    tgRebuildRoutes();
    // Only log text after this length belongs to the next request. Its CONNECT line names
    // localhost, which shows that the host map is applied before the proxy is asked for a tunnel.
    const std::size_t before = proxyLog().size();
    ASSERT_EQ(tgRequest(rigToken, "getMe", "", "", 15000, 15000).status, 200);
    EXPECT_EQ(tgLastRoute.load(), 1);
    EXPECT_NE(proxyLog().substr(before).find("CONNECT localhost:" + std::to_string(rolePort())), std::string::npos);
    tgState.route = 0;   // only through the dead one
    tgRebuildRoutes();
    // The failure leaves tgLastRoute at 1, and the next step relies on that to see the working
    // proxy tried first.
    EXPECT_EQ(tgRequest(rigToken, "getMe", "", "", 15000, 15000).status, 0);
    tgState.route = -2;
    tgRebuildRoutes();
    ASSERT_EQ(tgRequest(rigToken, "getMe", "", "", 15000, 15000).status, 200);
    // Proxy 1 went first: the direct route, which works, would have answered.
    EXPECT_EQ(tgLastRoute.load(), 1);
    // Setting the value by hand puts the direct route first. It answers, so the value stays -1
    // although the proxy would work too.
    tgLastRoute = -1;
    ASSERT_EQ(tgRequest(rigToken, "getMe", "", "", 15000, 15000).status, 200);
    EXPECT_EQ(tgLastRoute.load(), -1);
    const std::string log = dir.logText();
    EXPECT_NE(log.find("Telegram-бот: связь через прокси «tinyproxy, HTTP»"), std::string::npos) << log;
    EXPECT_EQ(log.find(rigToken), std::string::npos);
}

TEST_F(TgWire, TheUploadArrivesByteForByte) {
    nextRandom = 1000;
    // The length of 16 is needed because of the two NUL bytes: eight signature bytes, the two
    // zeros and the six letters of "binary".
    const std::string file("\x89PNG\r\n\x1a\n\0\0binary", 16);
    tgUpload(4242, "sendPhoto", "photo", "ladder.png", "image/png", file, "", "<b>BNF BTC/USDT</b>");
    // The copy is taken before sending, because a delivered request leaves the queue. It is needed
    // below to build the expected body.
    TgRequest r = queued().at(0);
    TgSender s;
    tgSendOnce(s, 0);
    const std::vector<J> got = received("sendPhoto");
    ASSERT_EQ(got.size(), 1u);
    // The random numbers 1000 and 1001, joined without a separator.
    const std::string boundary = "----vtl10001001";
    EXPECT_EQ(got[0].get("content_type").str(), "multipart/form-data; boundary=" + boundary);
    // The body holds bytes that are not valid text, so it is compared in base64. The expected
    // value comes from tgMultipart itself and so proves only the transport; the form as parsed by
    // the server, checked next, proves the format.
    EXPECT_EQ(got[0].get("body_b64").str(), base64(bytesOf(tgMultipart(r, file, boundary))));
    const J& form = got[0].get("form");
    EXPECT_EQ(form.get("order").dump(), R"(["chat_id","caption","parse_mode","photo"])");
    EXPECT_EQ(form.get("fields").dump(), R"([["chat_id","4242"],["caption","<b>BNF BTC/USDT</b>"],["parse_mode","HTML"]])");
    EXPECT_EQ(form.get("file").get("filename").str(), "ladder.png");
    EXPECT_EQ(form.get("file").get("size").asInt64(0), 16);
    EXPECT_TRUE(queued().empty());
}

TEST_F(TgWire, AFloodWaitThenTheSameMessageAgain) {
    // The rule applies once: the first sendMessage gets a flood wait of 0 seconds, which the
    // sender raises to its minimum of 1000 ms, and the second is accepted.
    role("POST", "/script", R"({"rules":[{"method":"sendMessage","retry_after":0,"times":1}]})");
    tgSendMessage(4242, "Проверка <b>связи</b>");
    TgSender s;
    tgSendOnce(s, 0);
    EXPECT_EQ(sleeps, std::vector<int64_t>{1000});
    tgSendOnce(s, 0);
    const std::vector<J> got = received("sendMessage");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].get("body").str(), got[1].get("body").str());
    EXPECT_EQ(got[1].get("json").get("text").str(), "Проверка <b>связи</b>");
    EXPECT_NE(got[1].get("headers").dump().find("application/json"), std::string::npos);
    EXPECT_TRUE(queued().empty());
}

TEST_F(TgWire, TheReaderTakesPushedUpdatesAndConfirmsThem) {
    // The highest id pushed is 9, so the next poll must ask from offset 10. Bot API treats that as
    // confirmation of everything below it.
    role("POST", "/push",
         R"({"updates":[{"update_id":7,"message":{"text":"a"}},{"update_id":8,"message":{"text":"b"}},)"
         R"({"update_id":9,"callback_query":{"id":"q"}}]})");
    TgPollState st;
    tgPollOnce(st);
    {
        // The block releases the lock before the next tgPollOnce, which adds to the same queue.
        std::lock_guard<std::mutex> lk(tgUpdateMutex);
        ASSERT_EQ(tgUpdateQueue().size(), 3u);
        EXPECT_EQ(tgUpdateQueue().front().get("message").get("text").str(), "a");
    }
    EXPECT_EQ(tgBotNameCopy(), std::getenv("VD_TG_BOT"));
    role("POST", "/push", R"({"updates":[{"update_id":10,"message":{"text":"c"}}]})");
    tgPollOnce(st);
    const std::vector<J> polls = received("getUpdates");
    ASSERT_EQ(polls.size(), 2u);
    // The encoded part is the JSON list ["message","callback_query"]; the first poll starts at
    // offset 0.
    EXPECT_EQ(polls[0].get("query").str(), "timeout=20&offset=0&allowed_updates=%5B%22message%22%2C%22callback_query%22%5D");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(polls[1].get("query").str().rfind("timeout=20&offset=10&", 0), 0u);
}

TEST_F(TgWire, AWebhookConflictDeletesTheWebhook) {
    // The conflict is scripted for one getUpdates only. A single tgPollOnce must answer it by
    // deleting the webhook and then pausing 10 s.
    role("POST", "/script",
         R"({"rules":[{"method":"getUpdates","status":409,"times":1,"body":{"ok":false,"error_code":409,)"
         R"("description":"Conflict: can't use getUpdates method while webhook is active"}}]})");
    TgPollState st;
    tgPollOnce(st);
    EXPECT_EQ(received("deleteWebhook").size(), 1u);
    EXPECT_EQ(sleeps, std::vector<int64_t>{10000});
}

TEST_F(TgWire, ARefusedTokenIsSaidInTheStatus) {
    role("POST", "/script", R"({"rules":[{"method":"getMe","status":401,"body":{"ok":false,"error_code":401}}]})");
    TgPollState st;
    // The reader asks getMe before it polls, so a 401 there ends the step with a 15 s pause and
    // getUpdates is never sent.
    tgPollOnce(st);
    EXPECT_EQ(sleeps, std::vector<int64_t>{15000});
    EXPECT_TRUE(received("getUpdates").empty());
}

// A server that takes the request and never answers, and one that drops the
// connection: both count as no answer on that route.
TEST_F(TgWire, SilenceAndDroppedConnectionsAreNoAnswer) {
    role("POST", "/script", R"({"rules":[{"method":"sendMessage","drop":true,"times":1}]})");
    tgSendMessage(4242, "x");
    TgSender s;
    // A dropped connection counts as a failed attempt, not as a refusal: the counter goes to 1 and
    // the message stays queued for another try.
    tgSendOnce(s, 0);
    EXPECT_EQ(s.attempts, 1);
    EXPECT_EQ(queued().size(), 1u);
    const TgAnswer a = tgRequest(rigToken, "getMe", "", "", 2000, 2000);
    EXPECT_EQ(a.status, 200);
    // The server stays silent for 8 s, but the request waits only 2 s for an answer. This limit
    // runs in real time inside WinHTTP, not on the rig's clock, so the test really takes that
    // long.
    role("POST", "/script", R"({"rules":[{"method":"getMe","silent_ms":8000,"times":1}]})");
    EXPECT_EQ(tgRequest(rigToken, "getMe", "", "", 2000, 2000).status, 0);
}
