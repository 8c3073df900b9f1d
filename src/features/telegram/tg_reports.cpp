/*
 * Turns closed deals, the account snapshot in finSnap and the demo account into message texts. The
 * functions that take a time do the work; the short wrappers pass the system time and the
 * journal's deals. Nothing here waits for an exchange: tgReadAccounts starts a reading, records
 * the request in tgPendingReport and returns, and the account texts show whatever snapshot is
 * there when they are built. Deal periods and snapshot age use wall time, while the pending
 * request and the last run are stamped with tgNowMs, so the two clocks must not be mixed.
 */
#include "features/telegram/tg_reports.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>

#include "accounts/conns.h"
#include "accounts/demo_acc.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/markets.h"
#include "core/symbols.h"
#include "core/texts.h"
#include "features/algos/algo_runtime.h"
#include "features/deals/algo_marks.h"
#include "features/deals/deal_build.h"
#include "features/deals/deals_journal.h"
#include "features/fin/fin_read.h"
#include "features/fin/fin_snap.h"
#include "features/telegram/tg_api.h"
#include "features/telegram/tg_card.h"
#include "features/telegram/tg_hooks.h"
#include "features/telegram/tg_updates.h"
#include "ladder/order_route.h"
#include "ladder/panel_lookups.h"
#include "settings/tg_bot_state.h"
#include "ui/shared_geometry.h"

namespace {

// The 7 and 30 days are rolling spans back from now, unlike "today", which starts at local
// midnight.
constexpr int64_t weekMs = 604'800'000;
constexpr int64_t monthMs = 2'592'000'000;
constexpr std::size_t lastDealsShown = 6;
constexpr std::size_t coinsListed = 8;

// The format must take exactly one double; a literal percent sign needs %%. Text beyond 63
// characters is cut.
std::string fmt(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// One name's buckets: today, 7 days, 30 days.
struct Buckets {
    // Index 0 is today, 1 is 7 days, 2 is 30 days.
    DealGroup period[3];
};

// The periods are nested, so a deal is counted in the last `periods` buckets: 1 reaches only the
// 30 days, 2 also the 7 days, 3 all of them. A zero result counts as a deal but not as a win.
void add(Buckets& b, int periods, double result) {
    for (int i = 3 - periods; i < 3; ++i) {
        ++b.period[i].count;
        b.period[i].sum += result;
        if (result > 0) ++b.period[i].wins;
    }
}

std::string coinOf(const std::string& key) {
    const SymbolInfo s = symbolByKey(key);
    return s.base.empty() ? key : symbolText(s);
}

}  // namespace

int64_t tgLocalDayStartMs(int64_t ms) {
    std::tm local{};
    localFields(ms / 1000, local);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    // -1 lets mktime work out whether summer time holds at midnight; the flag of the given moment
    // would be an hour off on the day the clocks change.
    local.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&local)) * 1000;
}

std::string dealsSummaryHtml(const DealGroup& b) {
    if (b.count == 0) return "нет сделок";
    return "<b>" + fmt("%+.2f $", b.sum) + "</b> · " + std::to_string(b.count) + " сд. · " +
           std::to_string(dealPercent(b.wins, b.count)) + "% в плюс";
}

std::string tgAlgoResultsOf(const std::vector<Deal>& deals, bool today, int64_t nowMs) {
    const int64_t starts[3] = {tgLocalDayStartMs(nowMs), nowMs - weekMs, nowMs - monthMs};
    std::map<std::string, Buckets> byName;   // byte order of the names
    Buckets all;
    std::vector<const Deal*> kept;
    const AlgoMarkIndex marks;
    for (const Deal& d : deals) {
        // An open deal has closeTime 0.
        if (d.closeTime == 0 || d.closeTime < starts[2]) continue;
        bool entered = false;
        std::string name = dealAlgoText(d, &entered, &marks);
        // A deal with named algorithms had some; only an unnamed text needs the set.
        if (name.empty() && dealsAlgoSet(d, &marks).empty()) continue;
        // The suffix becomes part of the map key, so deals entered by hand form a group apart from
        // the algorithm's own entries.
        if (!entered) name += " (вход вручную)";
        // The periods the close time reaches: 30 days always, then 7 days, then today.
        const int periods = d.closeTime >= starts[0] ? 3 : d.closeTime >= starts[1] ? 2 : 1;
        const double result = dealNet(d);
        add(byName[name], periods, result);
        add(all, periods, result);
        // Points into deals, which must stay unchanged until the last lines are written.
        kept.push_back(&d);
    }
    std::string out = today ? "<b>Алгоритмы за сегодня</b>" : "<b>Результаты алгоритмов</b> (закрытые сделки)";
    // Tests the 30 days in both forms. With deals in that span but none today, the short form
    // still gives its total line, "нет сделок".
    if (byName.empty()) return out + "\nЗа 30 дней закрытых сделок алгоритмов нет.";
    if (today) {
        for (const auto& [name, b] : byName)
            if (b.period[0].count != 0) out += "\n<b>" + htmlEscape(name) + "</b>: " + dealsSummaryHtml(b.period[0]);
        return out + "\n<b>Всего</b>: " + dealsSummaryHtml(all.period[0]);
    }
    for (const auto& [name, b] : byName)
        out += "\n\n<b>" + htmlEscape(name) + "</b>\n  сегодня: " + dealsSummaryHtml(b.period[0]) + "\n  7 дней: " +
               dealsSummaryHtml(b.period[1]) + "\n  30 дней: " + dealsSummaryHtml(b.period[2]);
    out += "\n\n<b>Всего</b>: сегодня " + dealsSummaryHtml(all.period[0]) + "\n  7 дней " +
           dealsSummaryHtml(all.period[1]) + "\n  30 дней " + dealsSummaryHtml(all.period[2]);
    out += "\n\nПоследние:";
    const std::size_t shown = std::min(kept.size(), lastDealsShown);
    // Puts only the newest six in order; the rest of kept stays unsorted and is not read again.
    std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(shown), kept.end(),
                      [](const Deal* a, const Deal* b) { return a->closeTime > b->closeTime; });
    for (std::size_t i = 0; i < shown; ++i) {
        const Deal& d = *kept[i];
        out += "\n " + shortDateTime(d.closeTime) + " " + htmlEscape(coinOf(d.key)) + " " +
               (d.isLong ? "лонг " : "шорт ") + fmt("%+.2f $", dealNet(d)) + fmt(" (%+.2f %%)", d.pnlPct()) +
               (d.demo ? " · демо" : "");
    }
    return out;
}

std::string tgAlgoResults(bool today) {
    const std::vector<Deal> deals = dealsJournal ? dealsFor(*dealsJournal, true) : std::vector<Deal>{};
    return tgAlgoResultsOf(deals, today, tgWallMs());
}

std::string tgAccountsTextAt(bool compact, int64_t now) {
    std::string out = compact ? "<b>Счета</b>" : "<b>Позиции и балансы</b>";
    bool shown = false;
    FinSnap& snap = finSnap();
    // Held to the end of the function, since `it` and `a` refer into the snapshot. demoAcc.mu is
    // taken below while this lock is held, so code that needs both must take them in this order or
    // risk a deadlock.
    std::lock_guard<std::mutex> lk(snap.mu);
    for (const Conn& c : conns) {
        if (!c.enabled || !liveMarket(c.exch)) continue;
        shown = true;
        out += "\n\n<b>" + htmlEscape(toUtf8(c.name)) + "</b>";
        const auto it = snap.accts.find(c.exch);
        if (it == snap.accts.end()) {
            out += ": ещё не прочитано";
            continue;
        }
        const FinAcct& a = it->second;
        // A value that is not finite is unknown and left out rather than shown as a number; the
        // free amount appears only beside a known equity.
        if (std::isfinite(a.equity)) {
            out += ": " + fmt("%.2f $", a.equity);
            if (std::isfinite(a.available)) out += " (свободно " + fmt("%.2f $", a.available) + ")";
        }
        if (now - a.readMs > tgSnapshotStaleMs) out += " · чтение " + shortDateTime(a.readMs);
        // Cut before escaping, so the cut cannot fall inside an entity such as &lt; and break the
        // HTML. The limit therefore counts the bytes of the raw text.
        if (!a.error.empty()) out += "\n  ⚠️ " + htmlEscape(utf8Cut(a.error, tgWarningMaxBytes));
        if (compact) {
            if (!a.positions.empty()) out += " · позиций " + std::to_string(a.positions.size());
            continue;
        }
        for (const FinPos& p : a.positions) {
            out += "\n  " + htmlEscape(p.symbol) + "  " + numStr(p.qty);
            if (std::isfinite(p.entry)) out += " @ " + numStr(p.entry);
            if (std::isfinite(p.upnl)) out += " · PnL " + fmt("%+.2f $", p.upnl);
        }
        std::string coins;
        std::size_t held = 0;
        for (const FinBal& b : a.balances) {
            // Written this way round so that NaN is skipped along with zero and negative totals.
            if (!(b.total > 0)) continue;
            // held counts every coin with a positive total, but only the first 8 are named; with
            // 10 held the line ends in "и ещё 2".
            if (held++ < coinsListed) coins += (coins.empty() ? "" : ", ") + htmlEscape(b.coin) + " " + numStr(b.total);
        }
        if (held > 0) {
            out += "\n  монеты: " + coins;
            if (held > coinsListed) out += " и ещё " + std::to_string(held - coinsListed);
        }
        if (!a.orders.empty()) out += "\n  лимиток: " + std::to_string(a.orders.size());
    }
    if (!shown) out += "\nНет подключённых бирж с ключами (боевой режим).";
    std::lock_guard<std::recursive_mutex> demo(demoAcc.mu);
    // Closed positions can stay in the map with qty 0, so its size would count too many; shorts
    // have a negative qty and do count.
    const auto open = std::count_if(demoAcc.positions.begin(), demoAcc.positions.end(),
                                    [](const auto& kv) { return kv.second.qty != 0; });
    // An unused demo account, with no open position and the balance exactly at its start value,
    // gets no section.
    if (open == 0 && demoAcc.balance == DemoAcc::startBalance) return out;
    out += "\n\n<b>Демо</b>: " + fmt("%.2f $", demoAcc.balance);
    if (open != 0) out += " · позиций " + std::to_string(open);
    return out;
}

std::string tgAccountsText(bool compact) { return tgAccountsTextAt(compact, tgWallMs()); }

std::string tgDailyReportText(int64_t now) {
    int working = 0;
    // Ids left in algoOnSet without a live panel are not counted as working.
    for (std::int32_t id : algoOnSet)
        if (livePanel(id)) ++working;
    return "📋 <b>Отчёт Вартена за " + shortDateTime(now).substr(0, 5) + "</b>\n\n" +
           tgAlgoResultsOf(dealsJournal ? dealsFor(*dealsJournal, true) : std::vector<Deal>{}, true, now) +
           "\n\nРаботают алгоритмов: " + std::to_string(working) + "\n\n" + tgAccountsTextAt(true, now);
}

void tgDailyReport(int64_t chat) { tgSendMessage(chat, tgDailyReportText(tgWallMs())); }

void tgReadAccounts(int64_t chat, bool daily) {
    // The count is taken before the reading starts, so that one that ends
    // at once still counts as finished.
    const TgPnlReads reads = tgHooks.pnlReads ? tgHooks.pnlReads() : TgPnlReads{};
    // With a reading already under way no second one starts, but the request is still recorded
    // below and can be answered when that one ends.
    if (liveAccountExists() && !finSnap().running.load()) {
        finReadAll();
        finTickState().lastRun = tgNowMs();
    }
    // There is one slot: a new request replaces the one before, with its chat, time and daily
    // flag.
    tgPendingReport = TgPendingReport{true, chat, tgNowMs(), daily, reads.done};
    if (!daily) tgSendMessage(chat, "Читаю счета бирж…");
}

void tgReportNow() {
    // Without a known chat or with the bot off there is nowhere to send to, so the refusal goes to
    // the journal.
    if (tgState.chat != 0 && tgActive.load()) {
        tgReadAccounts(tgState.chat, true);
        return;
    }
    appJournal.add(tgReportRefused, true, false, {});
}
