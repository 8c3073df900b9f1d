/*
 * Drives the replay-video request through the bot's own message and button handlers and judges it
 * by the time span the download asks the server for. The server call is replaced by a stub that
 * notes the span and then blocks on a gate, so a started download stays running while the test
 * looks at the replies. segment() opens the gate, lets the download fail, returns the span and
 * closes the gate for the next request. The wall clock is a plain field, so a test moves time by
 * assigning to it.
 */
#include "features/telegram/tg_retro.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/dates.h"
#include "core/texts.h"
#include "features/replay/retro_server.h"
#include "features/telegram/tg_commands.h"
#include "features/telegram/tg_confirm.h"
#include "listed_market.h"
#include "tg_test_rig.h"

namespace {

constexpr int64_t me = 4242;
constexpr int64_t minuteMs = 60'000;

// The linked bot on a fixed wall clock; the home server refuses every
// download once the test lets it answer, so a started one ends with a
// kind-1 event.
class TgRetro : public TgRig {
protected:
    // The base comes first because it replaces tgState and tgHooks with fresh ones; a chat or hook
    // set before it would be lost.
    void SetUp() override {
        TgRig::SetUp();
        tgRetroAsk.reset();
        activate();
        tgState.chat = me;
        tgHooks.tgCommand = tgCommand;
        tgHooks.tgCallback = tgCallback;
        tgHooks.wallMs = [this] { return wall; };
        tgHooks.retroVideo = [](const RetroRec&, int64_t, int64_t, int64_t, const std::string&) { return true; };
        savedCall_ = rwHooks().call;
        {
            // The gate is shut before the stub is installed, so no download can pass through one
            // left open by the previous test.
            std::lock_guard<std::mutex> lk(gate().mu);
            gate().asked = {0, 0};
            gate().open = false;
        }
        rwHooks().call = [](const std::string& fn, const J& args, std::int64_t) {
            Gate& g = gate();
            std::unique_lock<std::mutex> lk(g.mu);
            // The span is noted before the wait, so it is there once the download has ended. The
            // wait gives up the mutex, which lets the test open the gate.
            if (fn == "rlist") g.asked = {args.get("from").int64(), args.get("to").int64()};
            g.cv.wait(lk, [&] { return g.open; });
            RelayLink::CallReply r;
            r.error = "сервер недоступен";
            return r;
        };
        tgUpdates();
        // Drops whatever the first tick queued, so the tests count only replies to their own
        // requests.
        clearQueued();
    }
    void TearDown() override {
        // A download may still be blocked in the stub. It has to end before the hook is put back,
        // or its thread would use the hook while it changes; the base then clears the event it
        // left.
        release();
        waitIdle();
        rwHooks().call = savedCall_;
        tgRetroAsk.reset();
        TgRig::TearDown();
    }
    // The download's thread has ended.
    static void waitIdle() {
        while (rwBusy.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The home server's calls wait until the test lets them answer, so a
    // download started by the bot's tick stays running until segment().
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool open = false;
        std::pair<int64_t, int64_t> asked;   // the span of the last hour list
    };
    // A function static outlives each fixture, and the stub reaches it without capturing the test
    // object.
    static Gate& gate() {
        static Gate g;
        return g;
    }
    static void release() {
        {
            std::lock_guard<std::mutex> lk(gate().mu);
            gate().open = true;
        }
        gate().cv.notify_all();
    }
    // The segment of the download the last request started ({0, 0} for
    // none): its hour list's span. The download is let end, and its end
    // (queued right after the link is free) is taken away unanswered.
    static std::pair<int64_t, int64_t> segment() {
        // The gate must open before the wait, since a blocked download would keep rwBusy set for
        // good.
        release();
        waitIdle();
        std::pair<int64_t, int64_t> out;
        {
            std::lock_guard<std::mutex> lk(gate().mu);
            out = gate().asked;
            // Cleared so that a later request which starts no download reads as {0, 0} and not as
            // the span before it.
            gate().asked = {0, 0};
            gate().open = false;
        }
        // The end event comes after rwBusy falls, so it is awaited for some five seconds at least,
        // one millisecond a round. Without a download there is nothing to wait for.
        for (int i = 0; out.first != 0 && i < 5000; ++i) {
            {
                std::lock_guard<std::mutex> lk(tgEventMutex);
                if (!tgEventQueue().empty()) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::lock_guard<std::mutex> lk(tgEventMutex);
        // Left in the queue, the failure event could be answered by the next tick and add a
        // message the tests don't expect.
        tgEventQueue().clear();
        return out;
    }
    void say(const std::string& text) {
        pushUpdate(message(me, text));
        tgUpdates();
    }
    // Goes straight to the handler without a tick, so its replies are queued on return.
    void press(const std::string& data) { tgCallback(me, 9, data); }
    std::vector<std::string> said() {
        std::vector<std::string> out = messagesTo(me);
        // Empties the whole request queue, so each call sees only what came since the last one.
        clearQueued();
        return out;
    }
    // Local time of today's hh:mm.
    int64_t todayAt(int h, int m) const {
        int64_t out = 0;
        wchar_t text[8];
        std::swprintf(text, 8, L"%02d:%02d", h, m);
        // The day is that of wall, not the computer's, so moving wall within the day doesn't
        // change the result.
        EXPECT_TRUE(parseDateTime(text, wall, out));
        return out;
    }
    int64_t wall = 1'780'000'000'000;

private:
    std::function<RelayLink::CallReply(const std::string&, const J&, std::int64_t)> savedCall_;
};

std::vector<SymbolInfo> btcRows() {
    SymbolInfo usdt = listedCoin("BTC", "USDT"), usdc = listedCoin("BTC", "USDC"), eth = listedCoin("ETH", "USDT");
    // The greater volume is on the second row, so a search that took the first base match would
    // fail the tests.
    usdt.volume24h = 10;
    usdc.volume24h = 30;
    return {usdt, usdc, eth};
}

}  // namespace

TEST_F(TgRetro, TheOneLineRequest) {
    const ListedMarket market("BNF", btcRows());
    wall = todayAt(14, 21);
    say("/retro BNF btc 14:20 2");
    // Two minutes from 14:20 would end at 14:22, but at 14:21 the server has only up to 14:20:30.
    EXPECT_EQ(segment(), std::make_pair(todayAt(14, 20), wall - tgRetroLagMs));
    ASSERT_EQ(said().size(), 1u);
    say("/retro bnf BTCUSDT");   // the symbol itself; the last two minutes
    EXPECT_EQ(segment(), std::make_pair(wall - tgRetroLagMs - 2 * minuteMs, wall - tgRetroLagMs));
    said();
    say("/retro BNF BTC -15 30");
    // The 30 is cut to ten minutes: from 14:06 to 14:16 at a clock of 14:21.
    EXPECT_EQ(segment(), std::make_pair(wall - 15 * minuteMs, wall - 5 * minuteMs));
    said();
    say("/retro BNF BTC 14:25");   // later than now: yesterday's
    EXPECT_EQ(segment().first, todayAt(14, 25) - 86'400'000);
    said();
    // At 14:20:10 the recording reaches only 14:19:40, so a start at 14:20 has nothing to show
    // yet.
    wall = todayAt(14, 20) + 10'000;
    say("/retro BNF BTC 14:20 2");
    EXPECT_EQ(said(), std::vector<std::string>{"Этот отрезок ещё не записан — выберите время раньше."});
    say("/retro XX BTC");
    EXPECT_EQ(said(), std::vector<std::string>{"Не знаю биржу «XX» — например BNF, BYF, HLF, KRS."});
    say("/retro BNF DOGE");
    EXPECT_EQ(said(), std::vector<std::string>{"Не нашёл DOGE на " + marketNameU8(market.market) + "."});
    say("/retro BNF BTC вчера");
    EXPECT_EQ(said(), std::vector<std::string>{"Не понял время «вчера» — например 14:20, 24.10 14:20 или -15."});
    // Stands in for a running download. It is set back at once, since segment() and TearDown()
    // wait for it to fall.
    rwBusy = true;
    say("/retro BNF BTC");
    rwBusy = false;
    EXPECT_EQ(said(), std::vector<std::string>{"Ретроспектива: уже идёт загрузка — попробуйте через минуту."});
    // Without a video maker nothing is downloaded.
    tgHooks.retroVideo = nullptr;
    wall = todayAt(14, 30);
    say("/retro BNF BTC");
    EXPECT_EQ(said(), std::vector<std::string>{"🎬 Видео не получилось: " + std::string(tgNoVideoMaker)});
    EXPECT_EQ(segment(), std::make_pair(int64_t{0}, int64_t{0}));
}

TEST_F(TgRetro, AVideoGoesAsAnUploadOfItsFile) {
    // Only the queued request is looked at, so the file needn't exist.
    tgSendVideo(me, L"C:\\data\\v.mp4", true, {}, "<b>BTC</b>");
    const std::vector<TgRequest> q = queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].method, "sendVideo");
    EXPECT_EQ(q[0].fileField, "video");
    EXPECT_EQ(q[0].fileName, "vantrel.mp4");
    EXPECT_EQ(q[0].filePath, "C:\\data\\v.mp4");
    clearQueued();
    tgSendVideo(me, {}, false, "в записи нет <этого> отрезка", {});
    EXPECT_EQ(said(), std::vector<std::string>{"🎬 Видео не получилось: в записи нет &lt;этого&gt; отрезка"});
}

TEST_F(TgRetro, TheDialogStepByStep) {
    const ListedMarket market("BNF", btcRows());
    say("🎬 Ретро");
    EXPECT_EQ(tgRetroAsk.step, 1);
    ASSERT_EQ(said().size(), 1u);
    press("rx:" + std::to_string(market.market));
    EXPECT_EQ(tgRetroAsk.step, 2);
    say("btc");
    ASSERT_EQ(tgRetroAsk.coins.size(), 2u);
    EXPECT_EQ(tgRetroAsk.coins[0], "BNF:BTCUSDC");   // the greater volume first
    // The number is a position in coins: with two coins 0 and 1 are valid, and 2 gets the stale
    // answer.
    press("rc:2");
    EXPECT_EQ(said().back(), tgRetroStaleText);
    press("rc:0");
    EXPECT_EQ(tgRetroAsk.step, 3);
    press("rw:-1");
    EXPECT_TRUE(tgRetroAsk.ownTime);
    // A text that can't be read keeps the typed time awaited, so the next message is still taken
    // as one.
    say("xx:yy");
    EXPECT_EQ(said().back(), "Не понял время — например 14:20 или 24.10 14:20.");
    say("14:20");
    EXPECT_EQ(tgRetroAsk.step, 4);
    press("rw:5");   // the last question's buttons stay usable
    EXPECT_EQ(tgRetroAsk.startMs, wall - 5 * minuteMs);
    EXPECT_FALSE(tgRetroAsk.fromNow);
    // From a start five minutes ago, any length of five minutes or more ends at the same point, 30
    // seconds before now.
    press("rl:60");
    EXPECT_EQ(segment(), std::make_pair(wall - 5 * minuteMs, wall - tgRetroLagMs));
    EXPECT_EQ(said().back().rfind("⏳ ", 0), 0u);
    // The download's start has reset the dialog, so an old length button finds no coin.
    press("rl:1");
    EXPECT_EQ(said(), std::vector<std::string>{tgRetroStaleText});
    // Set by hand in place of the market and coin steps.
    tgRetroAsk.key = "BNF:BTCUSDT";
    press("rw:0");
    EXPECT_TRUE(tgRetroAsk.fromNow);
    press("rl:0");
    // A length of 0 is taken as one minute, counted back from the newest recorded moment.
    EXPECT_EQ(segment(), std::make_pair(wall - tgRetroLagMs - minuteMs, wall - tgRetroLagMs));
    // A menu command ends the dialog.
    press("rx:" + std::to_string(market.market));
    say("/pnl");
    EXPECT_EQ(tgRetroAsk.step, 0);
}
