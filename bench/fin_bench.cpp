// The PnL statement's costs in one run, each against a baseline measured in
// the same run: limitsCollect over 200 markets in use with 5 orders each and
// 2000 rows read from the exchange (it runs on every paint of the
// limit-orders window and every 300 ms for the title bar's count; target:
// under 1 ms, at most 3x a plain copy and stable sort of the same rows), and
// PnlDays::update of 20 accounts with 800 days of history, the text of
// finance.txt included (target: under 5 ms), against a bare "%.15g" loop
// over the numbers that text holds; a paint of the PnL window's portfolio
// page with 300 positions, 2000 limit orders and 400 balances (target: under
// 3 ms, at most 1.5x the recording canvas replaying the same primitives
// alone) and of its calendar page with 31 days of records and 200
// operations (target: under 1 ms). A benchmark: it never fails on speed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "accounts/conns.h"
#include "core/file_writer.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/market.h"
#include "core/texts.h"
#include "features/fin/fin_snap.h"
#include "features/fin/fin_view.h"
#include "features/fin/fin_window.h"
#include "features/fin/pnl_days.h"
#include "features/limits/limits.h"
#include "ladder/order_route.h"
#include "marketdata/feed_starter.h"
#include "ladder_scene.h"
#include "limit_rig.h"
#include "paired_timing.h"
#include "stored_keys.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/text_formats.h"

namespace {

using Clock = std::chrono::steady_clock;

SymbolInfo coin(Exch m, int n) {
    SymbolInfo s;
    s.market = m;
    s.base = "C" + std::to_string(n);
    s.quote = "USDT";
    s.symbol = s.base + s.quote;
    s.tick = 0.001;
    return s;
}

void limitsRow() {
    constexpr Exch bnf = 0;
    StoredKeys keys;
    setLiveAccountExists(true);
    Conn c;
    c.exch = bnf;
    c.enabled = true;
    conns = {c};
    KeyedAcc live, demo;   // orders by a lookup of the symbol key, as the live account's
    live.live = true;
    setAccounts({&live, &demo, nullptr});
    for (int i = 0; i < 200; ++i) {
        const SymbolInfo s = coin(bnf, i);
        marketSlots[s.key()].market = std::make_shared<Market>(s);
        for (int k = 0; k < 5; ++k)
            live.byKey[s.key()].push_back(UOrder{std::to_string(i * 10 + k), k % 2 == 0, 100.0 + k * 0.5, 1});
    }
    {
        LimitsByAcct& l = limitsByAcct();
        std::lock_guard lock(l.mu);
        for (int i = 0; i < 2000; ++i) {
            LimRow r;
            r.info = coin(bnf, 1000 + i % 400);
            r.id = "r" + std::to_string(i);
            r.price = 50.0 + (i * 7) % 13;
            r.qty = 2;
            r.read = true;
            l.rows[bnf].push_back(std::move(r));
        }
    }
    const std::vector<LimRow> rows = limitsCollect();
    // The baseline and the collection in alternating rounds, in the thread's
    // processor time: a loaded machine weighs on both alike.
    std::size_t sink = 0;
    const Paired t = timePaired(
        [&](int) {
            std::vector<LimRow> copy = rows;
            std::stable_sort(copy.begin(), copy.end(), [](const LimRow& a, const LimRow& b) {
                if (a.info.base != b.info.base) return a.info.base < b.info.base;
                if (a.info.quote != b.info.quote) return a.info.quote < b.info.quote;
                if (a.info.symbol != b.info.symbol) return a.info.symbol < b.info.symbol;
                return a.price > b.price;
            });
            sink += copy.size();
        },
        [&](int) { sink += limitsCollect().size(); }, 20);
    std::printf("limitsCollect, 200 markets in use x 5 orders and 2000 read rows (%zu rows): %.3f ms (target 1), "
                "a copy and stable sort of the rows %.3f ms, ratio %.2f (target 3) [%zu]\n",
                rows.size(), t.work / 1e6, t.base / 1e6, t.ratio, sink);
    setAccounts({});
    marketSlots.clear();
    setLiveAccountExists(false);
}

void daysRow() {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vd-fin-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir);
    PnlDays book(toUtf8((dir / "finance.txt").wstring()));
    constexpr std::int64_t dayMs = 86400000;
    const std::int64_t today = 20000 * dayMs;
    CapitalMap capitals;
    for (int a = 0; a < 20; ++a) capitals["Exchange " + std::to_string(a)] = 1000 + a;
    {
        std::lock_guard lock(book.mu);
        for (int d = 800; d >= 1; --d) {
            const std::string key = dayKey(today - d * dayMs);
            PnlDay& day = book.days[key];
            for (const auto& [name, v] : capitals) {
                day.open[name] = v;
                day.last[name] = v + d % 7;
            }
            day.readMs = today - d * dayMs + 3600000;
            std::vector<CapPoint>& points = book.history[key];
            const int n = d > 14 ? 24 : 1440;   // a point a minute over the last two weeks
            for (int p = 0; p < n; ++p)
                points.push_back({today - d * dayMs + p * (dayMs / n), 20000.0 + p});
        }
    }
    std::int64_t t = today + 3600000;
    std::size_t numbers = 0;
    const Paired p = timePaired(
        [&](int) {
            std::lock_guard lock(book.mu);
            char b[32];
            std::size_t n = 0;
            for (const auto& [key, day] : book.days) {
                for (const auto& [name, v] : day.open) n += std::size_t(std::snprintf(b, sizeof b, "%.15g", v));
                for (const auto& [name, v] : day.last) n += std::size_t(std::snprintf(b, sizeof b, "%.15g", v));
            }
            for (const auto& [key, points] : book.history)
                for (const CapPoint& c : points) n += std::size_t(std::snprintf(b, sizeof b, "%.15g", c.capital));
            numbers = n;
        },
        [&](int) {
            t += 60000;
            book.update(capitals, t);
        },
        2);
    std::size_t bytes = 0;
    {
        std::lock_guard lock(book.mu);
        bytes = book.text().size();
    }
    std::printf("PnlDays::update, 20 accounts, 800 days of history, finance.txt text of %zu bytes: %.2f ms (target 5), "
                "bare %%.15g loop over its numbers %.2f ms (%zu bytes), ratio %.2f\n",
                bytes, p.work / 1e6, p.base / 1e6, numbers, p.ratio);
    flushFileWrites();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// One page of the PnL window painted over and over, against the replay of
// what one paint drew.
Paired pagePaint(Win& w, RecordingCanvas& canvas) {
    canvas.calls.clear();
    drawFin(w);
    const std::vector<DrawCall> drawn = canvas.calls;
    RecordingCanvas other;
    std::size_t sink = 0;
    const Paired t = timePaired(
        [&](int) {
            other.calls.clear();
            replayCalls(drawn, other);
            sink += other.calls.size();
        },
        [&](int) {
            canvas.calls.clear();
            drawFin(w);
            sink += canvas.calls.size();
        },
        10);
    if (sink == 0) std::printf("nothing drawn\n");
    return t;
}

void finWindowRows() {
    startRender();
    makeFixedFormats();
    StoredKeys keys;
    setLiveAccountExists(true);
    conns.clear();
    for (Exch m : {0, 1, 2, 3}) {
        Conn c;
        c.exch = m;
        c.name = marketTable[m].name;
        c.enabled = true;
        conns.push_back(c);
    }
    // A catalogue of four markets with 1500 instruments each.
    for (Exch m : {0, 1, 2, 3}) {
        std::vector<SymbolInfo> rows;
        for (int i = 0; i < 1500; ++i) {
            SymbolInfo s = coin(m, i);
            s.lastPrice = 1 + i;
            s.st = i % 97 == 0;
            rows.push_back(std::move(s));
        }
        replaceMarketRows(m, std::move(rows));
    }
    FinAccts accts;
    for (Exch m : {0, 1, 2, 3}) {
        FinAcct& a = accts[m];
        a.equity = 10000 + m;
        a.available = 5000;
        a.readMs = nowMs();
        if (!marketTable[m].spot)
            for (int i = 0; i < 150; ++i)
                a.positions.push_back({coin(m, i).symbol, i % 2 ? 1.0 + i : -1.0 - i, 10.0 + i, i * 0.5 - 30});
        for (int i = 0; i < 500; ++i)
            a.orders.push_back({coin(m, (i * 7) % 1500).symbol, std::to_string(i), i % 2 == 0, 5.0 + i, 2, i % 9 == 0});
        if (marketTable[m].spot)
            for (int i = 0; i < 200; ++i) a.balances.push_back({coin(m, i).base, 3.0 + i, 1.0 + i});
    }
    {
        FinSnap& s = finSnap();
        std::lock_guard lock(s.mu);
        s.accts = accts;
    }
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vd-fin-paint-" + std::to_string(Clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir);
    PnlDays book(toUtf8((dir / "finance.txt").wstring()));
    constexpr std::int64_t dayMs = 86400000;
    const std::int64_t now = nowMs();
    {
        std::lock_guard lock(book.mu);
        const std::string month = dayKey(now).substr(0, 8);
        for (int d = 1; d <= 31; ++d) {
            char key[16];
            std::snprintf(key, sizeof key, "%s%02d", month.c_str(), d);
            PnlDay& day = book.days[key];
            for (Exch m : {0, 1, 2, 3}) {
                day.open[marketNameU8(m)] = 10000;
                day.last[marketNameU8(m)] = 10000 + (d % 5) * 10 - 20;
            }
        }
        for (int i = 0; i < 200; ++i)
            book.ops.push_back(PnlOp{std::to_string(100000 + i), dayKey(now - (i % 28) * dayMs), now - (i % 28) * dayMs,
                                     static_cast<std::int32_t>(i % 3), marketNameU8(0), marketNameU8(1), 10.0 + i, "USD",
                                     10.0 + i});
    }
    pnlDays = &book;

    RecordingCanvas canvas;
    Win w;
    w.cv = &canvas;
    w.clientRect = {0, 0, 880, 700};
    finView = FinView{};
    finView.page = 1;
    const Paired positions = pagePaint(w, canvas);
    finView.portfolioTab = 1;
    const Paired orders = pagePaint(w, canvas);
    finView.portfolioTab = 2;
    const Paired balances = pagePaint(w, canvas);
    std::printf("PnL window, portfolio page of 300 positions, 2000 limit orders and 400 balances: positions tab "
                "%.3f ms, replay %.3f ms, ratio %.2f; orders tab %.3f ms, replay %.3f ms, ratio %.2f; balances tab "
                "%.3f ms, replay %.3f ms, ratio %.2f (targets 3 ms, 1.5)\n",
                positions.work / 1e6, positions.base / 1e6, positions.ratio, orders.work / 1e6, orders.base / 1e6,
                orders.ratio, balances.work / 1e6, balances.base / 1e6, balances.ratio);
    finView.page = 2;
    finView.selectedDay = dayKey(now);
    const Paired calendar = pagePaint(w, canvas);
    std::printf("PnL window, calendar page of a month of 31 days and 200 operations: %.3f ms (target 1), replay "
                "%.3f ms, ratio %.2f\n",
                calendar.work / 1e6, calendar.base / 1e6, calendar.ratio);
    pnlDays = nullptr;
    w.cv = nullptr;
    flushFileWrites();
    setLiveAccountExists(false);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace

int main() {
    limitsRow();
    daysRow();
    finWindowRows();
    return 0;
}
