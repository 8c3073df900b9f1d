/*
 * Drives tgPollOnce one round at a time against a scripted Telegram and checks what it sent, how
 * long it slept, the status line and the queue. The rig's api handler answers each request, while
 * calls and sleeps record them in order, so the tests address requests by index: a round that
 * needs the name adds a getMe and then a getUpdates, a later one only the getUpdates. The offset
 * is checked where it matters, in the query of the following poll. Some handlers raise
 * tgGeneration while they answer, which stands for a switch or a new token in the middle of a
 * request.
 */
#include "features/telegram/tg_poll.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/format.h"
#include "core/status_texts.h"
#include "tg_test_rig.h"

namespace {

class TgPollTest : public TgRig {
protected:
    // Kept across the rounds of one test, new for the next: generation starts at -1, so the first
    // active round begins a new run.
    TgPollState st;
    std::string status() const { return toUtf8(tgStatus()); }
    // Takes tgUpdateMutex itself, so a test must not call it while holding that lock; hence the
    // small scopes around direct uses of the queue.
    static std::size_t waiting() {
        std::lock_guard<std::mutex> lk(tgUpdateMutex);
        return tgUpdateQueue().size();
    }
    // getMe answers; the long polls answer with the given replies in turn.
    void script(std::vector<BotApiReply> polls) {
        polls_ = std::move(polls);
        // Each getUpdates uses up one reply. With none left it gets the empty reply, which the
        // reader treats as no answer, so a test that runs more rounds than it scripted meets the
        // back-off.
        api = [this](const TgCall& c) -> BotApiReply {
            if (c.method() == "getMe") return {200, R"({"ok":true,"result":{"id":1,"username":"my_bot"}})"};
            if (c.method() == "getUpdates" && !polls_.empty()) {
                BotApiReply r = polls_.front();
                polls_.erase(polls_.begin());
                return r;
            }
            if (c.method() == "deleteWebhook") return {200, R"({"ok":true,"result":true})"};
            return {};
        };
    }
    static BotApiReply updates(std::initializer_list<int> ids) {
        std::string body = R"({"ok":true,"result":[)";
        bool first = true;
        for (int id : ids) {
            if (!first) body += ",";
            first = false;
            body += R"({"update_id":)" + std::to_string(id) + R"(,"message":{"text":"u)" + std::to_string(id) + "\"}}";
        }
        return {200, body + "]}"};
    }
    // The query of the n-th call (its path after "?").
    std::string query(std::size_t n) const {
        // at() throws for a call that was not made, so a missing request fails the test instead of
        // reading past the end.
        const std::string& p = calls.at(n).call.path;
        const std::size_t q = p.find('?');
        return q == std::string::npos ? "" : p.substr(q + 1);
    }

private:
    std::vector<BotApiReply> polls_;
};

}  // namespace

TEST_F(TgPollTest, TheLongPollAsksForMessagesAndButtonsOnly) {
    EXPECT_EQ(tgPollMethod(10),
              "getUpdates?timeout=20&offset=10&allowed_updates=%5B%22message%22%2C%22callback_query%22%5D");
}

TEST_F(TgPollTest, SwitchedOffOrWithoutTokenItSendsNothing) {
    tgPollOnce(st);
    EXPECT_EQ(sleeps, std::vector<int64_t>{500});
    // Set directly rather than through activate(), so that the round gets past the first check and
    // stops at the empty token with its 1000 ms wait.
    tgActive = true;   // on, but no token
    tgPollOnce(st);
    EXPECT_EQ(sleeps.back(), 1000);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(waiting(), 0u);
}

TEST_F(TgPollTest, NamesTheBotThenPollsFromTheNextOffset) {
    activate();
    script({updates({7, 8, 9}), updates({})});
    tgPollOnce(st);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].method(), "getMe");
    EXPECT_EQ(calls[0].call.sendMs, 15000);
    EXPECT_EQ(calls[0].call.receiveMs, 15000);
    EXPECT_EQ(calls[1].call.sendMs, 15000);
    EXPECT_EQ(calls[1].call.receiveMs, 40000);
    EXPECT_TRUE(calls[1].call.body.empty());   // a GET
    // rfind with position 0 tests for a prefix. The first poll of a run has offset 0; after ids 7,
    // 8 and 9 the next one asks from 10.
    EXPECT_EQ(query(1).rfind("timeout=20&offset=0&", 0), 0u);
    EXPECT_EQ(tgBotNameCopy(), "my_bot");
    EXPECT_EQ(status(), "работает · @my_bot · напрямую");
    EXPECT_EQ(waiting(), 3u);
    tgPollOnce(st);   // the name is known: only the poll
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(query(2).rfind("timeout=20&offset=10&", 0), 0u);
}

// Updates beyond the 500 waiting are dropped, yet confirmed by the offset.
TEST_F(TgPollTest, TheOffsetPassesUpdatesTheCapDropped) {
    activate();
    {
        std::lock_guard<std::mutex> lk(tgUpdateMutex);
        // Fills 499 of the 500 places: 1000 takes the last one, 1001 and 1002 are dropped, yet the
        // next poll asks from 1003.
        for (int i = 0; i < 499; ++i) tgUpdateQueue().push_back(J::object({{"update_id", J(i)}}));
    }
    script({updates({1000, 1001, 1002}), updates({})});
    tgPollOnce(st);
    EXPECT_EQ(waiting(), 500u);
    {
        std::lock_guard<std::mutex> lk(tgUpdateMutex);
        EXPECT_EQ(tgUpdateQueue().back().get("update_id").asInt64(0), 1000);
    }
    tgPollOnce(st);
    EXPECT_EQ(query(2).rfind("timeout=20&offset=1003&", 0), 0u);
}

TEST_F(TgPollTest, UpdateIdsFromTextsAndWithoutOne) {
    activate();
    // The text "41" gives offset 42; the update without an id counts as 1 and the id 5 would give
    // 6, so neither lowers it. All three are queued.
    script({{200, R"({"ok":true,"result":[{"update_id":"41"},{"message":{}},{"update_id":5}]})"}, updates({})});
    tgPollOnce(st);
    EXPECT_EQ(waiting(), 3u);
    tgPollOnce(st);
    EXPECT_EQ(query(2).rfind("timeout=20&offset=42&", 0), 0u);
}

TEST_F(TgPollTest, RefusedTokenWaitsFifteenSecondsAndNamesAgain) {
    activate();
    // Every method gets the 401, so the round ends at getMe and no poll goes out.
    api = [](const TgCall&) { return BotApiReply{401, R"({"ok":false,"error_code":401,"description":"Unauthorized"})"}; };
    tgPollOnce(st);
    EXPECT_EQ(status(), "токен не принят Telegram — проверьте его (или новый в @BotFather: /token)");
    EXPECT_EQ(sleeps, std::vector<int64_t>{15000});
    EXPECT_EQ(calls.size(), 1u);
    // A poll refused later: its own text; the next round names the bot again.
    script({{401, "{}"}});
    tgPollOnce(st);
    // Calls so far: 0 is the refused getMe, 1 and 2 are the second round's getMe and refused poll,
    // 3 is the getMe of the third round.
    EXPECT_EQ(calls[1].method(), "getMe");
    EXPECT_EQ(status(), "токен не принят Telegram — проверьте его");
    EXPECT_FALSE(st.named);
    tgPollOnce(st);
    EXPECT_EQ(calls[3].method(), "getMe");
}

TEST_F(TgPollTest, NoAnswerBacksOffByThreeSecondsUpToAMinute) {
    activate();
    tgPollOnce(st);
    EXPECT_EQ(status(), "нет связи с Telegram (напрямую) — пробую снова");
    script({});   // named now, every poll unanswered
    // The getMe without an answer was failure 1, so these polls are failures 2 to 22. sleeps[19]
    // belongs to the 20th, exactly 60 s; the 22nd would be 66 s and is capped.
    for (int i = 0; i < 21; ++i) tgPollOnce(st);
    EXPECT_EQ(status(), "нет связи с Telegram — пробую снова");
    ASSERT_EQ(sleeps.size(), 22u);
    EXPECT_EQ(sleeps[0], 3000);
    EXPECT_EQ(sleeps[1], 6000);
    EXPECT_EQ(sleeps[2], 9000);
    EXPECT_EQ(sleeps[19], 60000);
    EXPECT_EQ(sleeps[21], 60000);
    script({updates({})});
    sleeps.clear();
    tgPollOnce(st);
    EXPECT_EQ(st.failures, 0);
}

TEST_F(TgPollTest, ConflictsDropAWebhookAndAreLoggedOncePerTenMinutes) {
    activate();
    const std::string hook = R"({"ok":false,"description":"Conflict: can't use getUpdates method while webhook is active"})";
    const std::string other = R"({"ok":false,"description":"Conflict: terminated by other getUpdates request"})";
    script({{409, hook}, {409, other}, {409, other}});
    tgPollOnce(st);
    // getMe, the poll and deleteWebhook. The second conflict names no webhook, so its round adds
    // the poll alone and the count becomes 4.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].method(), "deleteWebhook");
    EXPECT_EQ(sleeps, std::vector<int64_t>{10000});
    tgPollOnce(st);
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_EQ(status(), "этого бота опрашивает другая программа (второй Вартен на другом компьютере?) — у каждого "
                        "компьютера должен быть свой бот");
    // The limit runs from the last logged conflict, not the last received one, so the second 409
    // does not delay the next line.
    clock += 600'000;
    tgPollOnce(st);
    const std::string log = dir.logText();
    EXPECT_NE(log.find("! Telegram-бот: 409 — Conflict: can't use getUpdates method while webhook is active\r\n"),
              std::string::npos);
    std::size_t lines = 0;
    for (std::size_t at = log.find("409 — "); at != std::string::npos; at = log.find("409 — ", at + 1)) ++lines;
    EXPECT_EQ(lines, 2u) << log;   // the second came within 10 minutes of the first
}

TEST_F(TgPollTest, OtherStatusesSayTheirNumber) {
    activate();
    script({{502, "bad gateway"}});
    tgPollOnce(st);
    EXPECT_EQ(status(), "Telegram ответил HTTP 502 — пробую снова");
    EXPECT_EQ(sleeps, std::vector<int64_t>{3000});
}

// Switching the bot off (or a new token) during a poll: its reply is dropped
// unseen and the next round begins a new run from offset 0.
TEST_F(TgPollTest, AReplyOfAnOlderGenerationIsDropped) {
    activate();
    script({updates({3})});
    tgPollOnce(st);
    ASSERT_EQ(waiting(), 1u);
    api = [](const TgCall& c) -> BotApiReply {
        // The generation moves while the request is under way, so update 9 is not queued. The
        // third round sees a new generation, forgets the offset 4 from update 3 and names the bot
        // again.
        if (c.method() == "getUpdates") tgGeneration.fetch_add(1);
        if (c.method() == "getMe") return {200, R"({"ok":true,"result":{"username":"my_bot"}})"};
        return {200, R"({"ok":true,"result":[{"update_id":9}]})"};
    };
    tgPollOnce(st);
    EXPECT_EQ(waiting(), 1u);
    tgPollOnce(st);
    EXPECT_EQ(calls[calls.size() - 2].method(), "getMe");
    EXPECT_EQ(query(calls.size() - 1).rfind("timeout=20&offset=0&", 0), 0u);
}

// A new token pasted while getMe for the old one runs: the old bot's name is
// not taken and no long poll goes out with the old token.
TEST_F(TgPollTest, ANameForAnOlderTokenIsDropped) {
    activate();
    api = [](const TgCall& c) -> BotApiReply {
        if (c.method() != "getMe") return {200, R"({"ok":true,"result":[]})"};
        tgGeneration.fetch_add(1);
        return {200, R"({"ok":true,"result":{"username":"old_bot"}})"};
    };
    tgPollOnce(st);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method(), "getMe");
    EXPECT_EQ(tgBotNameCopy(), "");
    // This handler leaves the generation alone, so the next round runs to its end: a getMe and a
    // poll, three calls in all.
    api = [](const TgCall& c) -> BotApiReply {
        if (c.method() == "getMe") return {200, R"({"ok":true,"result":{"username":"new_bot"}})"};
        return {200, R"({"ok":true,"result":[]})"};
    };
    tgPollOnce(st);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].method(), "getMe");
    EXPECT_EQ(calls[2].method(), "getUpdates");
    EXPECT_EQ(tgBotNameCopy(), "new_bot");
}
