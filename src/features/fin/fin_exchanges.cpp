// The exchanges page of the PnL window: each connection of a live exchange
// with the state of its last account read, and where the keys are kept.
#include <cmath>
#include <ctime>

#include "accounts/conns.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/texts.h"
#include "features/fin/fin_cards.h"
#include "features/fin/fin_view.h"
#include "features/fin/fin_window.h"
#include "ladder/order_route.h"
#include "ui/primitives.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"

namespace {

// Lists the connections of live exchanges with what the last account read left in p.snap: a status
// line on the left and the equity on the right. Rows push p.y down as they are drawn, and the
// settings button and key note follow below them. The export button is placed from the window's
// bottom edge instead.
constexpr std::size_t statusErrorBytes = 90;   // of an exchange's error text after "⚠ "

std::wstring readText(const FinAcct& a) {
    std::tm t{};
    // Rounds down for negative times too: -1 ms gives second -1, where plain division would give
    // 0.
    const std::int64_t sec = a.readMs >= 0 ? a.readMs / 1000 : (a.readMs - 999) / 1000;
    localFields(sec, t);
    return finFormat(L"прочитано %02d:%02d:%02d · позиций %d · лимиток %d · монет %d", t.tm_hour, t.tm_min, t.tm_sec,
                     static_cast<int>(a.positions.size()), static_cast<int>(a.orders.size()),
                     static_cast<int>(a.balances.size()));
}

}  // namespace

void finExchangesPage(FinPaint& p) {
    Win& w = p.w;
    drawText(w, L"Подключённые биржи", {p.x0, p.y, p.x1, p.y + 24}, th::text, uiBold, alignLeading);
    p.y += 30;
    int drawn = 0;
    for (const Conn& c : conns) {
        // Disabled connections stay listed here with their own status, while the capital page's
        // exchange rows leave them out.
        if (!liveMarket(c.exch)) continue;
        const float x0 = p.x0, x1 = p.x1, y = p.y;
        w.fill({x0, y, x1, y + 48}, drawn % 2 == 0 ? th::row_b : th::row_a, 1);
        exchBadge(w, c.exch, x0 + 6, y + 6, y + 28);
        drawText(w, c.name + (c.demo ? L"  · демо" : L"  · торговый ключ"), {x0 + 56, y + 2, x1 - 200, y + 24},
                 th::text, uiBold, alignLeading);
        const auto entry = p.snap.find(c.exch);
        std::wstring status;
        ThemeColor ink = th::dim;
        // The first match wins: a disabled connection says so even if an old read or error is
        // still in the snapshot. The iterator may be followed only after the end() test.
        if (!c.enabled) {
            status = L"подключение выключено";
        } else if (entry == p.snap.end()) {
            status = finSnap().running.load() ? L"чтение…" : L"ещё не читалась";
        } else if (!entry->second.error.empty()) {
            status = L"⚠ " + toWide(utf8Cut(entry->second.error, statusErrorBytes));
            ink = th::fin_warn;
        } else {
            status = readText(entry->second);
        }
        drawText(w, status, {x0 + 56, y + 24, x1 - 200, y + 46}, ink, smallText, alignLeading);
        // Independent of the status, so an equity from the snapshot can stand next to an error or
        // a disabled mark.
        const bool equity = entry != p.snap.end() && std::isfinite(entry->second.equity);
        drawText(w, equity ? moneyText(entry->second.equity, false) : std::wstring(L"—"), {x1 - 200, y, x1 - 8, y + 48},
                 th::text, uiBold, alignTrailing);
        p.y += 50;
        // Counts drawn rows only, so skipped connections do not break the stripes, and 0 means the
        // list is empty.
        ++drawn;
    }
    if (drawn == 0) {
        drawText(w, L"Нет бирж с ключами", {p.x0, p.y, p.x1, p.y + 24}, th::dim, uiText, alignLeading);
        // The settings button goes below the line, not over it.
        p.y += 24;
    }
    p.y += 12;
    finButton(p, {p.x0, p.y, p.x0 + 260, p.y + 30}, L"Ключи бирж — Настройки → Биржи", Selected::No, [] {
        // The hook may be unset, and it is looked up at the click, not when the button is drawn.
        if (finWinHooks().openSettings) finWinHooks().openSettings();
    });
    p.y += 40;
    drawText(w,
             L"Ключи хранятся на этом компьютере, зашифрованы (DPAPI), уходят только на саму биржу. Создавайте ключи "
             L"без права вывода.",
             {p.x0, p.y, p.x1, p.y + 40}, th::dim, smallText, alignLeading);
    finButton(p, {p.x1 - 180, p.B - 40, p.x1, p.B - 12}, L"Выгрузить CSV", Selected::No, finrezExport);
}
