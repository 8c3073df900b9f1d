/*
 * Handles presses of the bot's inline buttons, telling them apart by the prefix of their data.
 * Switching algorithms and choosing a preset go through one path: tgConfirm fills the single
 * tgPending and asks, "ok:" leads to yes, which asks for the PIN, tgCommand passes the typed
 * digits to tgPinEntry, and a right PIN ends in carryOut. Pictures, notification switches and the
 * replay dialog need no confirmation and act at once. Time may pass between these stages, so
 * panels, presets and the running set are looked up again at each one instead of being kept.
 */
#include "features/telegram/tg_confirm.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "core/day_log.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/markets.h"
#include "core/symbols.h"
#include "features/algos/algo_edit.h"
#include "features/algos/algo_off.h"
#include "features/algos/algo_presets.h"
#include "features/algos/algo_restore.h"
#include "features/algos/algo_runtime.h"
#include "features/algos/algo_state.h"
#include "features/telegram/tg_api.h"
#include "features/telegram/tg_commands.h"
#include "features/telegram/tg_hooks.h"
#include "features/telegram/tg_keyboards.h"
#include "features/telegram/tg_reports.h"
#include "features/telegram/tg_retro.h"
#include "features/telegram/tg_state.h"
#include "ladder/order_route.h"
#include "ladder/panel_lookups.h"
#include "settings/tg_bot_state.h"
#include "ui/shared_geometry.h"

TgPending tgPending;
int32_t tgConfirmCount = -1;

namespace {

constexpr std::size_t presetRowsMax = 20;

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Parsing stops at the first non-digit, so "pa:3:0" read from offset 3 gives 3; text without a
// number gives 0, and a minus sign is kept. The prefix must have been checked first, or the offset
// could lie past the end.
int numberAfter(const std::string& data, std::size_t prefix) { return std::atoi(data.c_str() + prefix); }

int64_t tick() { return tgNowMs(); }

// Zero means no lock was set. A lock runs out by itself when the clock reaches pinLockUntil;
// nothing has to reset the field.
bool pinLocked() { return tgBot.pinLockUntil != 0 && tick() < tgBot.pinLockUntil; }

SymbolInfo symbolOf(const Panel& p) {
    SymbolInfo s;
    panelSymbol(p, s);
    return s;
}

// The bot's own switching off: the algorithms send no notice of it back.
struct OwnOff {
    // Tied to a scope so that the flag falls on every way out, an exception included. The
    // destructor writes false and does not restore an earlier value, so these guards must not be
    // nested; a copy would drop the flag too early, hence no copying.
    OwnOff() { tgBot.ownOff = true; }
    ~OwnOff() { tgBot.ownOff = false; }
    OwnOff(const OwnOff&) = delete;
    OwnOff& operator=(const OwnOff&) = delete;
};

void carryOut(int64_t chat, const TgPending& p) {
    switch (p.kind) {
        // Answers only, in each of its three cases; the running set stays as it is.
        case 1: {
            const Panel* panel = livePanel(p.panel);
            if (!panel) tgSendMessage(chat, "Стакан закрыт — не включено.");
            else if (algoPanelOf(*panel) != 0) tgSendMessage(chat, "Уже работает.");
            else
                tgSendMessage(chat, "Алгоритм не настроен для " + htmlEscape(symbolText(symbolOf(*panel))) +
                                        " — не включено.");
            return;
        }
        case 2: {
            // The algorithm may have stopped while the PIN was awaited. The running set decides
            // here, not the panel: with the panel gone the algorithm is still switched off, under
            // a general name.
            if (!algoOnSet.count(p.panel)) {
                tgSendMessage(chat, "Уже выключен.");
                return;
            }
            const Panel* panel = livePanel(p.panel);
            std::string name = "алгоритм";
            if (panel) {
                const SymbolInfo s = symbolOf(*panel);
                name = algoKindOf(s) + " · " + symbolText(s);
            }
            {
                const OwnOff own;
                algoOff(p.panel, "Алгоритм выключен из Telegram");
            }
            tgSendMessage(chat, "⏹ Выключен: <b>" + htmlEscape(name) + "</b> (его заявки сняты)");
            return;
        }
        case 3: {
            int n = 0;
            {
                const OwnOff own;
                // algoOff takes ids out of algoOnSet, which would invalidate an iterator over it,
                // so the loop walks a copy.
                const std::set<std::int32_t> on = algoOnSet;
                for (std::int32_t id : on) {
                    algoOff(id, "Алгоритмы выключены из Telegram (все)");
                    ++n;
                }
            }
            // Algorithms waiting to be restored are dropped too, but n does not count them: with
            // nothing running and one waiting, the answer is that nothing was working.
            algoRestoreList.clear();
            tgSendMessage(chat, n > 0 ? "⛔ Выключены все алгоритмы: " + std::to_string(n) + " (их заявки сняты)"
                                      : std::string("Ничего не работало."));
            return;
        }
        case 4: {
            if (!livePanel(p.panel)) {
                tgSendMessage(chat, "Стакан закрыт — пресет не применён.");
                return;
            }
            // The preset list may have become shorter since the question. The reason is added only
            // while the index is still valid; either way the reply says the preset was not
            // applied.
            const bool still = p.preset >= 0 && static_cast<std::size_t>(p.preset) < algoPresets.size();
            tgSendMessage(chat, std::string(presetNotApplied) + htmlEscape(still ? presetNoAlgorithm : ""));
            return;
        }
        default: return;
    }
}

void yes(int64_t chat, int32_t serial) {
    // The kind test matters because a cleared tgPending has serial 0, which "ok:0" or an "ok:"
    // without a number would match. An age of exactly tgConfirmLiveMs still counts.
    const bool current = serial == tgPending.serial && tgPending.kind != 0 &&
                         tick() - static_cast<int64_t>(tgPending.askedMs) <= tgConfirmLiveMs;
    if (!current) {
        tgSendMessage(chat, tgStaleText);
        return;
    }
    bool pinSet = false;
    {
        // The lock covers only the look at the PIN and is released before any message is sent.
        std::lock_guard<std::mutex> lk(tgBot.mu);
        pinSet = tgBot.pin.set();
    }
    if (!pinSet) {
        tgPending.clear();
        tgSendMessage(chat, "PIN не задан — задайте его в программе (Настройки → Программа → Telegram-бот). Без PIN бот "
                            "не включает и не выключает алгоритмы.");
        return;
    }
    if (pinLocked()) {
        tgPending.clear();
        tgSendMessage(chat, tgLockedText);
        return;
    }
    // pinAsked makes tgCommand treat the next text as a PIN. Restarting the clock gives the PIN
    // its full time: a question confirmed after 100 s accepts digits until just before 220 s.
    tgPending.pinAsked = true;
    tgPending.askedMs = static_cast<uint64_t>(tick());
    tgSendMessage(chat, "Введите PIN (сообщение с ним бот удалит):");
}

void presetList(int64_t chat, std::int32_t id) {
    const Panel* panel = livePanel(id);
    if (!panel) {
        tgSendMessage(chat, "Стакан закрыт.");
        return;
    }
    if (algoPresets.empty()) {
        tgSendMessage(chat, "Пресетов нет. Их сохраняют в программе: ALG → настройки монеты → «Сохранить как пресет…».");
        return;
    }
    const SymbolInfo s = symbolOf(*panel);
    TgButtonRows rows;
    // The button holds the panel and the preset's index, as in "pa:3:0". Button labels are not
    // HTML, so the name goes in unescaped, unlike the message text below.
    for (std::size_t k = 0; k < algoPresets.size() && rows.size() < presetRowsMax; ++k)
        rows.push_back({{algoPresets[k].name, "pa:" + std::to_string(id) + ":" + std::to_string(k)}});
    tgSendMessage(chat,
                  "Пресет для <b>" + htmlEscape(symbolText(s)) + "</b> (сейчас: " +
                      htmlEscape(toUtf8(algoKindName(algoCfgFor(s).kind))) + "):",
                  tgInlineKeyboard(rows));
}

void notifySwitch(int64_t chat, int64_t messageId, const std::string& s) {
    if (s == "now") {
        tgDailyReport(chat);
        return;
    }
    TgState& t = tgState;
    // An unknown letter changes nothing, yet the state is still saved and the menu redrawn.
    if (s == "a") t.notify[0] = !t.notify[0];
    else if (s == "f") t.notify[1] = !t.notify[1];
    else if (s == "e") t.notify[2] = !t.notify[2];
    else if (s == "c") t.notify[3] = !t.notify[3];
    else if (s == "r") t.reportOn = !t.reportOn;
    else if (s == "h") t.hbOn = !t.hbOn;
    else if (s == "m") {
        // Picks the first step above the present value, giving 3, 5, 10, 30 and then 3 again. A
        // value off the list, such as 45, finds no larger step and returns to 3.
        int next = 3;
        for (int m : {3, 5, 10, 30})
            if (m > t.hbMinutes) {
                next = m;
                break;
            }
        t.hbMinutes = next;
    }
    tgSave();
    // Replaces the keyboard under the pressed message; it is built after the change, so it shows
    // the new settings.
    tgPush("editMessageReplyMarkup", J::object({{"chat_id", J(static_cast<long long>(chat))},
                                                {"message_id", J(static_cast<long long>(messageId))},
                                                {"reply_markup", tgNotifyMenu()}}));
}

void retroStep(int64_t chat, const std::string& data) {
    TgRetroAsk& r = tgRetroAsk;
    const int n = numberAfter(data, 3);
    if (startsWith(data, "rx:")) {
        // The reset must come before the market is set, as it would wipe it; it also removes the
        // coin and time of an earlier round.
        r.reset();
        r.market = n;
        tgCoinSearch(chat, "");
    } else if (startsWith(data, "rc:")) {
        // The index means something only while the coin list is on offer, so a press on an old
        // message is refused here.
        if (r.step != 2 || n < 0 || static_cast<std::size_t>(n) >= r.coins.size()) {
            tgSendMessage(chat, tgRetroStaleText);
            return;
        }
        r.key = r.coins[static_cast<std::size_t>(n)];
        tgTimePicker(chat);
    } else if (r.key.empty()) {
        tgSendMessage(chat, tgRetroStaleText);
    } else if (startsWith(data, "rw:")) {
        if (n >= 0) {
            // n is minutes back from now: 30 gives a start 1800000 ms ago. The LL constant makes
            // the product 64-bit, so a large n cannot overflow an int.
            r.startMs = tgWallMs() - n * 60'000LL;
            r.fromNow = n == 0;
            tgVideoLengthPicker(chat);
        } else {
            r.ownTime = true;
            tgSendMessage(chat, "Время начала: например 14:20 или 24.10 14:20");
        }
    } else {
        // What remains is "rl:", the video length; a missing number reads as 0 and is raised to 1.
        tgRetroGo(chat, std::clamp(n, 1, tgRetroLengthMax));
    }
}

}  // namespace

void tgConfirm(int64_t chat, int32_t kind, int32_t panel, int32_t preset, const std::string& label) {
    // Thirty random bits leave over a billion serials before int32_t runs out. A draw of 7 makes
    // the first serial 8, because the counter is raised before use.
    if (tgConfirmCount < 0) tgConfirmCount = static_cast<int32_t>(tgRandom() & 0x3FFFFFFFu);
    const int32_t n = ++tgConfirmCount;
    // Also drops pinAsked, so a PIN awaited for an earlier question cannot approve this one.
    tgPending.clear();
    tgPending.serial = n;
    tgPending.kind = kind;
    tgPending.panel = panel;
    tgPending.preset = preset;
    tgPending.label = label;
    tgPending.askedMs = static_cast<uint64_t>(tick());
    tgSendMessage(chat, "Подтвердите: <b>" + htmlEscape(label) + "</b>?",
                  tgInlineKeyboard({{{"✅ Да", "ok:" + std::to_string(n)}, {"✖ Отмена", "no:" + std::to_string(n)}}}));
}

void tgPinEntry(int64_t chat, int64_t messageId, const std::string& pin) {
    // Queued before any check, so the digits leave the chat whether they are right, wrong or
    // refused by the lock.
    tgPush("deleteMessage",
           J::object({{"chat_id", J(static_cast<long long>(chat))}, {"message_id", J(static_cast<long long>(messageId))}}));
    // Tested before the comparison: during a lock even the right PIN carries nothing out.
    if (pinLocked()) {
        tgPending.clear();
        tgSendMessage(chat, tgLockedText);
        return;
    }
    bool right = false;
    {
        std::lock_guard<std::mutex> lk(tgBot.mu);
        right = tgBot.pin.set() && pinMatches(tgBot.pin, pin);
    }
    if (right) {
        tgBot.pinFails = 0;
        // Cleared before the action runs, so one PIN entry approves one action; carryOut works on
        // the copy.
        const TgPending copy = tgPending;
        tgPending.clear();
        carryOut(chat, copy);
        return;
    }
    // Wrong tries add up across confirmations, since clearing tgPending leaves this counter alone;
    // only a right PIN or the lock sets it back to 0.
    if (++tgBot.pinFails >= tgPinTries) {
        tgBot.pinLockUntil = tick() + tgPinLockMs;
        tgBot.pinFails = 0;
        tgPending.clear();
        tgSendMessage(chat, "Неверный PIN 5 раз — заблокировано на 15 мин.");
        DayLog::write("Telegram-бот: PIN неверный 5 раз — блок 15 мин", true);
        return;
    }
    // The confirmation stays open for another try, but the waiting time still runs from the PIN
    // question.
    tgSendMessage(chat, "Неверный PIN — ещё попыток: " + std::to_string(tgPinTries - tgBot.pinFails));
}

void tgCallback(int64_t chat, int64_t messageId, const std::string& data) {
    if (startsWith(data, "off:")) {
        const std::int32_t id = numberAfter(data, 4);
        const Panel* panel = livePanel(id);
        if (!panel || !algoOnSet.count(id)) {
            tgSendMessage(chat, "Уже не работает.");
            return;
        }
        const SymbolInfo s = symbolOf(*panel);
        tgConfirm(chat, 2, id, -1, "выключить " + algoKindOf(s) + " · " + symbolText(s) + " и снять его заявки");
    } else if (startsWith(data, "on:")) {
        const std::int32_t id = numberAfter(data, 3);
        const Panel* panel = livePanel(id);
        if (!panel) {
            tgSendMessage(chat, "Стакан закрыт.");
            return;
        }
        const SymbolInfo s = symbolOf(*panel);
        // The demo setting wins; without it the market decides which account the question names.
        const char* account = algoCfgFor(s).demo ? " (демо-счёт)" : liveMarket(s.market) ? " (боевой счёт)" : " (демо-счёт)";
        tgConfirm(chat, 1, id, -1, "включить " + algoKindOf(s) + " · " + symbolText(s) + account);
    } else if (data == "offall") {
        tgConfirm(chat, 3, 0, -1, "выключить все алгоритмы и снять их заявки");
    } else if (startsWith(data, "ok:")) {
        yes(chat, numberAfter(data, 3));
    } else if (startsWith(data, "no:")) {
        // The serial is not compared: a cancel button under an older question also ends the
        // present one.
        tgPending.clear();
        tgSendMessage(chat, "Отменено.");
    } else if (startsWith(data, "sc:")) {
        if (tgHooks.ladderShot) tgHooks.ladderShot(chat, numberAfter(data, 3));
    } else if (startsWith(data, "ps:")) {
        presetList(chat, numberAfter(data, 3));
    } else if (startsWith(data, "pa:")) {
        const std::int32_t id = numberAfter(data, 3);
        // Finds the second colon: in "pa:3:0" the panel is 3 and the preset index 0. Without that
        // colon k becomes -1 and the press is refused below.
        const std::size_t colon = data.find(':', 3);
        const int k = colon == std::string::npos ? -1 : std::atoi(data.c_str() + colon + 1);
        const Panel* panel = livePanel(id);
        if (colon == std::string::npos || !panel || k < 0 || static_cast<std::size_t>(k) >= algoPresets.size()) {
            tgSendMessage(chat, "Стакан закрыт или пресета уже нет.");
            return;
        }
        const AlgoPreset& preset = algoPresets[static_cast<std::size_t>(k)];
        tgConfirm(chat, 4, id, k,
                  "настройки " + symbolText(symbolOf(*panel)) + " → пресет «" + preset.name + "» (" +
                      toUtf8(algoKindName(preset.cfg.kind)) + ")");
    } else if (startsWith(data, "nt:")) {
        notifySwitch(chat, messageId, data.substr(3));
    } else if (startsWith(data, "rx:") || startsWith(data, "rc:") || startsWith(data, "rw:") ||
               startsWith(data, "rl:")) {
        // Data that matches no prefix falls through without a reply.
        retroStep(chat, data);
    }
}
