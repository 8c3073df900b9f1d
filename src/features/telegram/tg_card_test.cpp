/*
 * Tests the Telegram card by painting it onto a recording canvas and pressing what was drawn. A
 * press finds a text in the record, clicks the middle of its rectangle and paints again, so
 * drawing, click regions and callbacks are tested together. The fixture swaps in a clipboard,
 * scripted answers to questions and an in-memory key store, then checks the recorded texts against
 * tgState, the token, the journal and the count of saves. Since much of that state is global,
 * set-up and tear-down reset it around each test.
 */
#include "features/telegram/tg_card.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/status_texts.h"
#include "ui/settings_kit.h"
#include "features/telegram/tg_link.h"
#include "features/telegram/tg_state.h"
#include "tg_test_rig.h"
#include "proxy_state.h"
#include "settings/set_field.h"
#include "asking_shell.h"
#include "settings/settings_shell.h"
#include "settings/settings_values.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/text_field.h"
#include "ui/text_formats.h"
#include "ui/widgets.h"

namespace {

// The clipboard as the card sees it. It is a file-level variable because clipGet is a plain
// function with no access to the fixture.
std::wstring clip;
std::wstring clipGet(void*) { return clip; }


// Puts a window, a canvas and scripted answers on top of TgRig. The answer to a question is No
// unless a test sets answers.yes, so the refusing path comes first.
class TgCard : public TgRig {
protected:
    RecordingCanvas canvas;
    Win w;
    AskingShell answers;
    ProxyStateGuard proxies;

    void SetUp() override {
        TgRig::SetUp();
        // A null uiText means no test in this process has made the formats yet; the card measures
        // its chips with them, so they must exist before the first paint.
        if (!uiText) {   // once per process: they live to the end
            startRender();
            makeFixedFormats();
        }
        w.cv = &canvas;
        // Tall enough for all six cards, so a text missing from the record was not cut off by the
        // window's size.
        w.clientRect = {0, 0, 1000, 2000};
        setSettingsShell(&answers);
        fieldSystem.clipGet = clipGet;
        clip.clear();
        tgTokenShown = false;
        // The hooks are global. They are copied before storeSecret is replaced, so that TearDown
        // can give back the whole set.
        storedFieldHooks_ = fieldHooks;
        // Writes the secret straight into the key file's entries under its lock, where tgHasToken
        // and tgToken find it, and reports success.
        fieldHooks.storeSecret = [](const std::string& entry, const std::string& value) {
            KeyFile& f = keyFile();
            std::lock_guard<std::mutex> lk(f.mu);
            f.entries[entry] = value;
            return true;
        };
    }
    void TearDown() override {
        // An open field is dropped first, while the canvas, the shell and the replaced hooks are
        // still in place; TgRig's own tear-down comes last because it was set up first.
        fieldDrop();
        w.cv = nullptr;
        widgetClicks.clear();
        fieldClicks.clear();
        setSettingsShell(nullptr);
        fieldSystem.clipGet = nullptr;
        fieldHooks = storedFieldHooks_;
        tgTokenShown = false;
        TgRig::TearDown();
    }
    void paint() {
        // The records and click regions of the previous paint are emptied, so checks and clicks
        // concern only the latest one.
        canvas.calls.clear();
        widgetClicks.clear();
        fieldClicks.clear();
        drawTgBot(&w, {200, 12, 988, 1988});
    }
    const DrawCall* drawn(const std::wstring& text) const { return canvas.textCall(text); }
    bool shows(const std::wstring& text) const { return drawn(text) != nullptr; }
    // The first text drawn that begins with these words.
    std::wstring textStarting(const std::wstring& head) const {
        for (const DrawCall& c : canvas.calls)
            if (c.kind == DrawCall::Text && c.text.rfind(head, 0) == 0) return c.text;
        return {};
    }
    // Paints before looking, so a state changed directly by the test is already on screen, and
    // again after the click, so the caller can check the result. A text that is not drawn fails
    // the test, but the assertion leaves only this function and the caller goes on.
    void press(const std::wstring& text) {
        paint();
        const DrawCall* c = drawn(text);
        ASSERT_NE(c, nullptr) << "not drawn";
        clickWidget((c->rect.left + c->rect.right) / 2, (c->rect.top + c->rect.bottom) / 2);
        paint();
    }
    // The click region of a text field by its placeholder's place.
    void pressField(const std::wstring& placeholder) { press(placeholder); }

private:
    FieldHooks storedFieldHooks_;
};

}  // namespace

TEST_F(TgCard, TheTokenFieldNeverShowsAStoredToken) {
    EXPECT_EQ(tgTokenFieldValue(false, true, L"secret"), L"");
    EXPECT_EQ(tgTokenFieldValue(true, false, L"abc"), L"•••");
    EXPECT_EQ(tgTokenFieldValue(true, false, std::wstring(100, L'x')), std::wstring(46, L'•'));
    EXPECT_EQ(tgTokenFieldValue(true, true, L"abc"), L"abc");
    storeToken();
    // The eye is switched on before painting, the case where a stored token would show if the
    // field were ever filled from the key store.
    tgTokenShown = true;
    paint();
    EXPECT_TRUE(shows(L"сохранён — введите, чтобы заменить"));
    for (const DrawCall& c : canvas.calls) EXPECT_EQ(c.text.find(L"AAtest"), std::wstring::npos) << c.text;
    // The eye reveals only what is typed in this run.
    press(L"сохранён — введите, чтобы заменить");
    EXPECT_EQ(setField.id, fieldId::tgToken);
    // Opening the field starts with an empty buffer even though a token is saved.
    EXPECT_TRUE(setField.text.empty());
}

TEST_F(TgCard, APastedTokenIsStoredAndSwitchesTheBotOnInOneClick) {
    paint();
    EXPECT_TRUE(shows(L"вставьте токен из @BotFather"));
    press(L"Вставить");   // an empty clipboard changes nothing
    EXPECT_FALSE(tgHasToken());
    EXPECT_EQ(setField.id, 0);
    // The spaces and the line end around the token must be gone from what is stored, as the next
    // check compares the exact text.
    clip = L"  7654321:AAbbCCddEEffGGhhIIjjKKllMM \r\n";
    press(L"Вставить");
    EXPECT_EQ(tgToken(), "7654321:AAbbCCddEEffGGhhIIjjKKllMM");
    EXPECT_TRUE(tgBot.on);
    // No field is left open: the paste stores the token at once, without Enter.
    EXPECT_EQ(setField.id, 0);
    const auto journal = journalSince();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back().first, "Telegram-бот: токен сохранён (только на этом компьютере)");
    EXPECT_TRUE(shows(L"сохранён — введите, чтобы заменить"));
}

TEST_F(TgCard, ThePinFieldShowsBulletsOnly) {
    paint();
    EXPECT_TRUE(shows(L"PIN не задан"));
    press(L"4–8 цифр");
    ASSERT_EQ(setField.id, fieldId::tgPin);
    // Sets the buffer directly in place of typing; the four characters must come out as four
    // bullets and the digits in no recorded text.
    setField.text = L"1357";
    paint();
    for (const DrawCall& c : canvas.calls) EXPECT_EQ(c.text.find(L"1357"), std::wstring::npos);
    EXPECT_TRUE(shows(L"••••"));
}

TEST_F(TgCard, TheStatusLineAndTheRouteChips) {
    {
        std::lock_guard<std::mutex> lk(proxyListMutex);
        ProxyDef a;
        a.name = L"work";
        a.host = L"10.0.0.1";
        a.port = 3128;
        proxyList.push_back(a);
        // The wide proxy stands between two short ones on purpose. "home" must still be drawn
        // after it, and must select its own row, 2, and not 1, its place among the proxy chips
        // that fitted.
        ProxyDef wide = a;
        wide.name = std::wstring(200, L'W');   // never fits in the row
        proxyList.push_back(wide);
        ProxyDef b = a;
        b.name = L"home";
        proxyList.push_back(b);
    }
    paint();
    EXPECT_TRUE(shows(L"Связь с Telegram:"));
    EXPECT_FALSE(shows(std::wstring(200, L'W')));
    press(L"home");
    EXPECT_EQ(tgState.route, 2);
    press(L"напрямую");
    EXPECT_EQ(tgState.route, -1);
    press(L"авто");
    EXPECT_EQ(tgState.route, -2);
    // One save for each of the three chips pressed.
    EXPECT_EQ(saves, 3);
    setTgStatus(L"работает · @my_bot · напрямую");
    paint();
    EXPECT_TRUE(shows(L"Состояние: работает · @my_bot · напрямую"));
}

TEST_F(TgCard, TheLinkCodeAndItsMinutes) {
    storeToken();
    paint();
    EXPECT_TRUE(shows(L"код — 6 цифр на 10 минут: отправьте его боту, и он будет отвечать только вам"));
    // The code is the last six digits, with leading zeros kept: 42000017 becomes "000017".
    nextRandom = 42000017;
    press(L"Получить код");
    EXPECT_TRUE(shows(L"000017"));
    // One millisecond into the code's life 599999 ms remain, which is 9 whole minutes and rounds
    // up to 10.
    clock += 1;
    paint();
    EXPECT_TRUE(shows(L"отправьте эти цифры своему боту в Telegram (ещё 10 мин)"));
    // Brings the code's age to 599000 ms; the last second still counts as one minute.
    clock += 599'000 - 1;
    EXPECT_EQ(tgLinkMinutesLeft(clock), 1);
    // The age is now 600001 ms, just over ten minutes, so the digits go.
    clock += 1001;
    paint();
    EXPECT_FALSE(shows(L"000017"));
    EXPECT_TRUE(shows(L"Получить код"));
    {
        // The bot's name is shared with the bot's threads, so it is written under tgClientMutex;
        // the paint after it must offer the button.
        std::lock_guard<std::mutex> lk(tgClientMutex);
        tgBotName = "my_bot";
    }
    paint();
    EXPECT_TRUE(shows(L"Открыть @my_bot"));
}

TEST_F(TgCard, ALinkedUserCanBeTestedAndUnlinked) {
    activate();
    tgState.chat = 4242;
    tgState.user = "@ivan_p";
    paint();
    EXPECT_TRUE(shows(L"Привязан: @ivan_p  (id 4242) — бот отвечает только ему."));
    press(L"Проверить");
    EXPECT_EQ(messagesTo(4242), std::vector<std::string>{"Проверка связи из Вартена ✓"});
    press(L"Отвязать");
    // Exactly one question so far, which also shows that the test message was sent without asking.
    EXPECT_EQ(answers.asked, std::vector<std::wstring>{tgUnlinkQuestion});
    EXPECT_EQ(tgState.chat, 4242);   // No changes nothing
    answers.yes = true;
    press(L"Отвязать");
    EXPECT_EQ(tgState.chat, 0);
    EXPECT_TRUE(tgState.user.empty());
    EXPECT_TRUE(tgHasToken());   // the token stays
}

TEST_F(TgCard, DeletingTheTokenAsksFirst) {
    activate();
    // Taken before both presses, so the final check proves that the refused one left the
    // generation alone and the confirmed one raised it by exactly one.
    const uint32_t gen = tgGeneration.load();
    press(L"Удалить");
    EXPECT_TRUE(tgHasToken());
    answers.yes = true;
    press(L"Удалить");
    EXPECT_EQ(answers.asked.back(), tgDeleteTokenQuestion);
    EXPECT_FALSE(tgHasToken());
    EXPECT_EQ(tgGeneration.load(), gen + 1);
}

TEST_F(TgCard, ReportNowNeedsALinkedWorkingBot) {
    // With neither token nor link the press must leave no report pending and write the refusal to
    // the journal.
    press(L"Отчёт сейчас");
    EXPECT_FALSE(tgPendingReport.pending);
    ASSERT_FALSE(journalSince().empty());
    EXPECT_EQ(journalSince().back(), std::make_pair(std::string("Telegram-бот: сначала токен и привязка"), true));
    activate();
    tgState.chat = 9;
    press(L"Отчёт сейчас");
    // The daily report waits for the reading; nothing is said at once.
    EXPECT_TRUE(tgPendingReport.pending);
    // The chat is stored with the request when the button is pressed.
    EXPECT_EQ(tgPendingReport.chat, 9);
    EXPECT_TRUE(tgPendingReport.daily);
    EXPECT_TRUE(queuedJson("sendMessage").empty());
}

TEST_F(TgCard, SwitchesAndTheWatchMinutes) {
    press(L"Бот включён — программа сама опрашивает Telegram, сервер не нужен");
    EXPECT_TRUE(tgBot.on);
    press(L"Обрывы связи");
    // This notice starts switched on, so one press turns it off, while the report and the watch
    // start off and are turned on.
    EXPECT_EQ(tgState.notify[3], 0);
    press(L"Отчёт за день в");
    EXPECT_EQ(tgState.reportOn, 1);
    press(L"Предупредить, если Вартен молчит");
    EXPECT_EQ(tgState.hbOn, 1);
    press(L"30 мин");
    EXPECT_EQ(tgState.hbMinutes, 30);
    // Five presses, five saves: the bot, the notice, the report, the watch and the silence limit.
    EXPECT_EQ(saves, 5);
    paint();
    EXPECT_TRUE(shows(L"21:00"));
    EXPECT_TRUE(shows(L"3. BotFather пришлёт токен — строку вида 123456789:AA…  Скопируйте её целиком."));
    EXPECT_TRUE(shows(L"Открыть @BotFather"));
    // Folded card titles open again.
    foldedCards().insert(L"Уведомления");
    paint();
    EXPECT_EQ(foldedCards().count(L"Уведомления"), 0u);
    EXPECT_TRUE(shows(L"Исполнения заявок"));
}

TEST_F(TgCard, TheWatchStatusShowsWhileTheWatchIsOn) {
    {
        // The status is set by hand under its mutex, as the worker would do it, so no server call
        // is needed.
        std::lock_guard<std::mutex> lk(tgBeatMutex);
        tgBeatStatus() = L"сервер следит · сигнал 10:05";
    }
    paint();
    // The text is there but the watch is off, so the line must be absent.
    EXPECT_FALSE(shows(L"Сервер: сервер следит · сигнал 10:05"));
    tgState.hbOn = 1;
    paint();
    const DrawCall* line = drawn(L"Сервер: сервер следит · сигнал 10:05");
    ASSERT_NE(line, nullptr);
    // The line runs from y + 114 to y + 136 in the card, hence 22.
    EXPECT_EQ(line->rect.bottom - line->rect.top, 22);
    {
        std::lock_guard<std::mutex> lk(tgBeatMutex);
        // An empty status must remove the whole line, label included. The clearing also matters
        // for later tests, as the string lives to the end of the process.
        tgBeatStatus().clear();
    }
    paint();
    // The colon is part of the search: one of the card's fixed lines begins with "Сервер Вартена"
    // and would match without it.
    EXPECT_EQ(textStarting(L"Сервер: "), L"");
}
