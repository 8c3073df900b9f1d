/*
 * Tests the bot's conversation from end to end: a typed text or pressed button is pushed as an
 * update, tgUpdates dispatches it through the real handlers, and the tests read the requests
 * queued in reply. The fixture fills the global tables with ladders, running algorithms and
 * presets, and the rig's clock and random value are set by hand, so time limits and serials can be
 * checked exactly. Queued requests pile up until they are cleared, so a test clears or reads them
 * before the step it wants to judge.
 */
#include "features/telegram/tg_confirm.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/day_log.h"
#include "core/market.h"
#include "features/algos/algo_presets.h"
#include "features/algos/algo_restore.h"
#include "features/algos/algo_runtime.h"
#include "features/algos/algo_state.h"
#include "features/replay/retro_play.h"
#include "features/telegram/tg_commands.h"
#include "features/telegram/tg_retro.h"
#include "ladder/panel.h"
#include "core/format.h"
#include "ui/shared_geometry.h"
#include "listed_market.h"
#include "tg_test_rig.h"

namespace {

// The linked user; updates from another id, such as 999, play a stranger.
constexpr int64_t me = 4242;

// The linked bot with its commands and buttons, ladders registered as
// panels, the algorithms' tables empty; all put back after.
class TgTalk : public TgRig {
protected:
    void SetUp() override {
        TgRig::SetUp();
        savedPin_ = tgBot.pin;
        emptyTables();
        activate();
        tgState.chat = me;
        tgHooks.tgCommand = tgCommand;
        tgHooks.tgCallback = tgCallback;
        // One round before the test starts; whatever it queues is dropped, so the first said()
        // holds only the test's own replies.
        tgUpdates();
        clearQueued();
    }
    void TearDown() override {
        emptyTables();
        tgBot.pin = savedPin_;
        TgRig::TearDown();
    }
    // These tables are global and outlive a test, so they are emptied both before and after each
    // one. A count of -1 makes the next confirmation draw a new starting serial.
    static void emptyTables() {
        panelRegistry.clear();
        algoRuntimeClear();
        algoPresets.clear();
        algoRestoreList.clear();
        tgPending.clear();
        tgConfirmCount = -1;
        tgBot.pinFails = 0;
        tgBot.pinLockUntil = 0;
        tgBot.ownOff = false;
        tgRetroAsk.reset();
    }
    static void setPin(const std::string& digits) {
        TgPin pin;
        pin.salt = "00112233445566778899aabbccddeeff";
        pin.hash = pinHash(digits, pin.salt, 0);   // the older form: one SHA-256, quick in a test
        tgBot.pin = pin;
    }
    // coin("A") has the symbol AUSDT. Tests build the same coin again to work out the expected
    // texts, so this must stay in step with ladder().
    static SymbolInfo coin(const std::string& base) {
        SymbolInfo s;
        parseMarket("BNF", s.market);
        s.symbol = base + "USDT";
        s.base = base;
        s.quote = "USDT";
        return s;
    }
    static Panel& ladder(std::int32_t id, const std::string& base, bool replay = false) {
        auto p = std::make_unique<Panel>();
        p->id = id;
        p->kind = ladderPanel;
        const SymbolInfo s = coin(base);
        // A ladder without a market would be passed over by the bot, and a non-null retro marks a
        // replay panel, which is passed over too.
        p->market = std::make_shared<Market>(s);
        p->key = s.key();
        if (replay) p->retro = std::make_shared<RetroState>();
        // Taken before the move: the pointer changes owner but the panel stays where it is, so the
        // reference holds until the registry drops it.
        Panel& ref = *p;
        panelRegistry[id] = std::move(p);
        return ref;
    }
    // The update is dispatched before this returns, so the reply can be read at once.
    void say(const std::string& text, int64_t from = me) {
        pushUpdate(message(from, text));
        tgUpdates();
    }
    void press(const std::string& data, int64_t from = me) {
        pushUpdate(callback(from, from, data));
        tgUpdates();
    }
    // The texts sent since the last call, then forgotten.
    std::vector<std::string> said() {
        // Clears requests of every type, not only messages. Markup, deletions and edits must
        // therefore be read before said() is called.
        std::vector<std::string> out = messagesTo(me);
        clearQueued();
        return out;
    }
    // Writes a keyboard as one string: "|" opens a row and each button is text=data; so two
    // buttons in one row read "|A=sc:3;B=sc:5;".
    static std::string buttons(const J& markup) {
        std::string out;
        const J& rows = markup.get("inline_keyboard");
        for (std::size_t i = 0; i < rows.size(); ++i) {
            out += "|";
            for (std::size_t k = 0; k < rows.at(i).size(); ++k)
                out += rows.at(i).at(k).get("text").str() + "=" + rows.at(i).at(k).get("callback_data").str() + ";";
        }
        return out;
    }
    // The keyboard of the newest message still queued, or an empty value when none is.
    static J lastMarkup() {
        const std::vector<J> sent = queuedJson("sendMessage");
        return sent.empty() ? J() : sent.back().get("reply_markup");
    }

private:
    TgPin savedPin_;
};

}  // namespace

TEST_F(TgTalk, CommandsMatchTheirWordsAndCaptions) {
    struct Case {
        const char* text;
        bool results;
    };
    // A bot name after "@", further words, other letter case and trailing blanks all match; a
    // leading space or a longer word does not.
    for (const Case& c : {Case{"/PNL@my_bot x", true}, Case{"/pnl more words", true}, Case{"/Pnl", true},
                          Case{"💰 Результаты  \r\n", true}, Case{" 💰 Результаты", false}, Case{"/pnlx", false},
                          Case{" /pnl", false}}) {
        say(c.text);
        const std::vector<std::string> got = said();
        ASSERT_EQ(got.size(), 1u) << c.text;
        // Only the beginning is compared, since the results text goes on after its heading.
        EXPECT_EQ(got[0].rfind(c.results ? "<b>Результаты алгоритмов</b>" : tgNotUnderstood, 0), 0u) << c.text;
    }
    say("/pos");
    EXPECT_EQ(said(), std::vector<std::string>{"Читаю счета бирж…"});
    // The reply comes at once while the report itself is still outstanding.
    EXPECT_TRUE(tgPendingReport.pending);
}

TEST_F(TgTalk, TheLadderChoiceOffersLiveLaddersInRowsOfTwo) {
    say("/screen");
    EXPECT_EQ(said(), std::vector<std::string>{"Открытых стаканов нет."});
    ladder(3, "A");
    ladder(5, "B");
    ladder(7, "R", true);   // a replay panel is no live ladder
    ladder(9, "C");
    say("🖼 Скрин");
    const auto text = [](const char* base) { return symbolText(coin(base)); };
    // Ladder 7 is left out, so 3 and 5 share the first row and 9 stands alone.
    EXPECT_EQ(buttons(lastMarkup()), "|" + text("A") + "=sc:3;" + text("B") + "=sc:5;|" + text("C") + "=sc:9;");
    // Adds 42 ladders to the three live ones. Twenty rows of two hold 40: ids 3, 5 and 9 and then
    // 10 to 46, so the last button is sc:46.
    for (std::int32_t id = 10; id < 52; ++id) ladder(id, "X" + std::to_string(id));
    say("/screen");
    const J markup = lastMarkup();
    const J& rows = markup.get("inline_keyboard");
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows.at(19).at(1).get("callback_data").str(), "sc:46");   // the 40 lowest ids
}

TEST_F(TgTalk, TheStatusOffersTheButtonsOfEachLadder) {
    say("📊 Алгоритмы");
    EXPECT_EQ(said(), std::vector<std::string>{"<b>Алгоритмы</b>\nНичего не работает."});
    ladder(3, "A");
    ladder(4, "B");
    // Only ladder 3 runs, so it gets the three-button row, while ladder 4 is offered for switching
    // on.
    algoOnSet.insert(3);
    say("/status");
    const std::string a = symbolText(coin("A")), b = symbolText(coin("B"));
    EXPECT_EQ(buttons(lastMarkup()), "|⏹ " + a + "=off:3;🖼 Скрин=sc:3;⚙ Пресет=ps:3;|▶ " + b +
                                         "=on:4;|⛔ Выключить все=offall;");
    // Compared only up to the bold tag; the state text after the coin is left out of the check.
    EXPECT_EQ(queuedJson("sendMessage").back().get("text").str().rfind("<b>Алгоритмы</b>\n" +
                                                                       htmlEscape(algoKindOf(coin("A"))) + " · <b>", 0),
              0u);
}

TEST_F(TgTalk, AllOffAsksOnlyWhenSomethingRunsOrWaits) {
    say("/offall");
    EXPECT_EQ(said(), std::vector<std::string>{"Ничего не работает."});
    // One waiting restore is enough for the question, though the count of running algorithms shown
    // is 0.
    algoRestoreList.push_back(AlgoRestoreItem{});
    say("⛔ Выключить все");
    EXPECT_EQ(said(), std::vector<std::string>{"Подтвердите: <b>выключить все алгоритмы (0) и снять их заявки</b>?"});
    EXPECT_EQ(tgPending.kind, 3);
}

TEST_F(TgTalk, SerialsStartAtARandomValueAndOnlyTheLastIsCurrent) {
    // The mask leaves 7 and the counter is raised before use, so the first serial is 8.
    nextRandom = 0xC0000007u;   // the top bits are dropped: below 2^30
    ladder(3, "A");
    algoOnSet.insert(3);
    setPin("1234");
    say("/offall");
    EXPECT_EQ(buttons(lastMarkup()), "|✅ Да=ok:8;✖ Отмена=no:8;");
    press("offall");
    EXPECT_EQ(tgPending.serial, 9);
    clearQueued();
    press("ok:8");
    EXPECT_EQ(said(), std::vector<std::string>{tgStaleText});
    // A stale press must not disturb the newer confirmation, which is still waiting for its own
    // button.
    EXPECT_FALSE(tgPending.pinAsked);
    // Exactly at the limit the button still works; further down, one millisecond more makes serial
    // 10 stale.
    clock += tgConfirmLiveMs;
    press("ok:9");
    EXPECT_EQ(said(), std::vector<std::string>{"Введите PIN (сообщение с ним бот удалит):"});
    press("offall");
    clock += tgConfirmLiveMs + 1;
    clearQueued();
    press("ok:10");
    EXPECT_EQ(said(), std::vector<std::string>{tgStaleText});
    // Cancelling ignores the serial, so 77 ends confirmation 10, which the stale press had left in
    // place.
    press("no:77");
    EXPECT_EQ(said(), std::vector<std::string>{"Отменено."});
    EXPECT_EQ(tgPending.kind, 0);
}

TEST_F(TgTalk, ThePinSwitchesEverythingOffOnce) {
    ladder(3, "A");
    ladder(4, "B");
    algoOnSet = {3, 4};
    algoRestoreList.push_back(AlgoRestoreItem{});
    setPin("2468");
    say("/offall");
    press("ok:" + std::to_string(tgPending.serial));
    // Kept to press the same button again after the PIN has been used.
    const std::string ok = "ok:" + std::to_string(tgPending.serial);
    clearQueued();
    say("1111");
    EXPECT_EQ(said(), std::vector<std::string>{"Неверный PIN — ещё попыток: 4"});
    say("2468");
    const std::vector<J> deleted = queuedJson("deleteMessage");
    // One deletion only: the one for the wrong PIN went when said() cleared the queue. It names
    // the message that held the right PIN.
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].get("message_id").asInt64(0), 55);
    // Two ran and one waited; the number covers the running ones, but the waiting list is emptied
    // as well.
    EXPECT_EQ(said(), std::vector<std::string>{"⛔ Выключены все алгоритмы: 2 (их заявки сняты)"});
    EXPECT_TRUE(algoOnSet.empty());
    EXPECT_TRUE(algoRestoreList.empty());
    // The flag must be down again, or later switch-offs would count as the bot's own.
    EXPECT_FALSE(tgBot.ownOff);
    // The right PIN also wipes the earlier wrong try.
    EXPECT_EQ(tgBot.pinFails, 0);
    // The confirmation was cleared before its action ran, so the old button is stale.
    press(ok);
    EXPECT_EQ(said(), std::vector<std::string>{tgStaleText});
    // Nothing left: the confirmed all-off says so.
    algoRestoreList.push_back(AlgoRestoreItem{});
    say("/offall");
    press("ok:" + std::to_string(tgPending.serial));
    clearQueued();
    say("2468");
    EXPECT_EQ(said(), std::vector<std::string>{"Ничего не работало."});
}

TEST_F(TgTalk, FiveWrongPinsLockTheEntry) {
    ladder(3, "A");
    algoOnSet.insert(3);
    setPin("2468");
    press("off:3");
    ASSERT_EQ(tgPending.kind, 2);
    press("ok:" + std::to_string(tgPending.serial));
    clearQueued();
    // Four misses count down from 4 to 1 with the confirmation still open; the fifth locks.
    for (int left = 4; left >= 1; --left) {
        say("99");
        EXPECT_EQ(said(), std::vector<std::string>{"Неверный PIN — ещё попыток: " + std::to_string(left)});
    }
    say("99");
    EXPECT_EQ(said(), std::vector<std::string>{"Неверный PIN 5 раз — заблокировано на 15 мин."});
    EXPECT_EQ(tgPending.kind, 0);
    // The rig's clock stands still unless a test moves it, so the end of the lock can be compared
    // exactly.
    EXPECT_EQ(tgBot.pinLockUntil, clock + tgPinLockMs);
    // During a lock the question can still be asked; it is the press on yes that is refused and
    // drops the confirmation.
    press("off:3");
    press("ok:" + std::to_string(tgPending.serial));
    EXPECT_EQ(said().back(), tgLockedText);
    EXPECT_EQ(tgPending.kind, 0);
    EXPECT_EQ(algoOnSet.count(3), 1u);
    // After the lock the right PIN switches the one algorithm off.
    clock += tgPinLockMs;
    // The clock now equals the end of the lock, which no longer counts as locked.
    press("off:3");
    press("ok:" + std::to_string(tgPending.serial));
    clearQueued();
    say("2468");
    EXPECT_EQ(said(), std::vector<std::string>{"⏹ Выключен: <b>" + algoKindOf(coin("A")) + " · " +
                                               htmlEscape(symbolText(coin("A"))) + "</b> (его заявки сняты)"});
    EXPECT_TRUE(algoOnSet.empty());
}

TEST_F(TgTalk, OtherMessagesEndAPinWaitAndStrangersReachNothing) {
    ladder(3, "A");
    algoOnSet.insert(3);
    // No confirmation was ever asked, so any serial is stale.
    press("ok:1");
    EXPECT_EQ(said(), std::vector<std::string>{tgStaleText});
    press("off:3");
    // No PIN is set yet, so yes refuses before asking for one.
    press("ok:" + std::to_string(tgPending.serial));
    EXPECT_EQ(said().back().rfind("PIN не задан — задайте его в программе", 0), 0u);
    setPin("2468");
    press("off:3");
    press("ok:" + std::to_string(tgPending.serial));
    // One letter is enough to make this no PIN: the confirmation is dropped and the text is then
    // handled as an ordinary message.
    say("12a");
    EXPECT_EQ(tgPending.kind, 0);
    EXPECT_EQ(said().back(), tgNotUnderstood);
    press("off:3");
    press("ok:" + std::to_string(tgPending.serial));
    // The PIN limit is exclusive: at exactly tgPinWaitMs the right digits come too late, whereas
    // the yes button still works at exactly its own limit.
    clock += tgPinWaitMs;
    clearQueued();
    say("2468");
    EXPECT_EQ(said(), std::vector<std::string>{tgNotUnderstood});
    EXPECT_EQ(algoOnSet.count(3), 1u);
    // Another user's buttons are only answered; their digits count as no PIN.
    press("off:3");
    press("ok:" + std::to_string(tgPending.serial));
    clearQueued();
    const int32_t serial = tgPending.serial;
    press("no:" + std::to_string(serial), 999);
    press("off:3", 999);
    say("1111", 999);
    // Both presses of the stranger are acknowledged and nothing more: the pending PIN wait, its
    // serial and the count of wrong tries are unchanged.
    EXPECT_EQ(queuedJson("answerCallbackQuery").size(), 2u);
    EXPECT_TRUE(said().empty());
    EXPECT_TRUE(tgPending.pinAsked);
    EXPECT_EQ(tgPending.serial, serial);
    EXPECT_EQ(tgBot.pinFails, 0);
}

TEST_F(TgTalk, SwitchOnAndPresetsAreConfirmedButNotDone) {
    ladder(3, "A");
    setPin("2468");
    press("on:3");
    EXPECT_EQ(said(), std::vector<std::string>{"Подтвердите: <b>включить " + algoKindOf(coin("A")) + " · " +
                                               htmlEscape(symbolText(coin("A"))) + " (демо-счёт)</b>?"});
    press("ok:" + std::to_string(tgPending.serial));
    clearQueued();
    say("2468");
    // With the right PIN the reply is still that the algorithm is not set up for this coin.
    EXPECT_EQ(said(), std::vector<std::string>{"Алгоритм не настроен для " + htmlEscape(symbolText(coin("A"))) +
                                               " — не включено."});
    press("on:8");
    EXPECT_EQ(said(), std::vector<std::string>{"Стакан закрыт."});
    press("ps:3");
    EXPECT_EQ(said()[0].rfind("Пресетов нет.", 0), 0u);
    // Index 0 is already out of range while the preset list is empty.
    press("pa:3:0");
    EXPECT_EQ(said(), std::vector<std::string>{"Стакан закрыт или пресета уже нет."});
    algoPresets.push_back(AlgoPreset{"Тихий <1>", AlgoCfg{}});
    press("ps:3");
    // The angle brackets stay as they are on the button, because labels are not parsed as HTML.
    EXPECT_EQ(buttons(lastMarkup()), "|Тихий <1>=pa:3:0;");
    press("pa:3:0");
    EXPECT_EQ(tgPending.kind, 4);
    EXPECT_EQ(tgPending.preset, 0);
    press("ok:" + std::to_string(tgPending.serial));
    clearQueued();
    say("2468");
    EXPECT_EQ(said(), std::vector<std::string>{"Пресет не применён: алгоритма пресета нет в этой версии"});
    press("off:3");
    EXPECT_EQ(said(), std::vector<std::string>{"Уже не работает."});
    // An unknown prefix gets no reply, and "offal" is neither "offall" nor "off:".
    press("xx:1");
    press("offal");
    EXPECT_TRUE(said().empty());
}

TEST_F(TgTalk, TheNotificationMenuStepsAndRedrawsInPlace) {
    tgState.hbMinutes = 3;
    std::vector<int> minutes;
    for (int i = 0; i < 5; ++i) {
        press("nt:m");
        minutes.push_back(tgState.hbMinutes);
    }
    // Starting from 3, five presses go through the top step of 30 and around to 5 again.
    EXPECT_EQ(minutes, (std::vector<int>{5, 10, 30, 3, 5}));
    // A value that is not one of the steps and lies above them all falls back to the lowest.
    tgState.hbMinutes = 45;
    press("nt:m");
    EXPECT_EQ(tgState.hbMinutes, 3);
    const int before = saves;
    clearQueued();
    press("nt:c");
    EXPECT_EQ(tgState.notify[3], 0);
    // One press saves exactly once.
    EXPECT_EQ(saves, before + 1);
    const std::vector<J> edits = queuedJson("editMessageReplyMarkup");
    ASSERT_EQ(edits.size(), 1u);
    // The edit must target the message that carries the menu, which the press reported as 9.
    EXPECT_EQ(edits[0].get("message_id").asInt64(0), 9);
    clearQueued();
    // "now" sends the report and leaves the menu alone, so one message is queued and no edit.
    press("nt:now");
    EXPECT_TRUE(queuedJson("editMessageReplyMarkup").empty());
    ASSERT_EQ(said().size(), 1u);
}

TEST_F(TgTalk, CoinLettersFindTheExactBaseFirst) {
    std::vector<SymbolInfo> rows;
    for (const auto& [base, vol] : std::vector<std::pair<std::string, double>>{
             {"BTCST", 5}, {"BT", 1}, {"BTX", 50}, {"ETH", 99}, {"BT", 0.5}}) {
        SymbolInfo s = listedCoin(base, "USDT");
        s.volume24h = vol;
        // The second BT needs a symbol of its own; with the same key it would be dropped as a
        // duplicate.
        if (base == "BT" && vol < 1) s.symbol = "BTUSDC", s.quote = "USDC";
        rows.push_back(s);
    }
    const ListedMarket market("BNF", rows);
    tgRetroAsk.market = market.market;
    tgCoinSearch(me, "bt");
    // Both exact BT entries lead, by volume 1 and 0.5, then BTX with 50 before BTCST with 5. ETH
    // does not match, and the fourth coin starts a new row.
    EXPECT_EQ(buttons(lastMarkup()), "|BT/USDT=rc:0;BT/USDC=rc:1;BTX/USDT=rc:2;|BTCST/USDT=rc:3;");
    EXPECT_EQ(tgRetroAsk.step, 2);
    EXPECT_EQ(tgRetroAsk.coins[2], "BNF:BTXUSDT");
    const std::string name = htmlEscape(toUtf8(marketName(market.market)));
    EXPECT_EQ(said().back(), "Монета на " + name + " — «BT…».\nИли напишите первые буквы (например <code>BTC</code>).");
    // Typed as a message this time: step 2 sends it to the coin search, which finds nothing but
    // keeps the step, so the user can try other letters.
    say("zz");
    EXPECT_EQ(said(), std::vector<std::string>{"На " + name + " нет монет на «ZZ». Напишите другие буквы."});
    // The space keeps this out of the coin search, and the dialog stays at step 2.
    say("bt x");
    EXPECT_EQ(said(), std::vector<std::string>{tgNotUnderstood});
    EXPECT_EQ(tgRetroAsk.step, 2);
    // The results command ends the dialog before it answers.
    say("/pnl");
    EXPECT_EQ(tgRetroAsk.step, 0);

    std::vector<SymbolInfo> many;
    for (int i = 0; i < 30; ++i) many.push_back(listedCoin("C" + std::to_string(100 + i), "USDT"));
    const ListedMarket more("BYF", many);
    tgRetroAsk.market = more.market;
    tgCoinSearch(me, "c");
    const J markup = lastMarkup();
    const J& kb = markup.get("inline_keyboard");
    // Thirty coins match but sixteen are kept: five full rows of three and a sixth with one
    // button.
    ASSERT_EQ(kb.size(), 6u);
    EXPECT_EQ(kb.at(5).size(), 1u);
}
