// The server watch on the rig's clock and a scripted home server: when the
// tick calls and what it says, the status texts, the off calls of unlinking
// and deleting the token, the exit's waits, and an off request made while a
// call runs, which is made after it with the values of its own time.
#include "features/telegram/tg_beat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asking_shell.h"
#include "core/computer_name.h"
#include "core/format.h"
#include "features/telegram/tg_state.h"
#include "homeserver/servers.h"
#include "settings/settings_shell.h"
#include "tg_test_rig.h"
#include "ws_script.h"

namespace {

constexpr int64_t me = 4242;

class TgWatch : public TgRig {
protected:
    AskingShell answers;

    void SetUp() override {
        TgRig::SetUp();
        setSettingsShell(&answers);
        answers.yes = true;
    }
    void TearDown() override {
        setSettingsShell(nullptr);
        TgRig::TearDown();
    }
    // A linked, active bot whose routes and journal are set.
    void link() {
        activate();
        tgState.chat = me;
        tgState.user = "@me";
        tgState.hbOn = 1;
    }
    void tick(int64_t ms = 0) {
        clock += ms;
        tgUpdates();
    }
    // A tick, then the call it started is over.
    void tickDone(int64_t ms = 0) {
        tick(ms);
        ASSERT_TRUE(tgBeatIdle());
    }
    static std::string status() { return toUtf8(tgBeatStatusText()); }
    static J args(bool off, int64_t chat = me, int minutes = 5, const std::string& token = rigToken) {
        return tgBeatArgObject({token, chat, minutes, computerName(), off});
    }
};

}  // namespace

TEST_F(TgWatch, TheArgumentObjectKeepsItsKeyOrder) {
    EXPECT_EQ(tgBeatArgObject({"1:AA", 77, 10, "ПК-1", true}).dump(),
              R"({"tok":"1:AA","chat":77,"min":10,"name":"ПК-1","off":true})");
}

TEST_F(TgWatch, ACallAtTheFirstTickThenEachMinuteAndOffOnce) {
    link();
    tickDone();
    ASSERT_EQ(beats->count(), 1u);
    EXPECT_EQ(beats->all()[0].dump(), args(false).dump());
    const std::string shown = status();
    const std::string head = "сервер следит · сигнал ";
    ASSERT_EQ(shown.rfind(head, 0), 0u) << shown;
    const std::string hm = shown.substr(head.size());
    ASSERT_EQ(hm.size(), 5u);
    EXPECT_EQ(hm[2], ':');
    tickDone(59999);
    EXPECT_EQ(beats->count(), 1u);
    tickDone(1);
    EXPECT_EQ(beats->count(), 2u);
    // A new silence limit goes with the next minute's call.
    tgState.hbMinutes = 30;
    tickDone(30000);
    EXPECT_EQ(beats->count(), 2u);
    tickDone(30000);
    ASSERT_EQ(beats->count(), 3u);
    EXPECT_EQ(beats->all()[2].dump(), args(false, me, 30).dump());
    // Switched off: one off call, then nothing.
    tgState.hbOn = 0;
    tickDone(10);
    ASSERT_EQ(beats->count(), 4u);
    EXPECT_EQ(beats->all()[3].dump(), args(true, me, 30).dump());
    EXPECT_EQ(status(), "выключено");
    tickDone(120000);
    EXPECT_EQ(beats->count(), 4u);
    // On again: the timer starts from zero, a call at once.
    tgState.hbOn = 1;
    tickDone(1);
    EXPECT_EQ(beats->count(), 5u);
}

TEST_F(TgWatch, FailuresShowWhatTheServerOrTheLinkSaid) {
    link();
    beats->ok = false;
    beats->error = "нет такой операции";
    tickDone();
    EXPECT_EQ(status(), "сервер не ответил — нет такой операции");
    // Not linked: no connection is made.
    tgState.chat = 0;
    tgBeat(false);
    ASSERT_TRUE(tgBeatIdle());
    EXPECT_EQ(status(), "сервер не ответил — бот не привязан");
    tgState.chat = me;
    {
        KeyFile& f = keyFile();
        std::lock_guard<std::mutex> lk(f.mu);
        f.entries.erase("tgbot.token");
    }
    tgBeat(true);
    ASSERT_TRUE(tgBeatIdle());
    EXPECT_EQ(status(), "сервер не ответил — бот не привязан");
    EXPECT_EQ(beats->count(), 1u);
}

TEST_F(TgWatch, UnlinkingAndDeletingTheTokenTellTheServerFirst) {
    link();
    tgUnlink();
    ASSERT_TRUE(tgBeatIdle());
    ASSERT_EQ(beats->count(), 1u);
    EXPECT_EQ(beats->all()[0].dump(), args(true).dump());   // the old chat
    EXPECT_EQ(tgState.chat, 0);
    EXPECT_EQ(status(), "выключено");
    // The token deleted while no one is linked: no connection.
    tgDeleteToken();
    ASSERT_TRUE(tgBeatIdle());
    EXPECT_EQ(beats->count(), 1u);
    EXPECT_EQ(status(), "сервер не ответил — бот не привязан");
    // With the watch off neither calls.
    link();
    tgState.hbOn = 0;
    tgUnlink();
    link();
    tgState.hbOn = 0;
    tgDeleteToken();
    ASSERT_TRUE(tgBeatIdle());
    EXPECT_EQ(beats->count(), 1u);
}

// The mended fault: an off request made while a minute call ran used to be
// dropped, and the server went on watching the old token and chat.
TEST_F(TgWatch, AnOffRequestDuringARunningCallIsMadeAfterItWithItsOwnValues) {
    link();
    beats->allow(0);
    tick();                          // the minute call, held by the server
    ASSERT_TRUE(beats->waitCount(1));
    tgUnlink();                      // off for chat 4242 with the token
    tgState.chat = 9001;             // linked anew to someone else
    storeToken("555:AAnewTOKEN");
    tgState.hbOn = 0;
    tick(60000);                     // the tick's own off call: other values, kept too
    tgState.hbOn = 1;
    tick(60000);                     // a minute call behind them is dropped
    tgDeleteToken();                 // off with the new token, not kept twice
    EXPECT_TRUE(tgBeatBusy.load());
    EXPECT_EQ(beats->count(), 1u);
    beats->allow(-1);
    ASSERT_TRUE(tgBeatIdle());
    const std::vector<J> made = beats->all();
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0].dump(), args(false).dump());
    EXPECT_EQ(made[1].dump(), args(true).dump());
    EXPECT_EQ(made[2].dump(), args(true, 9001, 5, "555:AAnewTOKEN").dump());
    EXPECT_EQ(status(), "выключено");
}

TEST_F(TgWatch, TheExitWaitsForTheRunningCallThenSendsOff) {
    link();
    // Nothing to do unless the watch is on for a linked bot with a token.
    for (int c = 0; c < 3; ++c) {
        link();
        if (c == 0) tgState.hbOn = 0;
        if (c == 1) tgState.chat = 0;
        if (c == 2) {
            KeyFile& f = keyFile();
            std::lock_guard<std::mutex> lk(f.mu);
            f.entries.erase("tgbot.token");
        }
        tgBeatExit();
    }
    EXPECT_EQ(beats->count(), 0u);
    EXPECT_TRUE(sleeps.empty());
    link();
    beats->allow(0);
    tick();
    ASSERT_TRUE(beats->waitCount(1));
    // Each pause of the exit lets the call that holds it end.
    tgHooks.sleepMs = [this](int64_t ms) {
        sleeps.push_back(ms);
        beats->allow(static_cast<int>(sleeps.size()));
        EXPECT_TRUE(tgBeatIdle());
    };
    tgBeatExit();
    EXPECT_EQ(sleeps, (std::vector<int64_t>{100, 100}));
    const std::vector<J> made = beats->all();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[1].dump(), args(true).dump());
}

TEST_F(TgWatch, TheExitGivesUpAfterThreeSecondsTwiceAndTheOffCallStillFollows) {
    link();
    beats->allow(0);
    tick();
    ASSERT_TRUE(beats->waitCount(1));
    tgBeatExit();
    EXPECT_EQ(sleeps, std::vector<int64_t>(60, 100));
    EXPECT_EQ(beats->count(), 1u);
    beats->allow(-1);
    ASSERT_TRUE(tgBeatIdle());
    ASSERT_EQ(beats->count(), 2u);
    EXPECT_EQ(beats->all()[1].dump(), args(true).dump());
}

// The call itself, over a scripted link: the data role's address, its pin,
// port 443, and the call frame that carries the argument object.
TEST_F(TgWatch, TheServerCallGoesToTheDataRole) {
    const std::string pin(64, 'b');
    setHomePinsForTests({pin, pin});
    {
        std::lock_guard lock(serversMutex);
        serversSave({{"told data", "watch.test"}});
    }
    const J a = args(false);
    // One call on a link of its own, answered with these members.
    auto oneCall = [&](const std::string& reply, std::string& error, std::vector<Script::PinnedAsk>& pinned,
                       std::vector<std::string>& sent) {
        ScriptedLinks links;
        links.s->upgrade.certSha256 = pin;
        links.s->peer = [reply](Script& s, const std::string& frame) {
            const J m = J::parse(frame);
            if (m.get("op").str() == "call")
                s.push(WsRead::Message, R"({"id":)" + m.get("id").dump() + "," + reply + "}");
        };
        const bool ok = tgBeatServerCall(a, error);
        std::lock_guard lock(links.s->mu);
        links.s->peer = nullptr;
        pinned = links.s->pinned;
        sent = links.s->sent;
        return ok;
    };
    std::string error;
    std::vector<Script::PinnedAsk> pinned;
    std::vector<std::string> sent;
    EXPECT_TRUE(oneCall(R"("r":{})", error, pinned, sent)) << error;
    ASSERT_FALSE(pinned.empty());
    EXPECT_EQ(pinned[0].host, L"watch.test");
    EXPECT_EQ(pinned[0].port, 443);
    ASSERT_FALSE(sent.empty());
    const J frame = J::parse(sent.back());
    EXPECT_EQ(frame.get("fn").str(), "hb");
    EXPECT_EQ(frame.get("a").dump(), a.dump());
    EXPECT_FALSE(oneCall(R"("e":"не тот токен")", error, pinned, sent));
    EXPECT_EQ(error, "не тот токен");
    setHomePinsForTests({});
}
