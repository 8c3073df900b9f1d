/*
 * Sends each text of the linked user to the first handler that fits: an awaited PIN, a row of the
 * command table, coin letters or a start time for the replay dialog, and last the not-understood
 * reply. A matched row's index picks the action, and the inline buttons built here carry short
 * data strings that tgCallback parses later. The dialog's state is in the shared tgRetroAsk and
 * the open confirmation in tgPending, so the meaning of a text depends on what was asked before
 * it.
 */
#include "features/telegram/tg_commands.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <sstream>
#include <vector>

#include "core/format.h"
#include "core/markets.h"
#include "core/symbols.h"
#include "core/texts.h"
#include "features/algos/algo_restore.h"
#include "features/algos/algo_runtime.h"
#include "features/algos/algo_state.h"
#include "features/deals/deal_build.h"
#include "features/deals/deals_journal.h"
#include "features/telegram/tg_api.h"
#include "features/telegram/tg_confirm.h"
#include "features/telegram/tg_hooks.h"
#include "features/telegram/tg_keyboards.h"
#include "features/telegram/tg_reports.h"
#include "features/telegram/tg_retro.h"
#include "features/telegram/tg_updates.h"
#include "ladder/panel.h"
#include "ladder/panel_lookups.h"
#include "ui/shared_geometry.h"

// The position in this table is the number act switches on, so a row added or moved here needs the
// same change there. A null second command is skipped. With endsRetro false, tgCommand leaves a
// half-finished replay dialog as it is.
const TgCommandRow tgCommandTable[tgCommandRows] = {
    {"❓ Помощь", {"/help", "/start"}, false},
    {"📊 Алгоритмы", {"/status", nullptr}, true},
    {"💰 Результаты", {"/pnl", nullptr}, true},
    {"📈 Позиции", {"/pos", nullptr}, true},
    {"🖼 Скрин", {"/screen", nullptr}, true},
    {"🔔 Уведомления", {"/notify", nullptr}, true},
    {"📋 Отчёт", {"/report", nullptr}, false},
    {"⛔ Выключить все", {"/offall", nullptr}, false},
    {"🎬 Ретро", {"/retro", nullptr}, false},
};

namespace {

constexpr std::size_t screenRowsMax = 20;
// At three buttons a row, sixteen coins make six rows, the last with one button.
constexpr std::size_t coinsMax = 16;

constexpr const char* notifyText =
    "<b>Уведомления</b> — нажмите, чтобы включить или выключить. Время отчёта — в программе (Настройки → Программа → "
    "Telegram-бот).\n«Вартен не отвечает» идёт через сервер Вартена: ему уходят токен бота и ваш chat id, только для "
    "этого сообщения.";

// The ladders the bot may act on: by ascending id, a ladder, not a replay
// panel, with a market.
template <class F>
void eachLiveLadder(F&& f) {
    // The callback returns whether to go on; false ends the walk, which is how the callers stop at
    // their limits.
    for (const auto& [id, p] : panelRegistry)
        if (p && p->kind == ladderPanel && !p->retro && p->market)
            if (!f(*p)) return;
}

std::string panelSymbolText(const Panel& p) {
    SymbolInfo s;
    return panelSymbol(p, s) ? symbolText(s) : p.key;
}

// "/retro": the one-line request with three words or more, else the dialog.
void retroRequest(int64_t chat, const std::string& text) {
    // The command itself counts as a word, so "/retro a b" is the one-line form, while the
    // keyboard caption lacks the slash and opens the dialog.
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    if (words.size() >= 3 && words[0][0] == '/') tgRetroLine(chat, words);
    else tgRetroDialog(chat);
}

void act(int row, int64_t chat, const std::string& text) {
    switch (row) {
        case 0: tgHelp(chat); break;
        case 1: tgAlgoStatus(chat); break;
        case 2: tgSendMessage(chat, tgAlgoResults(false)); break;
        case 3: tgReadAccounts(chat, false); break;
        case 4: tgScreenChoice(chat); break;
        case 5: tgSendMessage(chat, notifyText, tgNotifyMenu()); break;
        case 6: tgDailyReport(chat); break;
        case 7: tgAllOffRequest(chat); break;
        case 8: retroRequest(chat, text); break;
        default: break;
    }
}

}  // namespace

bool tgDigitsOnly(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void tgAlgoStatus(int64_t chat) {
    std::string text = "<b>Алгоритмы</b>";
    TgButtonRows rows;
    int n = 0;
    for (std::int32_t id : algoOnSet) {
        const Panel* p = livePanel(id);
        // An id whose panel is gone is neither listed nor counted.
        if (!p) continue;
        SymbolInfo s;
        panelSymbol(*p, s);
        const std::string coin = symbolText(s);
        text += "\n" + htmlEscape(algoKindOf(s)) + " · <b>" + htmlEscape(coin) + "</b> — " +
                htmlEscape(toUtf8(algoStateText(id)));
        const std::string at = std::to_string(id);
        // Past the row limit an algorithm still gets its line of text, only without buttons.
        if (rows.size() < screenRowsMax)
            rows.push_back({{"⏹ " + coin, "off:" + at}, {"🖼 Скрин", "sc:" + at}, {"⚙ Пресет", "ps:" + at}});
        ++n;
    }
    if (n == 0) text += "\nНичего не работает.";
    if (!algoRestoreList.empty())
        text += "\nЖдут включения после запуска: " + std::to_string(algoRestoreList.size());
    // The open ladders without an algorithm, to switch one on.
    eachLiveLadder([&](const Panel& p) {
        if (algoPanelOf(p) == 0) rows.push_back({{"▶ " + panelSymbolText(p), "on:" + std::to_string(p.id)}});
        return rows.size() < screenRowsMax;
    });
    // Waiting restores are enough for this button, since a confirmed all-off clears that list as
    // well.
    if (n > 0 || !algoRestoreList.empty()) rows.push_back({{"⛔ Выключить все", "offall"}});
    tgSendMessage(chat, text, rows.empty() ? J() : tgInlineKeyboard(rows));
}

void tgScreenChoice(int64_t chat) {
    TgButtonRows rows;
    std::vector<TgButton> row;
    eachLiveLadder([&](const Panel& p) {
        row.emplace_back(panelSymbolText(p), "sc:" + std::to_string(p.id));
        if (row.size() == 2) {
            rows.push_back(std::move(row));
            // A moved-from vector has no guaranteed content, so it is emptied before the next
            // pair.
            row.clear();
        }
        return rows.size() < screenRowsMax;
    });
    if (!row.empty()) rows.push_back(std::move(row));
    if (rows.empty()) {
        tgSendMessage(chat, "Открытых стаканов нет.");
        return;
    }
    tgSendMessage(chat, "Скрин какого стакана?", tgInlineKeyboard(rows));
}

void tgAllOffRequest(int64_t chat) {
    int n = 0;
    for (std::int32_t id : algoOnSet)
        if (livePanel(id)) ++n;
    if (n == 0 && algoRestoreList.empty()) {
        tgSendMessage(chat, "Ничего не работает.");
        return;
    }
    // The count is only wording: carryOut reads the running set afresh once the PIN is right, so
    // the number switched off can differ.
    tgConfirm(chat, 3, 0, -1, "выключить все алгоритмы (" + std::to_string(n) + ") и снять их заявки");
}

void tgCoinSearch(int64_t chat, const std::string& typed) {
    const Exch market = tgRetroAsk.market;
    const std::string letters = asciiUpper(typed);
    std::vector<std::string> keys;
    const auto taken = [&](const std::string& k) { return std::find(keys.begin(), keys.end(), k) != keys.end(); };
    if (!letters.empty()) {
        // Matches are copied out so that sorting and key building run without holding the
        // catalogue's lock.
        std::vector<SymbolInfo> found;
        {
            SymbolCatalogue& cat = symbolCatalogue();
            std::lock_guard<std::mutex> lk(cat.mu);
            for (const SymbolInfo& s : cat.rows)
                if (s.market == market && s.base.compare(0, letters.size(), letters) == 0) found.push_back(s);
        }
        // An exact base comes first, then the larger volume: for "BT", a BT of volume 1 precedes a
        // BTX of volume 50. Equal entries keep the catalogue's order.
        std::stable_sort(found.begin(), found.end(), [&](const SymbolInfo& a, const SymbolInfo& b) {
            const bool ea = a.base == letters, eb = b.base == letters;
            if (ea != eb) return ea;
            return a.volume24h > b.volume24h;
        });
        for (const SymbolInfo& s : found) {
            if (keys.size() >= coinsMax) break;
            const std::string k = s.key();
            if (!taken(k)) keys.push_back(k);
        }
    } else {
        eachLiveLadder([&](const Panel& p) {
            SymbolInfo s;
            if (panelSymbol(p, s) && s.market == market && !taken(s.key())) keys.push_back(s.key());
            return keys.size() < coinsMax;
        });
        std::vector<Deal> deals = dealsJournal ? dealsFor(*dealsJournal, true) : std::vector<Deal>{};
        // A deal ranks by the later of its two times, newest first.
        std::stable_sort(deals.begin(), deals.end(), [](const Deal& a, const Deal& b) {
            return std::max(a.openTime, a.closeTime) > std::max(b.openTime, b.closeTime);
        });
        for (const Deal& d : deals) {
            const SymbolInfo s = symbolByKey(d.key);
            if (!s.symbol.empty() && s.market == market && !taken(d.key)) {
                if (keys.size() >= coinsMax) break;
                keys.push_back(d.key);
            }
            // Checked after each deal: once the list holds twelve coins no further deal is read,
            // while open ladders alone may fill all sixteen.
            if (keys.size() > 11) break;
        }
    }
    // The "rc:" buttons carry only an index into this list, so it is stored together with step 2,
    // which retroStep checks. The step is set even when nothing was found, so the next letters
    // typed start another search.
    tgRetroAsk.coins = keys;
    tgRetroAsk.step = 2;
    TgButtonRows rows;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i % 3 == 0) rows.emplace_back();
        const SymbolInfo s = symbolByKey(keys[i]);
        rows.back().emplace_back(s.base.empty() ? keys[i] : s.base + "/" + s.quote, "rc:" + std::to_string(i));
    }
    const std::string name = htmlEscape(toUtf8(marketName(market)));
    const std::string hint = ".\nИли напишите первые буквы (например <code>BTC</code>).";
    std::string text;
    if (letters.empty()) text = "Монета на " + name + " — открытые и недавние" + hint;
    else if (!keys.empty()) text = "Монета на " + name + " — «" + htmlEscape(letters) + "…»" + hint;
    else text = "На " + name + " нет монет на «" + htmlEscape(letters) + "». Напишите другие буквы.";
    tgSendMessage(chat, text, rows.empty() ? J() : tgInlineKeyboard(rows));
}

void tgCommand(int64_t chat, int64_t messageId, const std::string& received) {
    // Only the end is trimmed: a caption followed by a line break still matches, a command after a
    // leading space does not.
    std::string text = received;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    // Tried before everything else, so that a PIN is not taken for coin letters. Any other text,
    // or digits that come 120000 ms or more after the question, cancels the confirmation and is
    // then handled as an ordinary message.
    if (tgPending.pinAsked) {
        const int64_t waited = tgNowMs() - static_cast<int64_t>(tgPending.askedMs);
        if (waited < tgPinWaitMs && tgDigitsOnly(text)) {
            tgPinEntry(chat, messageId, text);
            return;
        }
        tgPending.clear();
    }
    const std::string lower = asciiLower(text);
    for (int row = 0; row < tgCommandRows; ++row) {
        const TgCommandRow& r = tgCommandTable[row];
        bool match = false;
        for (const char* c : r.commands)
            if (c && tgIsCommand(text, lower, r.caption, c)) match = true;
        if (!match) continue;
        // The reset comes before the action, so an action never sees the dialog it has just ended.
        if (r.endsRetro) tgRetroAsk.reset();
        act(row, chat, text);
        return;
    }
    // The limit counts bytes: twelve Latin letters fit, but only six Cyrillic ones. A space or
    // slash rules out coin letters without ending the step.
    if (tgRetroAsk.step == 2 && text.size() <= tgCoinLettersMax && text.find(' ') == std::string::npos &&
        text.find('/') == std::string::npos) {
        tgCoinSearch(chat, text);
        return;
    }
    // Here any text that is no command goes to the time parser; retroStep sets ownTime when the
    // user chooses to type the start.
    if (tgRetroAsk.step == 3 && tgRetroAsk.ownTime) {
        tgRetroTime(chat, text);
        return;
    }
    tgSendMessage(chat, tgNotUnderstood, tgReplyKeyboard());
}
