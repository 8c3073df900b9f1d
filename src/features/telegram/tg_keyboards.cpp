/*
 * Builds the bot's keyboards as JSON values and sends the two fixed messages that carry one.
 * Inline buttons, the notification menu's included, go through tgInlineKeyboard, which shortens
 * long texts and data. The menu is built from tgState on each call, so a keyboard already built
 * does not follow a later change of a switch.
 */
#include "features/telegram/tg_keyboards.h"

#include <cstdio>

#include "core/globals.h"
#include "features/telegram/tg_api.h"

namespace {

// At most `limit` bytes, moved back while the byte at the cut continues a character.
std::string cutAt(const std::string& s, std::size_t limit) {
    if (s.size() <= limit) return s;
    // s[n] is the first byte left out; it exists because s is longer than limit. While it is a
    // UTF-8 continuation byte (10xxxxxx), the cut would split a character. With limit 64 and a
    // two-byte letter in bytes 63 and 64, n drops to 63 and the whole letter goes.
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

std::string mark(int on) { return on ? "✅ " : "▫️ "; }

}  // namespace

const char* const tgHelpText =
    "<b>Вартен · Telegram-бот</b>\n"
    "📊 <b>Алгоритмы</b> — что работает и где; вкл. / выкл., пресеты, скрин стакана\n"
    "💰 <b>Результаты</b> — PnL алгоритмов за сегодня, 7 и 30 дней\n"
    "📈 <b>Позиции</b> — позиции и балансы по биржам (только просмотр)\n"
    "🖼 <b>Скрин</b> — картинка стакана\n"
    "🎬 <b>Ретро</b> — видео стакана из записи сервера; одной строкой: <code>/retro BNF BTC 14:20 2</code> "
    "(биржа, монета, время или -15 — минут назад, длина в мин)\n"
    "🔔 <b>Уведомления</b> — что присылать, отчёт за день\n"
    "⛔ <b>Выключить все</b> — все алгоритмы (с подтверждением и PIN)\n"
    "\n"
    "Включение, выключение и пресеты — кнопка «Да» и PIN из программы. Ключи бирж в Telegram не уходят.";

J tgInlineKeyboard(const TgButtonRows& rows) {
    J out = J::array({});
    for (const auto& row : rows) {
        J line = J::array({});
        // Data that was cut comes back shortened when the button is pressed, so callers must keep
        // whatever identifies the action within the limit.
        for (const auto& [text, data] : row)
            line.push(J::object({{"text", cutAt(text, tgButtonTextMax)}, {"callback_data", cutAt(data, tgCallbackDataMax)}}));
        if (!line.items.empty()) out.push(std::move(line));
    }
    return J::object({{"inline_keyboard", std::move(out)}});
}

J tgKeyboardRow(const std::string& first, const std::string& second) {
    return J::array({J::object({{"text", first}}), J::object({{"text", second}})});
}

J tgReplyKeyboard() {
    // A press on a reply keyboard sends the label as an ordinary message, so changing a label
    // changes the text the bot receives.
    J rows = J::array({tgKeyboardRow("📊 Алгоритмы", "💰 Результаты"), tgKeyboardRow("📈 Позиции", "🖼 Скрин"),
                       tgKeyboardRow("🎬 Ретро", "🔔 Уведомления"), tgKeyboardRow("⛔ Выключить все", "❓ Помощь")});
    return J::object({{"keyboard", std::move(rows)}, {"resize_keyboard", true}, {"is_persistent", true}});
}

J tgNotifyMenu() {
    const TgState& t = tgState;
    char at[16];
    const int minute = t.reportMinute;
    // Minute 1145 gives 19 and 5, shown as 19:05.
    std::snprintf(at, sizeof at, "%02d:%02d", minute / 60, minute % 60);
    const std::string n = std::to_string(t.hbMinutes);
    return tgInlineKeyboard({
        {{mark(t.notify[0]) + "Алгоритм выключился", "nt:a"}},
        {{mark(t.notify[1]) + "Исполнения заявок", "nt:f"}},
        {{mark(t.notify[2]) + "Ошибки ключей и бирж", "nt:e"}},
        {{mark(t.notify[3]) + "Обрывы связи", "nt:c"}},
        {{mark(t.reportOn) + "Отчёт за день в " + at, "nt:r"}},
        {{mark(t.hbOn) + "Вартен не отвечает " + n + " мин", "nt:h"}, {"⏱ " + n + " мин", "nt:m"}},
        {{"📋 Отчёт сейчас", "nt:now"}},
    });
}

void tgHelp(int64_t chat) { tgSendMessage(chat, tgHelpText, tgReplyKeyboard()); }

// Chat 0 is not checked here; the test expects such a send to queue nothing.
void tgTestMessage() { tgSendMessage(tgState.chat, tgTestText, tgReplyKeyboard()); }
