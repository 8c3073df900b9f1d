/*
 * Checks the keyboards as JSON and the two fixed messages as queued requests, with no press of a
 * button simulated. The tests set the fields of tgState that they depend on and then read back
 * texts, callback data and row counts. The cutting cases place a two-byte letter on either side of
 * the limit.
 */
#include "features/telegram/tg_keyboards.h"

#include <gtest/gtest.h>

#include <string>

#include "tg_test_rig.h"

namespace {

class TgKeyboards : public TgRig {};

}  // namespace

TEST_F(TgKeyboards, ButtonTextsAndDataAreCutAtCharacterStarts) {
    // 119 ASCII bytes, then a two-byte letter across byte 120, then more.
    const std::string text = std::string(119, 'a') + "ж" + std::string(9, 'b');
    // Confirms that the input is over the 120-byte limit; otherwise nothing would be cut and the
    // check below would prove nothing.
    ASSERT_EQ(text.size(), 130u);
    const std::string data64 = "nt:" + std::string(61, '1');
    const std::string data66 = "nt:" + std::string(59, '1') + "жж";   // 66 bytes, a letter ends at byte 64
    const J k = tgInlineKeyboard({{{text, data64}}, {}, {{"короткая", data66}}});
    ASSERT_EQ(k.get("inline_keyboard").size(), 2u);   // the empty row is left out
    const J& first = k.get("inline_keyboard").at(0).at(0);
    // The letter fills bytes 119 and 120, so a cut at 120 would split it and moves back to 119.
    EXPECT_EQ(first.get("text").str(), std::string(119, 'a'));
    EXPECT_EQ(first.get("callback_data").str(), data64);
    const std::string cut = k.get("inline_keyboard").at(1).at(0).get("callback_data").str();
    // The first letter fills bytes 62 and 63 and the second starts at 64, so the cut stays at 64
    // and keeps the first one whole.
    EXPECT_EQ(cut, "nt:" + std::string(59, '1') + "ж");
    const J one = tgInlineKeyboard({{{"x", "nt:" + std::string(60, '1') + "ж"}}});   // 65 bytes
    EXPECT_EQ(one.get("inline_keyboard").at(0).at(0).get("callback_data").str(), "nt:" + std::string(60, '1'));
    // rfind from position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(k.dump().rfind(R"({"inline_keyboard":[[{"text":")", 0), 0u);
}

TEST_F(TgKeyboards, TheReplyKeyboardAndTheHelp) {
    EXPECT_EQ(tgReplyKeyboard().dump(),
              R"({"keyboard":[[{"text":"📊 Алгоритмы"},{"text":"💰 Результаты"}],[{"text":"📈 Позиции"},)"
              R"({"text":"🖼 Скрин"}],[{"text":"🎬 Ретро"},{"text":"🔔 Уведомления"}],[{"text":"⛔ Выключить все"},)"
              R"({"text":"❓ Помощь"}]],"resize_keyboard":true,"is_persistent":true})");
    activate();
    tgHelp(77);
    tgState.chat = 0;
    tgTestMessage();   // not linked: nothing
    tgState.chat = 78;
    tgTestMessage();
    const std::vector<J> sent = queuedJson("sendMessage");
    // Three sends were asked for, but the one made with chat 0 must leave no request.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].get("chat_id").asInt64(0), 77);
    EXPECT_EQ(sent[0].get("text").str().rfind("<b>Вартен · Telegram-бот</b>\n📊 <b>Алгоритмы</b> — ", 0), 0u);
    EXPECT_NE(sent[0].get("text").str().find("<code>/retro BNF BTC 14:20 2</code>"), std::string::npos);
    EXPECT_EQ(sent[1].get("text").str(), "Проверка связи из Вартена ✓");
    EXPECT_EQ(sent[1].get("reply_markup").dump(), tgReplyKeyboard().dump());
}

TEST_F(TgKeyboards, TheNotificationMenuShowsTheSwitches) {
    for (int& n : tgState.notify) n = 0;
    tgState.reportOn = 0;
    tgState.hbOn = 0;
    // 19 * 60 + 5: a one-digit minute shows that the time is padded with a zero.
    tgState.reportMinute = 1145;
    tgState.hbMinutes = 5;
    const J menu = tgNotifyMenu();
    const J& rows = menu.get("inline_keyboard");
    ASSERT_EQ(rows.size(), 7u);
    const char* texts[7] = {"▫️ Алгоритм выключился", "▫️ Исполнения заявок", "▫️ Ошибки ключей и бирж",
                            "▫️ Обрывы связи",        "▫️ Отчёт за день в 19:05", "▫️ Вартен не отвечает 5 мин",
                            "📋 Отчёт сейчас"};
    const char* data[7] = {"nt:a", "nt:f", "nt:e", "nt:c", "nt:r", "nt:h", "nt:now"};
    // Compares the first button of each row; the second one in row 5 is checked after the loop.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(rows.at(i).at(0).get("text").str(), texts[i]);
        EXPECT_EQ(rows.at(i).at(0).get("callback_data").str(), data[i]);
    }
    ASSERT_EQ(rows.at(5).size(), 2u);
    EXPECT_EQ(rows.at(5).at(1).get("text").str(), "⏱ 5 мин");
    EXPECT_EQ(rows.at(5).at(1).get("callback_data").str(), "nt:m");
    // Only one switch and the interval change, and the menu is built again because the first one
    // keeps its old texts.
    tgState.notify[3] = 1;
    tgState.hbMinutes = 10;
    const J after = tgNotifyMenu();
    const J& on = after.get("inline_keyboard");
    EXPECT_EQ(on.at(3).at(0).get("text").str(), "✅ Обрывы связи");
    EXPECT_EQ(on.at(5).at(1).get("text").str(), "⏱ 10 мин");
}
