/*
 * Drives tgUpdates tick by tick on a test clock and compares what it queues for sending, shows as
 * status and keeps in its state. Updates go in through the reader's queue, and hooks are replaced
 * by lambdas that note their arguments. Tests of linking start with an active bot without a chat;
 * the others mostly start from a linked one with an empty send queue. Time limits are tried on the
 * limit itself and one millisecond past it. The journal notices and the command match are also
 * checked by tables, without a tick.
 */
#include "features/telegram/tg_updates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/data_folder.h"
#include "core/dates.h"
#include "core/format.h"
#include "features/replay/retro_store.h"
#include "features/telegram/tg_link.h"
#include "core/computer_name.h"
#include "core/status_texts.h"
#include "features/telegram/tg_keyboards.h"
#include "tg_test_rig.h"
#include "ladder/order_route.h"
#include "listed_market.h"
#include "recording_acc.h"

namespace {

class TgStep : public TgRig {
protected:
    static constexpr int64_t me = 4242;
    // The tick must come after the chat is set: it puts the journal position at the present, so
    // only entries added later in the test give notices. What that tick queued is then cleared.
    void link() {
        activate();
        tgState.chat = me;
        tgState.user = "@me";
        tgUpdates();   // routes and the journal position are set
        clearQueued();
    }
    // Moves the clock first, then runs one step; with no argument the step runs again at the same
    // moment.
    void tick(int64_t ms = 0) {
        clock += ms;
        tgUpdates();
    }
    std::string status() const { return toUtf8(tgStatus()); }
};

}  // namespace

TEST_F(TgStep, ActivityFollowsTheSwitchAndTheToken) {
    const uint32_t gen = tgGeneration.load();
    tgUpdates();
    EXPECT_EQ(status(), "выключен");
    // Off before and off after is no change, so the generation stays.
    EXPECT_EQ(tgGeneration.load(), gen);
    tgBot.on = true;
    // Switched on but without a token the bot is still inactive; only the status text differs.
    tgUpdates();
    EXPECT_EQ(status(), "нет токена — вставьте его выше (как получить — в инструкции ниже)");
    storeToken();
    tgUpdates();
    EXPECT_TRUE(tgActive.load());
    EXPECT_EQ(status(), "подключаюсь…");
    EXPECT_EQ(tgGeneration.load(), gen + 1);
    // A second tick in the same state must not count as another change.
    tgUpdates();
    EXPECT_EQ(tgGeneration.load(), gen + 1);
    tgBot.on = false;
    tgUpdates();
    EXPECT_FALSE(tgActive.load());
    EXPECT_EQ(status(), "выключен");
    EXPECT_EQ(tgGeneration.load(), gen + 2);
}

TEST_F(TgStep, TheRoutesAreRebuiltEveryTwoSeconds) {
    tgState.route = -1;
    tgUpdates();
    {
        std::lock_guard<std::mutex> lk(tgClientMutex);
        ASSERT_EQ(tgRoutes.size(), 1u);
        // Emptied by hand, so that a later rebuild shows itself by filling the list again. The
        // braces free the mutex before the next tick.
        tgRoutes.clear();
    }
    // Exactly 2000 ms after the build is not yet due; the next millisecond is.
    tick(2000);
    {
        std::lock_guard<std::mutex> lk(tgClientMutex);
        EXPECT_TRUE(tgRoutes.empty());
    }
    tick(1);
    std::lock_guard<std::mutex> lk(tgClientMutex);
    EXPECT_EQ(tgRoutes.size(), 1u);
}

// The code's digits in order, whatever stands between them; a leading zero
// counts.
TEST_F(TgStep, ACodeSentFromTheChatLinksItsSender) {
    activate();
    tgLinkCode = "012345";
    tgLinkCodeMs = clock;
    // The same number without its leading zero is a wrong code and gets the answer for one.
    pushUpdate(message(555, "12345"));
    tgUpdates();
    EXPECT_EQ(tgState.chat, 0);
    EXPECT_EQ(messagesTo(555), std::vector<std::string>{"Неверный код. Код — в программе: Настройки → Программа → "
                                                        "Telegram-бот → «Получить код»."});
    clearQueued();
    pushUpdate(message(555, "код 0 1-2 345!"));
    // The code is now 599,999 ms old and still valid; another test uses one of 600,001 ms, which
    // is not.
    tick(600'000 - 1);
    EXPECT_EQ(tgState.chat, 555);
    EXPECT_EQ(tgState.user, "@ivan_p");
    EXPECT_TRUE(tgLinkCode.empty());
    EXPECT_GE(saves, 1);
    const std::string pc = computerName();
    const std::vector<J> sent = queuedJson("sendMessage");
    // The confirmation comes first, then the help with the reply keyboard.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].get("text").str(),
              "✅ Привязано к Вартену" + (pc.empty() ? std::string() : " (" + pc + ")") + ". Бот отвечает только вам.");
    EXPECT_EQ(sent[1].get("text").str(), tgHelpText);
    EXPECT_EQ(sent[1].get("reply_markup").dump(), tgReplyKeyboard().dump());
    const auto journal = journalSince();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back().first, "Telegram-бот привязан к @ivan_p");
    EXPECT_FALSE(journal.back().second);
    EXPECT_NE(dir.logText().find("Telegram-бот: привязан к @ivan_p (id 555)\r\n"), std::string::npos);
}

TEST_F(TgStep, ANameWithoutUserNameIsTheFirstNameAsOneWord) {
    activate();
    tgLinkCode = "777777";
    tgLinkCodeMs = clock;
    J m = message(9, "777777");
    // Reaches the sender by position: the second entry of the update is the message, and the
    // second entry of that is "from". A change in the order of the rig's fields breaks this line
    // and the erase below.
    J& from = m.entries[1].second.entries[1].second;
    from.entries.erase(from.entries.begin() + 3);   // no username
    // The line break and the tab each become "_", while the Cyrillic letters stay whole.
    from.set("first_name", "Иван\nПетров\t2");
    pushUpdate(m);
    tgUpdates();
    EXPECT_EQ(tgState.user, "Иван_Петров_2");
}

TEST_F(TgStep, NineWrongCodesAreAnsweredAndTheTenthEndsTheCode) {
    activate();
    tgLinkCode = "424242";
    tgLinkCodeMs = clock;
    // Eleven senders, 600 to 610, with one wrong code each: the count belongs to the code, not to
    // the sender.
    for (int i = 0; i < 11; ++i) pushUpdate(message(600 + i, "000000"));
    tgUpdates();
    std::size_t replies = 0;
    // The comparison gives 0 or 1, so the sum is the number of replies that begin with this text.
    for (const J& j : queuedJson("sendMessage")) replies += j.get("text").str().rfind("Неверный код.", 0) == 0;
    EXPECT_EQ(replies, 9u);
    // Sender 609 is the tenth: the code ends there and no reply goes out.
    EXPECT_TRUE(messagesTo(609).empty());
    EXPECT_TRUE(messagesTo(610).empty());   // no code any more: ignored
    EXPECT_TRUE(tgLinkCode.empty());
    const auto journal = journalSince();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back().first, "Telegram-бот: 10 неверных кодов привязки — получите новый код");
    EXPECT_TRUE(journal.back().second);
    EXPECT_NE(dir.logText().find("! Telegram-бот: 10 неверных кодов привязки — код сброшен\r\n"), std::string::npos);
    // A new code counts afresh.
    tgNewLinkCode();
    clearQueued();
    pushUpdate(message(700, "1"));
    tgUpdates();
    EXPECT_EQ(tgBadCodes.count, 1);
    EXPECT_EQ(messagesTo(700).size(), 1u);
}

TEST_F(TgStep, ExpiredCodesAndMessagesWithoutACodeGetNoAnswer) {
    activate();
    // No code has been made yet, so even six digits are ignored.
    pushUpdate(message(555, "123456"));
    tgUpdates();
    tgLinkCode = "123456";
    // One millisecond past ten minutes: the right digits no longer link and are not called wrong
    // either.
    tgLinkCodeMs = clock - 600'001;
    pushUpdate(message(555, "123456"));
    tgUpdates();
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(tgState.chat, 0);
}

TEST_F(TgStep, OnlyTheLinkedUsersPrivateMessagesAreCommands) {
    link();
    std::vector<std::string> commands;
    tgHooks.tgCommand = [&](int64_t chat, int64_t id, const std::string& text) {
        commands.push_back(std::to_string(chat) + " " + std::to_string(id) + " " + text);
    };
    tgLinkCode = "111111";   // a live code does not re-link the linked user
    tgLinkCodeMs = clock;
    // Of these five only the first and the last are handed over: the others have no text, come
    // from a group or come from a bot.
    pushUpdate(message(me, "/status"));
    pushUpdate(message(me, ""));
    pushUpdate(message(me, "/status", "group", false, -100));
    pushUpdate(message(me, "/status", "private", true));
    pushUpdate(message(me, "111111"));
    tgUpdates();
    // The digits of the live code arrive as ordinary command text, because the linked user is
    // recognised before the code is tried.
    EXPECT_EQ(commands, (std::vector<std::string>{"4242 55 /status", "4242 55 111111"}));
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(tgLinkCode, "111111");
    // A group or a bot is ignored even with a live code.
    pushUpdate(message(77, "111111", "group"));
    pushUpdate(message(78, "111111", "private", true));
    tgUpdates();
    EXPECT_EQ(tgState.chat, me);
    EXPECT_TRUE(queued().empty());
}

TEST_F(TgStep, EveryCallbackIsAnsweredAndOnlyTheLinkedOnesHandled) {
    link();
    std::vector<std::string> seen;
    tgHooks.tgCallback = [&](int64_t chat, int64_t id, const std::string& data) {
        seen.push_back(std::to_string(chat) + " " + std::to_string(id) + " " + data);
    };
    pushUpdate(callback(me, me, "nt:a"));
    // A stranger in the linked chat, then the linked user in a group: each has one id right and
    // one wrong, and neither may reach the handler.
    pushUpdate(callback(99, me, "nt:f"));
    pushUpdate(callback(me, -100, "nt:e"));
    tgUpdates();
    EXPECT_EQ(seen, std::vector<std::string>{"4242 9 nt:a"});
    const std::vector<J> answers = queuedJson("answerCallbackQuery");
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].dump(), R"({"callback_query_id":"cb-77"})");
    // Without a handler (until the buttons' part lands) it is still answered.
    tgHooks.tgCallback = nullptr;
    clearQueued();
    pushUpdate(callback(me, me, "nt:a"));
    tgUpdates();
    EXPECT_EQ(queuedJson("answerCallbackQuery").size(), 1u);
}

TEST_F(TgStep, JournalNoticesByKindAndSwitch) {
    struct Case {
        const char* text;
        bool error;
        // By index: 0 errors of algorithms, 1 fills, 2 other errors, 3 connection.
        int notify[4];
        const char* notice;
    };
    const Case cases[] = {
        {"Telegram-бот: связь напрямую", true, {1, 1, 1, 1}, ""},
        {"Telegram: имя бота неизвестно", true, {1, 1, 1, 1}, ""},
        {"Оборвались потоки BNF <3>", false, {1, 1, 1, 1}, "🔌 Оборвались потоки BNF &lt;3&gt;"},
        {"Сеть: нет ответа", false, {1, 1, 1, 0}, ""},
        {"Disconnect BYF", true, {0, 0, 0, 1}, "🔌 Disconnect BYF"},
        {"Алгоритм BTC выключен", true, {1, 1, 0, 1}, "⚠️ Алгоритм BTC выключен"},
        {"Алгоритм BTC выключен", true, {0, 1, 1, 1}, ""},
        {"Алгоритм BTC выключен", false, {1, 1, 1, 1}, ""},
        {"BNF: ключ не принят", true, {1, 1, 1, 1}, "⚠️ BNF: ключ не принят"},
        {"BNF: ключ не принят", true, {1, 1, 0, 1}, ""},
        {"Исполнено BUY", false, {1, 1, 1, 1}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        for (int i = 0; i < 4; ++i) tgState.notify[i] = c.notify[i];
        EXPECT_EQ(tgJournalNotice(c.text, c.error), c.notice);
    }
}

// Many errors in 3 s: 40 wait, one message of at most 3600 bytes, the rest lost.
TEST_F(TgStep, ABurstGoesAsOneMessageAfterThreeSeconds) {
    link();
    // Each notice takes 103 or 104 bytes with its sign. Notices 0 to 33 joined by line breaks make
    // 3559 bytes, and one more would pass 3600.
    for (int i = 0; i < 45; ++i) appJournal.add("Ошибка биржи номер " + std::to_string(i) + std::string(60, '.'), true);
    // Queues the notices and starts their wait; nothing is sent yet.
    tick();
    EXPECT_EQ(tgNotifyQueue().texts.size(), 40u);
    tick(3000);
    EXPECT_TRUE(queued().empty());
    tick(1);
    const std::vector<std::string> sent = messagesTo(me);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_LE(sent[0].size(), 3600u);
    EXPECT_EQ(sent[0].rfind("⚠️ Ошибка биржи номер 0.", 0), 0u);
    EXPECT_EQ(sent[0].find("номер 39"), std::string::npos);   // did not fit
    EXPECT_TRUE(tgNotifyQueue().texts.empty());
    EXPECT_EQ(tgNotifyQueue().tgNotifySince, 0);
    clearQueued();
    // The notices that did not fit were dropped with the batch, so a later tick has nothing to
    // send.
    tick(5000);
    EXPECT_TRUE(queued().empty());
}

TEST_F(TgStep, FillsOfOneSymbolInATickGiveOneNotice) {
    RecordingAcc acc;
    acc.posQty = 0.5;
    acc.posEntry = 99.9;
    // The same account stands in all three places, so the notice reads this position whichever
    // place is used.
    setAccounts({&acc, &acc, &acc});
    // Declared after the account and so destroyed before it: the list is emptied while the account
    // still exists, also when an assertion ends the test early.
    struct Back {
        ~Back() { setAccounts({}); }
    } back;
    SymbolInfo btc = listedCoin("BTC", "USDT");
    btc.tick = 0.1;
    btc.maxDecimals = 1;
    ListedMarket market("BNF", {btc, listedCoin("ETH", "USDT")});
    link();
    appJournal.noteFill("BNF:BTCUSDT");
    appJournal.noteFill("BNF:BTCUSDT");
    // An instrument the listing does not know gives no notice, though its key is taken.
    appJournal.noteFill("BNF:NOSUCHCOIN");
    tick();
    EXPECT_EQ(tgNotifyQueue().texts, std::vector<std::string>{"✅ Исполнение · <b>BNF BTC/USDT</b> · позиция 0.5 @ 99.9 · демо"});
    // The same fill text again is never held back; a flat position says so.
    appJournal.noteFill("BNF:BTCUSDT");
    tick();
    EXPECT_EQ(tgNotifyQueue().texts.size(), 2u);
    acc.posQty = 0;
    appJournal.noteFill("BNF:ETHUSDT");
    tick();
    EXPECT_EQ(tgNotifyQueue().texts.back(), "✅ Исполнение · <b>BNF ETH/USDT</b> · позиции нет · демо");
    // The fills switch off: the keys are still taken.
    tgState.notify[1] = 0;
    appJournal.noteFill("BNF:ETHUSDT");
    tick();
    EXPECT_EQ(tgNotifyQueue().texts.size(), 3u);
    // The tick took the key although the switch was off, so turning it on later would not send
    // this fill.
    EXPECT_TRUE(appJournal.takeFills().empty());
}

// What happened while the bot was off or not linked is not sent later.
TEST_F(TgStep, NothingOfATimeWithoutALinkedActiveBotIsSentLater) {
    activate();
    tgUpdates();
    // Active but not linked: the tick below moves the position past this entry and drops the fill.
    appJournal.add("Ошибка до привязки", true);
    appJournal.noteFill("BNF:BTCUSDT");
    tgUpdates();
    tgState.chat = me;
    // Now linked but switched off, the other state in which the journal is passed over.
    tgBot.on = false;
    appJournal.add("Ошибка при выключенном боте", true);
    tgUpdates();
    tgBot.on = true;
    tgUpdates();
    // Two ticks are needed to prove it: the first would queue an old entry, the second would send
    // it after the 3 s wait.
    tick(4000);
    tick(4000);
    EXPECT_TRUE(tgNotifyQueue().texts.empty());
    EXPECT_TRUE(messagesTo(me).empty());
    appJournal.add("Ошибка после", true);
    tick();
    tick(3001);
    EXPECT_EQ(messagesTo(me), std::vector<std::string>{"⚠️ Ошибка после"});
}

TEST_F(TgStep, TheDailyReportIsAskedOncePerDayInItsHour) {
    link();
    std::vector<std::string> asked;
    tgHooks.tgReadAccounts = [&](int64_t chat, bool daily) { asked.push_back(std::to_string(chat) + (daily ? " daily" : "")); };
    tgState.reportOn = 1;
    tgState.reportMinute = 1260;
    // Local day number and minute of the day: 1259 is 20:59, one minute before the report time of
    // 21:00.
    local = {20000, 1259};
    tick();
    EXPECT_TRUE(asked.empty());
    local = {20000, 1260};
    tick();
    EXPECT_EQ(asked, std::vector<std::string>{"4242 daily"});
    EXPECT_EQ(tgState.reportDay, 20000);
    local = {20000, 1300};
    tick();
    EXPECT_EQ(asked.size(), 1u);
    // A restart at 21:30 the same day: the day was saved.
    tgUpdatesReset();
    tick();
    EXPECT_EQ(asked.size(), 1u);
    local = {20001, 1319};   // the last minute of its hour
    tick();
    EXPECT_EQ(asked.size(), 2u);
    local = {20002, 1320};
    tgState.reportOn = 0;
    tick();
    EXPECT_EQ(asked.size(), 2u);
    tgState.reportOn = 1;
    // A new day with the report on, so only the minute can refuse it: the window ended at 1319.
    local = {20003, 1260 + 60};
    tick();
    EXPECT_EQ(asked.size(), 2u);   // past its hour
}

TEST_F(TgStep, APendingReportGoesWhenTheReadsAreDone) {
    link();
    int daily = 0;
    tgHooks.tgDailyReport = [&](int64_t chat) { daily += chat == me; };
    tgHooks.tgAccountsText = [] { return std::string("счета"); };
    // A read is running and three have finished, the same number as noted in the request below.
    TgPnlReads reads{true, 3};
    tgHooks.pnlReads = [&] { return reads; };
    tgPendingReport = {true, me, clock, false, 3};
    // Enough time for a finished read, so only the running one holds the report back.
    tick(1501);
    EXPECT_TRUE(messagesTo(me).empty());   // the read still runs
    // The fourth read is done. No further wait is needed, since the time counts from the request.
    reads = {false, 4};
    tick();
    EXPECT_EQ(messagesTo(me), std::vector<std::string>{"счета"});
    EXPECT_FALSE(tgPendingReport.pending);
    tgPendingReport = {true, me, clock, true, 4};
    reads = {true, 4};
    // The read never ends here: at 25,000 ms the report still waits, and one millisecond later it
    // goes without it.
    tick(25000);
    EXPECT_EQ(daily, 0);
    tick(1);
    EXPECT_EQ(daily, 1);
}

TEST_F(TgStep, AFailedOrMissingReplayDownloadIsToldToTheChat) {
    link();
    // The completion function is called at once on the test's thread; the event still waits in the
    // queue until the tick.
    tgRetroDone("BNF:NOSUCH<>", 1700000000000, 1700000120000)(false, "запись слишком большая");
    // The download succeeded, but no recording of this instrument is in the index, which gives the
    // other text.
    tgRetroDone("BNF:NOSUCH", 1700000000000, 1700000120000)(true, "");
    tick();
    EXPECT_EQ(messagesTo(me), (std::vector<std::string>{"Ретро BNF:NOSUCH&lt;&gt;: запись слишком большая",
                                                       "Ретро BNF:NOSUCH: запись загружена, но не найдена на "
                                                       "компьютере."}));
}

// A downloaded segment whose recording is on this computer goes to the video
// maker; while it makes another video, the chat is told so.
TEST_F(TgStep, ADownloadWhileAVideoIsMadeGetsTheFailureText) {
    link();
    const int64_t start = 1700000000000;
    // The folder carries the day of the segment's start, the day by which the step looks the
    // recording up.
    const std::wstring folder = retroDir() + L"\\" + isoDateAt(start / 1000, false);
    std::error_code ec;
    std::filesystem::create_directories(fsPath(folder), ec);
    // One byte of content is enough, since the step matches only market, symbol and day.
    ASSERT_TRUE(writeFileAtomic(folder + L"\\BNF_BTCUSDT_10.rtr", "x"));
    bool busy = false;
    std::vector<int64_t> asked;
    tgHooks.retroVideo = [&](const RetroRec& r, int64_t from, int64_t, int64_t chat, const std::string&) {
        if (r.symbol == L"BTCUSDT" && chat == me) asked.push_back(from);
        // False means the request was refused; the step then sends the failure text itself.
        return !busy;
    };
    tgRetroDone("BNF:BTCUSDT", start, start + 120000)(true, "");
    tick();
    EXPECT_EQ(asked, std::vector<int64_t>{start});
    EXPECT_TRUE(messagesTo(me).empty());
    busy = true;
    tgRetroDone("BNF:BTCUSDT", start, start + 120000)(true, "");
    tick();
    // The hook was asked again and refused; the step does not remember that the maker was busy.
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(messagesTo(me), std::vector<std::string>{"🎬 Видео не получилось: уже делается другое видео"});
}

TEST(TgIsCommand, ExactCaptionOrTheCommandAloneWithABotNameOrArguments) {
    struct Case {
        const char* text;
        bool is;
    };
    const Case cases[] = {{"/status", true},       {"/STATUS", true},       {"/status@my_bot", true},
                          {"/status btc 2", true}, {"/statusx", false},     {"/stat", false},
                          {"📈 Позиции", true},     {"📈 Позиции ", false},   {" /status", false}};
    for (const Case& c : cases) {
        std::string lower = c.text;
        // Lowers Latin letters only, leaving the bytes of the Cyrillic caption alone. The caption
        // is compared with the original text, so it must match exactly, without a trailing blank.
        for (char& ch : lower)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        EXPECT_EQ(tgIsCommand(c.text, lower, "📈 Позиции", "/status"), c.is) << c.text;
    }
}
