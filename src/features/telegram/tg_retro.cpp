/*
 * Turns a request for a replay video into a coin key and a time span, and starts the download of
 * that span. Two ways lead there: the button dialog, which fills tgRetroAsk step by step, and the
 * one-line command, which fills it at once. Both end in tgRetroGo, which fits the span to what the
 * server already has, clears the state and starts the fetch. The finished or failed video goes out
 * later through tgSendVideo, which doesn't touch the dialog's state.
 */
#include "features/telegram/tg_retro.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "accounts/conns.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/markets.h"
#include "core/symbols.h"
#include "core/texts.h"
#include "features/replay/retro_server.h"
#include "features/telegram/tg_api.h"
#include "features/telegram/tg_commands.h"
#include "features/telegram/tg_hooks.h"
#include "features/telegram/tg_keyboards.h"
#include "features/telegram/tg_updates.h"
#include "ui/panel_formulas.h"
#include "ui/shared_geometry.h"

// One state for the whole process: the chat is not kept in it, so dialogs in two chats would
// overwrite each other.
TgRetroAsk tgRetroAsk;

namespace {

constexpr int64_t minuteMs = 60'000;
constexpr int64_t dayMs = 86'400'000;

// A typed time as the latest such moment not after now.
bool typedTime(const std::string& text, int64_t now, int64_t& out) {
    int64_t at = 0;
    if (!parseDateTime(toWide(text), now, at)) return false;
    // A bare time later than now means yesterday's: 14:25 typed at 14:21 is moved back by a day.
    out = at > now ? at - dayMs : at;
    return true;
}

}  // namespace

void tgRetroDialog(int64_t chat) {
    // An unfinished earlier dialog is dropped, so its coin or start can't slip into this one.
    tgRetroAsk.reset();
    tgRetroAsk.step = 1;
    TgButtonRows rows;
    for (const Conn& c : conns) {
        if (!c.enabled) continue;
        if (rows.empty() || rows.back().size() == 2) rows.emplace_back();
        // The button carries the market's number, not the connection's, so two connections of one
        // market give the same answer.
        rows.back().emplace_back(toUtf8(c.name), "rx:" + std::to_string(c.exch));
    }
    if (rows.empty()) {
        tgSendMessage(chat, "Нет подключённых бирж.");
        return;
    }
    tgSendMessage(chat, "🎬 Ретро: биржа?\nИли одной строкой: <code>/retro BNF BTC 14:20 2</code>",
                  tgInlineKeyboard(rows));
}

void tgTimePicker(int64_t chat) {
    // The "rw:" number is minutes ago; 0 stands for a segment ending now and -1 for a time still
    // to be typed.
    tgRetroAsk.step = 3;
    tgSendMessage(chat, "Когда?",
                  tgInlineKeyboard({{{"только что", "rw:0"}, {"5 мин назад", "rw:5"}},
                                    {{"15 мин назад", "rw:15"}, {"60 мин назад", "rw:60"}},
                                    {{"🕒 своё время", "rw:-1"}}}));
}

void tgVideoLengthPicker(int64_t chat) {
    tgRetroAsk.step = 4;
    tgSendMessage(chat, "Длина видео?", tgInlineKeyboard({{{"1 мин", "rl:1"}, {"2 мин", "rl:2"}, {"5 мин", "rl:5"}}}));
}

void tgRetroTime(int64_t chat, const std::string& text) {
    int64_t at = 0;
    // On failure the state stays as it was, ownTime included, so the user can simply type the time
    // again.
    if (!typedTime(text, tgWallMs(), at)) {
        tgSendMessage(chat, "Не понял время — например 14:20 или 24.10 14:20.");
        return;
    }
    tgRetroAsk.startMs = at;
    // Cleared because tgRetroGo would otherwise ignore startMs if "только что" had been pressed
    // before.
    tgRetroAsk.fromNow = false;
    tgRetroAsk.ownTime = false;
    tgVideoLengthPicker(chat);
}

void tgRetroLine(int64_t chat, const std::vector<std::string>& given) {
    std::vector<std::string> words = given;
    if (words.size() < 3) return;
    // 1. The market: a market code, or the start of a connection's name.
    const std::string marketWord = asciiUpper(words[1]);
    Exch market = -1;
    if (!parseMarket(marketWord, market)) {
        // A failed parse may have written to market; the check below must see only a match by
        // name.
        market = -1;
        for (const Conn& c : conns)
            if (upper(c.name).rfind(marketWord, 0) == 0) {
                market = c.exch;
                break;
            }
    }
    if (market < 0) {
        tgSendMessage(chat, "Не знаю биржу «" + htmlEscape(words[1]) + "» — например BNF, BYF, HLF, KRS.");
        return;
    }
    // 2. The coin: the exchange symbol itself, else the base of the greatest volume.
    const std::string coinWord = asciiUpper(words[2]);
    std::string key;
    {
        SymbolCatalogue& cat = symbolCatalogue();
        std::lock_guard<std::mutex> lk(cat.mu);
        double best = -1;
        for (const SymbolInfo& s : cat.rows) {
            if (s.market != market) continue;
            if (s.symbol == coinWord) {
                // An exact symbol ends the search and replaces a match by base found earlier.
                key = s.key();
                break;
            }
            // The first base match is taken whatever its volume; later ones need a strictly
            // greater one. With BTCUSDT at 10 and BTCUSDC at 30, BTC gives BTCUSDC.
            if (s.base == coinWord && (key.empty() || s.volume24h > best)) {
                key = s.key();
                best = s.volume24h;
            }
        }
    }
    if (key.empty()) {
        tgSendMessage(chat, "Не нашёл " + htmlEscape(coinWord) + " на " + htmlEscape(marketNameU8(market)) + ".");
        return;
    }
    // 3. The length, when a fifth word or more ends in a number.
    int32_t length = tgRetroLengthDefault;
    // With four words the last is the start, not a length. In "-15 30" the 30 is taken off as the
    // length and cut to 10 minutes.
    if (words.size() >= 5 && tgDigitsOnly(words.back()) && std::atoi(words.back().c_str()) > 0) {
        length = std::min(tgRetroLengthMax, std::atoi(words.back().c_str()));
        words.pop_back();
    }
    std::string when;
    for (std::size_t i = 3; i < words.size(); ++i) when += (when.empty() ? "" : " ") + words[i];
    // Reset only now: an unknown market or coin returns above and leaves a running dialog as it
    // was.
    tgRetroAsk.reset();
    tgRetroAsk.key = key;
    const int64_t now = tgWallMs();
    if (when.empty() || when == "сейчас" || when == "now" || when == "0") {
        tgRetroAsk.fromNow = true;
    } else if (when[0] == '-' && std::atoi(when.c_str() + 1) > 0) {
        tgRetroAsk.startMs = now - std::atoi(when.c_str() + 1) * minuteMs;
    } else if (!typedTime(when, now, tgRetroAsk.startMs)) {
        tgRetroAsk.reset();
        tgSendMessage(chat, "Не понял время «" + htmlEscape(when) + "» — например 14:20, 24.10 14:20 или -15.");
        return;
    }
    tgRetroGo(chat, length);
}

void tgRetroGo(int64_t chat, int32_t minutes) {
    // For a fixed start the end is cut to what the server has: 14:20 for 2 minutes, asked at
    // 14:21, gives 14:20:00 to 14:20:30. Asked at 14:20:10, the end falls at 14:19:40, before the
    // start, and the request is refused.
    int64_t end = tgWallMs() - tgRetroLagMs;
    int64_t start = 0;
    if (tgRetroAsk.fromNow) {
        start = end - minutes * minuteMs;
    } else {
        start = tgRetroAsk.startMs;
        end = std::min(end, tgRetroAsk.startMs + minutes * minuteMs);
    }
    if (end <= start) {
        tgSendMessage(chat, "Этот отрезок ещё не записан — выберите время раньше.");
        tgRetroAsk.reset();
        return;
    }
    // Copied before the reset empties it. From here on the dialog is over, even when the fetch is
    // refused.
    const std::string key = tgRetroAsk.key;
    tgRetroAsk.reset();
    // Without a video maker the recording is not fetched for nothing. A
    // video already being made is answered when this segment has arrived
    // (the video maker takes one at a time).
    if (!tgHooks.retroVideo) {
        tgSendVideo(chat, {}, false, tgNoVideoMaker, {});
        return;
    }
    const SymbolInfo s = symbolByKey(key);
    const std::string label = s.symbol.empty() ? key : symbolText(s);
    if (!rwFetch(key, start, end, false, tgRetroDone(key, start, end))) {
        tgSendMessage(chat, "Ретроспектива: уже идёт загрузка — попробуйте через минуту.");
        return;
    }
    tgSendMessage(chat, "⏳ " + htmlEscape(label) + " " + hmText(start, false) + "–" + hmText(end, false) +
                            ": загружаю запись с сервера и делаю видео…");
}

void tgSendVideo(int64_t chat, const std::wstring& path, bool made, const std::string& reason,
                 const std::string& caption) {
    if (!made) {
        tgSendMessage(chat, "🎬 Видео не получилось: " + htmlEscape(reason));
        return;
    }
    // The caption goes out unchanged, unlike the reason above, so the caller must escape foreign
    // text in it.
    tgUpload(chat, "sendVideo", "video", "vantrel.mp4", "video/mp4", {}, toUtf8(path), caption);
}
