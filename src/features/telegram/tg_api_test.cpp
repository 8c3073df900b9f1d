/*
 * Checks how the bot's outgoing requests are queued, built, routed and retried, with no network,
 * no real waiting and no real randomness. Pushes such as tgSendMessage and tgUpload put requests
 * in a queue, and each tgSendOnce call takes one step on the request at its front, while tgRequest
 * skips the queue and tries the routes directly. The lambda in api plays the transport; calls and
 * sleeps record what was sent and how long the sender would have paused. The bot must be active
 * before a push, or nothing is queued, and a changed route setting takes effect through
 * tgRebuildRoutes.
 */
#include "features/telegram/tg_api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/texts.h"
#include "ui/shared_geometry.h"
#include "core/format.h"
#include "tg_test_rig.h"
#include "proxy_state.h"

namespace {

class TgQueueTest : public TgRig {};

BotApiReply ok(const std::string& body = R"({"ok":true,"result":true})") { return {200, body}; }

// Two HTTP proxies in the list, "A" and "B".
struct TwoProxies {
    // As a member it is constructed before the constructor body adds to proxyList, and it lives as
    // long as the TwoProxies object does.
    ProxyStateGuard guard;
    TwoProxies() {
        std::lock_guard<std::mutex> lk(proxyListMutex);
        for (const wchar_t* name : {L"A", L"B"}) {
            ProxyDef d;
            d.name = name;
            // The wstring makes this a comparison of text; two plain wchar_t pointers would be
            // compared by address.
            d.host = name == std::wstring(L"A") ? L"10.0.0.1" : L"10.0.0.2";
            d.port = 3128;
            proxyList.push_back(d);
        }
    }
};

}  // namespace

// Two conditions are tested one at a time: an inactive bot queues neither messages nor other
// methods, and an active one still ignores chat 0. The last push shows that the same message
// passes once both are met.
TEST_F(TgQueueTest, PushesWhileTheBotIsNotActiveQueueNothing) {
    tgSendMessage(42, "x");
    tgPush("answerCallbackQuery", J::object({{"callback_query_id", "1"}}));
    EXPECT_TRUE(queued().empty());
    tgActive = true;
    tgSendMessage(0, "to nobody");
    EXPECT_TRUE(queued().empty());
    tgSendMessage(42, "x");
    EXPECT_EQ(queued().size(), 1u);
}

TEST_F(TgQueueTest, AtMost301WaitAndTheOldestGoes) {
    tgActive = true;
    // Texts n0 to n300 fill the queue exactly to its bound. The 302nd push removes n0, so the
    // front becomes n1 and the size stays 301.
    for (int i = 0; i < 301; ++i) tgSendMessage(42, "n" + std::to_string(i));
    ASSERT_EQ(queued().size(), 301u);
    tgSendMessage(42, "last");
    const std::vector<std::string> texts = messagesTo(42);
    ASSERT_EQ(texts.size(), 301u);
    EXPECT_EQ(texts.front(), "n1");
    EXPECT_EQ(texts.back(), "last");
}

// The keys in the order Telegram's own examples give them, the text cut to
// whole characters.
TEST_F(TgQueueTest, MessageJsonAndTheCutOfALongText) {
    tgActive = true;
    // This chat id does not fit in 32 bits, so it also shows that ids stay 64-bit up to the JSON.
    // The markup and the bare & must come out unchanged, because the caller, not the queue, is
    // responsible for HTML escaping.
    tgSendMessage(-1001234567890, "<b>a</b> & b");
    tgSendMessage(7, "x", J::object({{"k", 1}}));
    std::string longText;
    while (longText.size() < 5000) longText += "ж";   // two bytes each
    // The leading "a" shifts the letters to bytes 1-2, 3-4 and so on up to 3989-3990. A cut after
    // 3990 bytes would therefore split a letter, and the kept part must shrink to 3989 bytes.
    longText = "a" + longText.substr(0, 4999);          // 5000 bytes, every cut inside a letter
    tgSendMessage(7, longText);
    const std::vector<TgRequest> q = queued();
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].method, "sendMessage");
    EXPECT_EQ(q[0].contentType, "application/json");
    EXPECT_EQ(q[0].body, R"({"chat_id":-1001234567890,"text":"<b>a</b> & b","parse_mode":"HTML",)"
                         R"("disable_web_page_preview":true})");
    EXPECT_EQ(q[1].body, R"({"chat_id":7,"text":"x","parse_mode":"HTML","disable_web_page_preview":true,)"
                         R"("reply_markup":{"k":1}})");
    const std::string sent = J::parse(q[2].body).get("text").str();
    ASSERT_GE(sent.size(), 3u);
    // The ellipsis takes three bytes in UTF-8, which is why three bytes are compared here and
    // removed below.
    EXPECT_EQ(sent.substr(sent.size() - 3), "…");
    const std::string kept = sent.substr(0, sent.size() - 3);
    EXPECT_LE(kept.size(), 3990u);
    EXPECT_GE(kept.size(), 3989u);
    EXPECT_EQ(kept, utf8Cut(longText, 3990));
    // A text of exactly 4000 bytes goes whole.
    clearQueued();
    tgSendMessage(7, std::string(4000, 'q'));
    EXPECT_EQ(messagesTo(7).at(0).size(), 4000u);
}

TEST_F(TgQueueTest, RoutesInOrderAndTheOneThatAnsweredFirst) {
    TwoProxies proxies;
    // Setting -2 means every usable route: direct first, then the proxies in list order.
    tgState.route = -2;
    tgRebuildRoutes();
    {
        std::lock_guard<std::mutex> lk(tgClientMutex);
        ASSERT_EQ(tgRoutes.size(), 3u);
        EXPECT_TRUE(tgRoutes[0].direct);
        EXPECT_EQ(tgRoutes[1].row, 0);
        EXPECT_EQ(tgRoutes[2].row, 1);
        EXPECT_EQ(tgRoutes[2].route.proxy, L"10.0.0.2:3128");
    }
    // A default BotApiReply has status 0 and counts as no answer, so tgRequest moves on to the
    // next route. Only proxy B answers here, which forces all three routes to be tried.
    api = [](const TgCall& c) { return c.proxy == L"10.0.0.2:3128" ? ok() : BotApiReply{}; };
    EXPECT_EQ(tgRequest(rigToken, "getMe", "", "", 15000, 15000).status, 200);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[0].direct);
    EXPECT_EQ(calls[1].proxy, L"10.0.0.1:3128");
    EXPECT_EQ(calls[2].proxy, L"10.0.0.2:3128");
    // tgLastRoute holds the proxy's row in the list, not its position in tgRoutes: B is row 1
    // although it is the third route. Direct is stored as -1.
    EXPECT_EQ(tgLastRoute.load(), 1);
    EXPECT_EQ(calls[0].call.path, std::string("/bot") + rigToken + "/getMe");
    EXPECT_TRUE(calls[0].call.body.empty());
    EXPECT_EQ(calls[0].call.sendMs, 15000);
    calls.clear();
    // Proxy 1 first, then the others in their order.
    api = [](const TgCall&) { return BotApiReply{}; };
    EXPECT_EQ(tgRequest(rigToken, "getMe", "", "", 15000, 15000).status, 0);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].proxy, L"10.0.0.2:3128");
    EXPECT_TRUE(calls[1].direct);
    EXPECT_EQ(calls[2].proxy, L"10.0.0.1:3128");
    EXPECT_EQ(tgLastRoute.load(), 1);   // no answer changes nothing
    // One log line per change of route, none for further answers.
    api = [](const TgCall& c) { return c.direct ? ok() : BotApiReply{}; };
    // The first of these two requests still starts with B, gets nothing and succeeds directly,
    // which changes the route and writes a line. The second starts with direct and writes none.
    // Together with the earlier line for B that makes two.
    tgRequest(rigToken, "getMe", "", "", 1, 1);
    tgRequest(rigToken, "getMe", "", "", 1, 1);
    const std::string log = dir.logText();
    EXPECT_NE(log.find("Telegram-бот: связь через прокси «B, HTTP»\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Telegram-бот: связь напрямую\r\n"), std::string::npos) << log;
    std::size_t lines = 0;
    for (std::size_t at = log.find("Telegram-бот: связь"); at != std::string::npos;
         at = log.find("Telegram-бот: связь", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u);
    // The token is part of every request path, so the log must be checked for it explicitly.
    EXPECT_EQ(log.find(rigToken), std::string::npos);
}

TEST_F(TgQueueTest, RouteSettings) {
    TwoProxies proxies;
    {
        // A row without an address cannot carry a request.
        std::lock_guard<std::mutex> lk(proxyListMutex);
        // This becomes row 2, with a name but neither host nor port set.
        ProxyDef d;
        d.name = L"empty";
        proxyList.push_back(d);
    }
    struct Case {
        int32_t setting;
        std::vector<int32_t> rows;   // -1 direct
    };
    // Setting -2 leaves out the unusable row 2, and choosing that row by itself gives an empty
    // list. Settings 3 and 7 point past the three rows and fall back to direct, so a proxy removed
    // from the list does not silence the bot.
    const Case cases[] = {{-2, {-1, 0, 1}}, {-1, {-1}}, {0, {0}}, {1, {1}}, {2, {}}, {3, {-1}}, {7, {-1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        std::vector<int32_t> got;
        for (const TgRoute& r : tgRouteList(c.setting, 3)) got.push_back(r.direct ? -1 : r.row);
        EXPECT_EQ(got, c.rows);
    }
    // No route at all (an unusable proxy chosen): the request goes direct.
    tgState.route = 2;
    tgRebuildRoutes();
    api = [](const TgCall&) { return ok(); };
    tgRequest(rigToken, "getMe", "", "", 1, 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].direct);
    // The number counts usable proxies, so it is 2 although the list has three rows. A single
    // chosen proxy is named together with its type.
    EXPECT_EQ(tgRoutesText(tgRouteList(-2, 3)), L"напрямую и через 2 прокси");
    EXPECT_EQ(tgRoutesText(tgRouteList(-1, 3)), L"напрямую");
    EXPECT_EQ(tgRoutesText(tgRouteList(1, 3)), L"через прокси «B, HTTP»");
}

// The multipart form as Telegram reads it: the plain fields in order, then
// the file part, with a boundary of two random numbers.
TEST_F(TgQueueTest, UploadBodyByteForByte) {
    activate();
    // The boundary joins two successive random numbers, and the rig's source counts up by one:
    // 305419896, then 305419897.
    nextRandom = 305419896;
    // The explicit length 8 keeps the NUL byte inside the data; without it the string would end
    // after six bytes.
    tgUpload(4242, "sendPhoto", "photo", "ladder.png", "image/png", std::string("\x89PNG\r\n\0x", 8), "",
             "<b>BNF BTC/USDT</b> · 14:20");
    ASSERT_EQ(queued().size(), 1u);
    EXPECT_FALSE(queued()[0].slow);
    api = [](const TgCall&) { return ok(); };
    TgSender s;
    EXPECT_TRUE(tgSendOnce(s, 0));
    ASSERT_EQ(calls.size(), 1u);
    const std::string b = "----vtl305419896305419897";
    EXPECT_EQ(calls[0].call.contentType, "multipart/form-data; boundary=" + b);
    // The expected body is written out by hand rather than built with the code under test. The
    // last boundary ends with two extra dashes, which close the form.
    const std::string want = "--" + b + "\r\nContent-Disposition: form-data; name=\"chat_id\"\r\n\r\n4242\r\n" +
                             "--" + b + "\r\nContent-Disposition: form-data; name=\"caption\"\r\n\r\n" +
                             "<b>BNF BTC/USDT</b> · 14:20\r\n" +
                             "--" + b + "\r\nContent-Disposition: form-data; name=\"parse_mode\"\r\n\r\nHTML\r\n" +
                             "--" + b + "\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"ladder.png\"\r\n" +
                             "Content-Type: image/png\r\n\r\n" + std::string("\x89PNG\r\n\0x", 8) + "\r\n--" + b +
                             "--\r\n";
    EXPECT_EQ(calls[0].call.body, want);
    EXPECT_EQ(calls[0].call.path, std::string("/bot") + rigToken + "/sendPhoto");
    EXPECT_EQ(calls[0].call.sendMs, 60000);
    EXPECT_TRUE(queued().empty());
}

TEST_F(TgQueueTest, UploadOfAFileOnDiskTakesTheLongTimeOuts) {
    activate();
    const std::filesystem::path file = dir.fs() / "video.mp4";
    {
        // The inner block closes the stream, so the bytes are on disk before the sender reads the
        // file.
        std::ofstream f(file, std::ios::binary);
        f << "MP4DATA";
    }
    // With the data argument empty, the content comes from the path. The name sent to Telegram is
    // the fourth argument, vantrel.mp4, not the name on disk.
    tgUpload(5, "sendVideo", "video", "vantrel.mp4", "video/mp4", "", toUtf8(file.wstring()), "c");
    api = [](const TgCall&) { return ok(); };
    TgSender s;
    tgSendOnce(s, 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].call.sendMs, 900000);
    EXPECT_EQ(calls[0].call.receiveMs, 300000);
    EXPECT_NE(calls[0].call.body.find("filename=\"vantrel.mp4\"\r\nContent-Type: video/mp4\r\n\r\nMP4DATA\r\n"),
              std::string::npos);
}

TEST_F(TgQueueTest, FilesUpTo49MebibytesGoAndLargerOnesAreNamed) {
    activate();
    api = [](const TgCall&) { return ok(); };
    TgSender s;
    // Exactly the maximum is still allowed. The limit applies to the file alone, so the body with
    // its form fields may exceed it.
    tgUpload(5, "sendVideo", "video", "v.mp4", "video/mp4", std::string(tgUploadMaxBytes, 'v'), "", "");
    tgSendOnce(s, 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_GT(calls[0].call.body.size(), tgUploadMaxBytes);
    calls.clear();
    // The & in the name matters: the notice goes out as HTML, so the path has to be escaped in it.
    const std::filesystem::path file = dir.fs() / "big & co.mp4";
    {
        std::ofstream f(file, std::ios::binary);
        f << std::string(tgUploadMaxBytes + 1, 'v');
    }
    const std::string path = toUtf8(file.wstring());
    tgUpload(5, "sendVideo", "video", "v.mp4", "video/mp4", "", path, "");
    // The size is judged in this step, not at the push: no call is made, the upload leaves the
    // queue and a notice to the same chat takes its place.
    tgSendOnce(s, 0);
    EXPECT_TRUE(calls.empty());
    const std::string escaped = htmlEscape(path);
    EXPECT_EQ(messagesTo(5), std::vector<std::string>{"Файл больше 50 МБ — Telegram не примет его от бота. Он "
                                                      "сохранён на компьютере: " + escaped});
    EXPECT_NE(escaped.find("big &amp; co.mp4"), std::string::npos);
}

TEST_F(TgQueueTest, FloodWaitsAsTelegramAsks) {
    activate();
    struct Case {
        const char* reply;
        int64_t waitMs;
    };
    // retry_after is in seconds and is held between 1 and 60: 0 gives 1000 ms, 7 gives 7000 and
    // 120 gives 60000. Without the field, or with an empty body, the wait is 3000 ms.
    const Case cases[] = {
        {R"({"ok":false,"error_code":429,"parameters":{"retry_after":0}})", 1000},
        {R"({"ok":false,"error_code":429,"parameters":{"retry_after":120}})", 60000},
        {R"({"ok":false,"error_code":429,"parameters":{"retry_after":7}})", 7000},
        {R"({"ok":false,"error_code":429})", 3000},
        {"", 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        clearQueued();
        sleeps.clear();
        calls.clear();
        tgSendMessage(42, "hello");
        int n = 0;
        api = [&](const TgCall&) { return ++n == 1 ? BotApiReply{429, c.reply} : ok(); };
        TgSender s;
        // Starting from 5 makes the reset visible: a flood wait is an answer, so it clears the
        // count of failed attempts.
        s.attempts = 5;
        tgSendOnce(s, 0);
        EXPECT_EQ(sleeps, std::vector<int64_t>{c.waitMs});
        EXPECT_EQ(s.attempts, 0);
        EXPECT_EQ(queued().size(), 1u);   // the same request again
        tgSendOnce(s, 0);
        EXPECT_TRUE(queued().empty());
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].call.body, calls[1].call.body);
    }
    EXPECT_EQ(dir.logText().find("429"), std::string::npos);   // no log line for a flood wait
}

// Without any answer the request is tried 40 times over 16 minutes of
// pauses, then dropped with one line; the next one starts afresh.
TEST_F(TgQueueTest, GivesUpAfterFortyAttemptsOnTheFakeClock) {
    activate();
    tgSendMessage(42, "first");
    tgSendMessage(42, "second");
    TgSender s;
    const int64_t start = clock;
    for (int i = 0; i < 39; ++i) {
        tgSendOnce(s, 0);
        ASSERT_EQ(queued().size(), 2u) << i;
    }
    ASSERT_EQ(sleeps.size(), 39u);
    // The pause grows by 2 s per attempt and reaches its 30 s ceiling at the 15th. The first 15
    // add up to 240 s and the other 24 to 720 s, together the 960000 ms checked below.
    for (int i = 0; i < 15; ++i) EXPECT_EQ(sleeps[i], 2000 * (i + 1));
    for (int i = 15; i < 39; ++i) EXPECT_EQ(sleeps[i], 30000);
    EXPECT_EQ(clock - start, 960000);
    tgSendOnce(s, 0);   // the 40th
    EXPECT_EQ(sleeps.size(), 39u);   // goes on at once
    EXPECT_EQ(messagesTo(42), std::vector<std::string>{"second"});
    EXPECT_EQ(s.attempts, 0);
    EXPECT_NE(dir.logText().find("! Telegram-бот: sendMessage не доставлен за 15 мин — пропущен\r\n"), std::string::npos);
    // The second message starts its own count, so its first pause is 2000 ms again and the calls
    // come to 40 + 1.
    tgSendOnce(s, 0);
    EXPECT_EQ(sleeps.back(), 2000);
    EXPECT_EQ(calls.size(), 41u);
}

TEST_F(TgQueueTest, RefusedRequestsAreLoggedOnceAndDropped) {
    activate();
    tgSendMessage(42, "x");
    tgSendMessage(42, "y");
    // A 400 is a final answer, so one step drops the request without a pause, and the description
    // from the reply goes into the log.
    api = [](const TgCall&) { return BotApiReply{400, R"({"ok":false,"description":"Bad Request: chat not found"})"}; };
    TgSender s;
    tgSendOnce(s, 0);
    EXPECT_EQ(messagesTo(42), std::vector<std::string>{"y"});
    EXPECT_TRUE(sleeps.empty());
    EXPECT_NE(dir.logText().find("! Telegram-бот: sendMessage не принят — HTTP 400 Bad Request: chat not found\r\n"),
              std::string::npos);
}

TEST_F(TgQueueTest, SwitchedOffOrWithoutTokenTheSenderDropsTheQueue) {
    activate();
    tgSendMessage(42, "x");
    tgActive = false;
    TgSender s;
    // The result is true although nothing was sent: dropping the queue counts as work done. Only
    // an empty queue gives false, as the last line of the test shows.
    EXPECT_TRUE(tgSendOnce(s, 0));
    EXPECT_TRUE(queued().empty());
    tgActive = true;
    tgSendMessage(42, "y");
    {
        KeyFile& f = keyFile();
        std::lock_guard<std::mutex> lk(f.mu);
        // The message was queued while the token existed, so its loss must be noticed when
        // sending, not only when pushing.
        f.entries.erase("tgbot.token");
    }
    EXPECT_TRUE(tgSendOnce(s, 0));
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(tgSendOnce(s, 0));   // nothing left
}

// The one in flight stays first; when the bound drops it meanwhile, its
// answer removes no other request.
TEST_F(TgQueueTest, TheBoundMayDropTheRequestInFlight) {
    activate();
    tgSendMessage(42, "in flight");
    api = [](const TgCall&) {
        // These pushes run inside tgSendOnce, during the call. With the request in flight there
        // are 302, so that one is dropped as the oldest. If success simply removed the front,
        // "later 0" would be lost and 300 would remain.
        for (int i = 0; i < 301; ++i) tgSendMessage(42, "later " + std::to_string(i));
        return ok();
    };
    TgSender s;
    tgSendOnce(s, 0);
    const std::vector<std::string> left = messagesTo(42);
    ASSERT_EQ(left.size(), 301u);
    EXPECT_EQ(left.front(), "later 0");
}
