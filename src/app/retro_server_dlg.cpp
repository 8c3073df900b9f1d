/*
 * Gives the controls of the replay-from-server dialog their meaning without touching a window:
 * texts and list indexes go in, status texts come out. retroServerLoad reads the coin, turns day
 * and hour indexes into a time range, and starts a download if none is running; retroServerProbe
 * does the same for the route measurement. The busy flags are shared with the background work and
 * are taken only after the input has passed its checks.
 */
#include "app/retro_server_dlg.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "core/dates.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "features/replay/retro_server.h"
#include "marketdata/feed_starter.h"
#include "marketdata/route_measure.h"
#include "ui/text_table.h"

std::string retroCoinKey(const std::wstring& boxText) {
    std::string key = toUtf8(boxText);
    // A leading blank cuts the text to nothing, so " BNF:BTCUSDT" gives an empty key, which
    // retroCoin refuses.
    const std::size_t blank = key.find_first_of(" \t\r\n");
    if (blank != std::string::npos) key.resize(blank);
    // toupper is undefined for negative values, and the bytes of non-ASCII UTF-8 text can be
    // negative as plain char.
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

bool retroCoin(const std::wstring& boxText, SymbolInfo& out) {
    const std::string key = retroCoinKey(boxText);
    if (key.find(':') == std::string::npos) return false;
    // A key the catalogue lacks comes back made up from the key alone,
    // without its assets.
    out = symbolByKey(key);
    return !out.symbol.empty() && !out.base.empty();
}

std::vector<std::string> retroCoinList() {
    std::vector<std::string> keys;
    for (const auto& [key, slot] : marketSlots)
        if (slot.market) keys.push_back(slot.market->info.key());
    // unique drops only neighbouring repeats, so the keys have to be sorted first.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

std::vector<std::wstring> retroDayList(std::int64_t nowSec) {
    std::vector<std::wstring> days;
    for (int i = 0; i < 7; ++i) {
        std::tm t{};
        // retroDayRange steps back in the same way, so an entry's index leads to the date it
        // shows.
        localFields(nowSec - std::int64_t(i) * 86400, t);
        const std::wstring prefix = i == 0 ? tr(L"сегодня, ") : i == 1 ? tr(L"вчера, ") : std::wstring();
        wchar_t text[64];
        std::swprintf(text, 64, L"%ls%02d.%02d", prefix.c_str(), t.tm_mday, t.tm_mon + 1);
        days.push_back(text);
    }
    return days;
}

RetroHourPreset retroHourPreset(std::int64_t nowSec) {
    std::tm t{};
    localFields(nowSec, t);
    return {std::max(t.tm_hour - 1, 0), t.tm_hour};
}

// Writes the two times only on success. On 16 October, day 2 with hours 23 to 24 gives 14 October
// 23:00 to 15 October 00:00.
bool retroDayRange(std::int64_t nowSec, int day, int fromHour, int toHour, std::int64_t& fromMs, std::int64_t& toMs) {
    if (fromHour >= toHour) return false;
    std::tm t{};
    if (!localFields(nowSec - std::int64_t(day) * 86400, t)) return false;
    t.tm_hour = t.tm_min = t.tm_sec = 0;
    t.tm_isdst = -1;   // the system decides daylight saving
    const std::time_t midnight = std::mktime(&t);
    if (midnight == static_cast<std::time_t>(-1)) return false;
    fromMs = static_cast<std::int64_t>(midnight) * 1000 + std::int64_t(fromHour) * 3600000;
    toMs = static_cast<std::int64_t>(midnight) * 1000 + std::int64_t(toHour) * 3600000;
    return true;
}

std::wstring retroServerLoad(const std::wstring& coinText, int day, int fromIndex, int toIndex, std::int64_t nowSec) {
    SymbolInfo s;
    if (!retroCoin(coinText, s)) return tr(retroCoinHint);
    std::int64_t fromMs = 0, toMs = 0;
    // A box without a selection reports -1: day and start then count as 0, while an end of -1
    // becomes hour 0 and is refused. To index 11 stands for 12:00, hence the + 1.
    if (!retroDayRange(nowSec, std::max(day, 0), std::max(fromIndex, 0), toIndex + 1, fromMs, toMs))
        return tr(L"«по» — позже, чем «с»");
    // The exchange tests and sets the flag in one step, so two calls can't both start a download.
    // The status text is the same either way; the journal entry tells that nothing new began.
    if (rwBusy.exchange(true)) {
        appJournal.add("Ретроспектива с сервера: уже идёт загрузка", true);
    } else {
        retroFromServer(s, fromMs, toMs);
    }
    return tr(L"Загрузка… (ход — в окне «Ретроспектива» и в уведомлениях)");
}

std::wstring retroServerProbe(const std::wstring& coinText) {
    SymbolInfo s;
    if (!retroCoin(coinText, s)) return tr(retroCoinHint);
    if (!routeProbeBusy.exchange(true)) measureRoute(s);
    return {};
}
