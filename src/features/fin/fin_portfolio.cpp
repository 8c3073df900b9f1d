// The portfolio page of the PnL window: positions, limit orders and coin
// balances of the last account reads, each under its own tab.
#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>
#include <utility>

#include "accounts/conns.h"
#include "core/format.h"
#include "core/texts.h"
#include "features/fin/fin_cards.h"
#include "features/fin/fin_read.h"
#include "features/fin/fin_view.h"
#include "features/fin/fin_window.h"
#include "features/limits/limits.h"
#include "marketdata/catalogue_lookups.h"
#include "settings/settings_file.h"
#include "ui/primitives.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"

namespace {

// One instrument as the rows show it, looked up once per paint and only
// for the rows that need it.
struct Inst {
    SymbolInfo info;
    std::string key;
    std::string base;        // the exchange symbol when the catalogue has none
    double quoteUsd = 1;
    int decimals = 6;
    bool known = false;      // the catalogue lists it

    std::wstring title() const { return toWide(info.quote.empty() ? info.symbol : base + "/" + info.quote); }
    // What a right click copies.
    std::string ticker() const { return info.quote.empty() ? info.symbol : symbolCopyText(info); }
};

struct PosRow {
    Exch m;
    const FinPos* pos;
};
struct OrdRow {
    Exch m;
    const FinOrder* order;
};
struct BalRow {
    Exch m;
    const FinBal* bal;
    double price;    // NaN: none
};

// A key that sorts NaN last: the largest first.
double sortValue(double v, double missing) { return std::isfinite(v) ? v : missing; }

class Rows {
public:
    explicit Rows(const FinAccts& snap) : prices(snap) {
        const bool hide = settings::values.finhide;
        for (const auto& [m, a] : snap) {
            for (const FinPos& p : a.positions) positions.push_back({m, &p});
            for (const FinOrder& o : a.orders) orders.push_back({m, &o});
            for (const FinBal& b : a.balances) {
                const bool stable = isStable(b.coin);
                const double price = prices.of(m, b.coin);
                const bool listed = hide && !stable ? std::isfinite(price) && price * b.total >= 1 : b.total > 0;
                if (listed) balances.push_back({m, &b, price});
            }
        }
    }

    const Inst& inst(Exch m, const std::string& symbol) {
        std::string key = std::string(marketTable[m].code) + ":" + symbol;
        const auto found = cache_.find(key);
        if (found != cache_.end()) return found->second;
        Inst& i = cache_[key];
        i.info = symbolByKey(key);
        i.info.market = m;
        i.key = std::move(key);
        i.known = !i.info.base.empty() || !i.info.quote.empty();
        i.base = i.info.base.empty() ? symbol : i.info.base;
        const auto rate = quoteRates_.try_emplace({m, i.info.quote}, 0.0);
        if (rate.second) rate.first->second = coinUsdOrOne(m, i.info.quote);
        i.quoteUsd = rate.first->second;
        i.decimals = finPriceDecimals(i.info.tick);
        return i;
    }
    const Inst& inst(const PosRow& r) { return inst(r.m, r.pos->symbol); }
    const Inst& inst(const OrdRow& r) { return inst(r.m, r.order->symbol); }

    std::vector<PosRow> positions;
    std::vector<OrdRow> orders;
    std::vector<BalRow> balances;
    SpotPrices prices;

private:
    std::unordered_map<std::string, Inst> cache_;
    std::map<std::pair<Exch, std::string>, double> quoteRates_;
};

// The market's connections decide by their last entry whether its orders
// are the demo account's.
bool demoMarket(Exch m) {
    bool demo = false;
    for (const Conn& c : conns)
        if (c.exch == m) demo = c.demo;
    return demo;
}

void copyTicker(const std::string& text) {
    if (finWinHooks().copyText) finWinHooks().copyText(text);
}

void openCoin(const std::string& key) {
    if (finWinHooks().openCoin) finWinHooks().openCoin(key);
}

double sizeUsd(const PosRow& r, const Inst& in) { return std::fabs(r.pos->qty) * r.pos->entry * in.quoteUsd; }

void finPosSumCard(FinPaint& p, Rows& rows) {
    double pnlSum = 0, volume = 0;
    for (const PosRow& r : rows.positions) {
        if (std::isfinite(r.pos->upnl)) pnlSum += r.pos->upnl;
        if (const double v = sizeUsd(r, rows.inst(r)); std::isfinite(v)) volume += v;
    }
    finStatRow(p, {{L"Открытый PnL", moneyText(pnlSum, true), pnlSum >= 0 ? th::green : th::red},
                   {L"Позиций", std::to_wstring(rows.positions.size()), th::text},
                   {L"Объём позиций", L"$" + shortNum(volume), th::text}});
}

void finPositionsCard(FinPaint& p, Rows& rows) {
    Win& w = p.w;
    if (rows.positions.empty()) {
        drawText(w, L"Открытых позиций нет", {p.x0, p.y, p.x1, p.y + 30}, th::dim, uiText, alignCentre);
        p.y += 30;
        return;
    }
    std::vector<const PosRow*> sorted;
    sorted.reserve(rows.positions.size());
    for (const PosRow& r : rows.positions) sorted.push_back(&r);
    std::sort(sorted.begin(), sorted.end(), [](const PosRow* a, const PosRow* b) {
        return sortValue(std::fabs(a->pos->qty) * a->pos->entry, -1) > sortValue(std::fabs(b->pos->qty) * b->pos->entry, -1);
    });
    const float column = (p.x1 - p.x0 - 16) / 4;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (p.pastEnd()) {
            finMoreLine(p, sorted.size() - i);
            break;
        }
        const PosRow& r = *sorted[i];
        const Inst& in = rows.inst(r);
        const FinPos& pos = *r.pos;
        const float x0 = p.x0, x1 = p.x1, y = p.y;
        w.fillRound({x0, y, x1, y + 58}, 4, th::row_b, 1);
        exchBadge(w, r.m, x0 + 8, y + 4, y + 26);
        drawText(w, in.title(), {x0 + 58, y + 2, x0 + 260, y + 28}, in.info.st ? th::list_st : th::text, uiBold,
                 alignLeading);
        const bool isLong = pos.qty > 0;
        drawText(w, isLong ? L"▲ Long" : L"▼ Short", {x0 + 260, y + 2, x0 + 360, y + 28}, isLong ? th::green : th::red,
                 uiText, alignLeading);
        const double size = sizeUsd(r, in);
        if (std::isfinite(pos.upnl)) {
            const double pct = pos.entry > 0 && size > 0 && std::isfinite(size) ? pos.upnl / size * 100 : 0;
            drawText(w, finFormat(L"%+.2f $ · %+.2f%%", pos.upnl, pct), {x0 + 220, y + 2, x1 - 10, y + 28},
                     pos.upnl >= 0 ? th::green : th::red, uiBold, alignTrailing);
        }
        std::wstring mark = L"—";
        if (std::isfinite(pos.upnl) && pos.qty != 0 && in.quoteUsd != 0)
            mark = fixedText(pos.entry + pos.upnl / pos.qty / in.quoteUsd, in.decimals);
        const std::wstring details[4] = {
            L"Объём  " + toWide(numStr(std::fabs(pos.qty))) + L" " + toWide(in.base),
            L"Вход  " + fixedText(pos.entry, in.decimals),
            L"Марк  " + mark,
            L"Размер  " + moneyText(size, false),
        };
        for (int k = 0; k < 4; ++k) {
            const float left = x0 + 8 + column * static_cast<float>(k);
            drawText(w, details[k], {left, y + 30, left + column, y + 54}, th::dim, smallText, alignLeading);
        }
        const RectF whole{x0, y, x1, y + 58};
        finClicks.push_back({whole, [key = in.key] { openCoin(key); }});
        finRightClicks.push_back({whole, [text = in.ticker()] { copyTicker(text); }});
        p.y += 62;
    }
}

bool listedBy(int filter, Exch m) {
    return filter == 0 || (filter == 1) == marketTable[m].spot;
}

void finOrdSumCard(FinPaint& p, Rows& rows, const std::vector<const OrdRow*>& listed) {
    int buys = 0, sells = 0;
    double buyUsd = 0, sellUsd = 0;
    for (const OrdRow* r : listed) {
        const double v = r->order->price * r->order->qty * rows.inst(*r).quoteUsd;
        if (r->order->buy) {
            ++buys;
            if (std::isfinite(v)) buyUsd += v;
        } else {
            ++sells;
            if (std::isfinite(v)) sellUsd += v;
        }
    }
    finStatRow(p, {{L"Лимиток", finFormat(L"%d BUY · %d SELL", buys, sells), th::text},
                   {L"Сумма BUY", moneyText(buyUsd, false), th::green},
                   {L"Сумма SELL", moneyText(sellUsd, false), th::red}});
}

void finOrdersCard(FinPaint& p, Rows& rows, const std::vector<const OrdRow*>& listed) {
    Win& w = p.w;
    if (listed.empty()) {
        drawText(w, L"Активных лимиток нет", {p.x0, p.y, p.x1, p.y + 30}, th::dim, uiText, alignCentre);
        p.y += 30;
        return;
    }
    bool demo[marketCount];
    for (Exch m = 0; m < marketCount; ++m) demo[m] = demoMarket(m);
    // The rows' own clicks go before every other entry of the content, so
    // that the buttons drawn over a row win; one insertion at the end.
    std::vector<ClickRegion> rowClicks;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (p.pastEnd()) {
            finMoreLine(p, listed.size() - i);
            break;
        }
        const OrdRow& r = *listed[i];
        const Inst& in = rows.inst(r);
        const FinOrder& o = *r.order;
        const float x0 = p.x0, x1 = p.x1, y = p.y;
        w.fill({x0, y, x1, y + 44}, i % 2 == 0 ? th::row_b : th::row_a, 1);
        exchBadge(w, r.m, x0 + 6, y + 4, y + 24);
        std::wstring line1 = in.title() + (marketTable[r.m].spot ? L"  Спот" : L"  Фьюч");
        if (o.stop) line1 += L" · стоп";
        drawText(w, line1, {x0 + 56, y + 2, x1 - 220, y + 22}, in.info.st ? th::list_st : th::text, uiBold,
                 alignLeading);
        const std::wstring line2 = (o.buy ? L"BUY " : L"SELL ") + toWide(numStr(o.qty)) + L" @ " +
                                   fixedText(o.price, in.decimals);
        drawText(w, line2, {x0 + 56, y + 22, x1 - 220, y + 42}, o.buy ? th::green : th::red, uiText, alignLeading);
        drawText(w, moneyText(o.price * o.qty * in.quoteUsd, false), {x1 - 220, y, x1 - 90, y + 44}, th::text, uiBold,
                 alignTrailing);
        if (!demo[r.m] && in.known) {
            const RectF button{x1 - 80, y + 8, x1 - 6, y + 36};
            w.fillRound(button, 4, th::fin_cancel, 1);
            drawText(w, L"Снять", button, th::fin_cancel_text, uiText, alignCentre);
            finClicks.push_back({button, [m = r.m, info = in.info, order = o] { finLimitCancelOne(m, info, order); }});
        }
        rowClicks.push_back({{x0, y, x1 - 90, y + 44}, [key = in.key] { openCoin(key); }});
        finRightClicks.push_back({{x0, y, x1, y + 44}, [text = in.ticker()] { copyTicker(text); }});
        p.y += 44;
    }
    const auto at = finClicks.begin() + static_cast<std::ptrdiff_t>(std::min(finView.headerClicks, finClicks.size()));
    finClicks.insert(at, std::make_move_iterator(rowClicks.begin()), std::make_move_iterator(rowClicks.end()));

    std::vector<std::pair<Exch, FinOrder>> cancellable;
    for (const OrdRow* r : listed)
        if (!demo[r->m]) cancellable.emplace_back(r->m, *r->order);
    if (cancellable.empty()) return;
    const std::wstring count = std::to_wstring(cancellable.size());
    finButton(p, {p.x0, p.B - 40, p.x0 + 200, p.B - 12}, L"Снять все (" + count + L")", Selected::No,
              [list = std::move(cancellable), count] {
                  const auto& ask = finWinHooks().ask;
                  if (ask && ask(L"Снять все " + count + L" лимиток?", L"Финрез")) finLimitsCancelAll(list);
              });
}

void balancesTab(FinPaint& p, Rows& rows) {
    Win& w = p.w;
    std::vector<std::pair<const BalRow*, double>> sorted;   // the row and its value, NaN without a price
    double sum = 0;
    for (const BalRow& r : rows.balances) {
        const double value = std::isfinite(r.price) ? r.bal->total * r.price : NAN;
        if (std::isfinite(value)) sum += value;
        sorted.emplace_back(&r, value);
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return sortValue(a.second, -1) > sortValue(b.second, -1); });
    finStatRow(p, {{L"Монет на споте", std::to_wstring(rows.balances.size()), th::text},
                   {L"Стоимость", moneyText(sum, false), th::text},
                   {L"Бирж", std::to_wstring(p.snap.size()), th::text}});
    // The coins of a market that an ST instrument has as its base.
    std::set<std::pair<Exch, std::string>> stCoins;
    {
        SymbolCatalogue& c = symbolCatalogue();
        std::lock_guard lock(c.mu);
        for (const SymbolInfo& s : c.rows)
            if (s.st) stCoins.emplace(s.market, s.base);
    }
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (p.pastEnd()) {
            finMoreLine(p, sorted.size() - i);
            break;
        }
        const BalRow& r = *sorted[i].first;
        const double value = sorted[i].second;
        const float x0 = p.x0, x1 = p.x1, y = p.y;
        w.fill({x0, y, x1, y + 30}, i % 2 == 0 ? th::row_b : th::row_a, 1);
        const bool st = stCoins.count({r.m, r.bal->coin}) > 0;
        SymbolInfo usdt;
        usdt.market = r.m;
        usdt.base = r.bal->coin;
        usdt.quote = "USDT";
        finRightClicks.push_back({{x0, y, x1, y + 30}, [text = symbolCopyText(usdt)] { copyTicker(text); }});
        exchBadge(w, r.m, x0 + 6, y + 4, y + 26);
        drawText(w, toWide(r.bal->coin) + (st ? L"  ST" : L""), {x0 + 56, y, x0 + 220, y + 30},
                 st ? th::list_st : th::text, uiBold, alignLeading);
        drawText(w, toWide(numStr(r.bal->total)), {x0 + 220, y, x0 + 420, y + 30}, th::text, uiText, alignTrailing);
        drawText(w, L"свободно " + toWide(numStr(r.bal->free)), {x0 + 430, y, x0 + 640, y + 30}, th::dim, smallText,
                 alignLeading);
        if (!std::isfinite(r.price))
            drawText(w, L"нет торгов", {x1 - 280, y, x1 - 40, y + 30}, th::dim, smallText, alignTrailing);
        drawText(w, std::isfinite(r.price) ? moneyText(value, false) : std::wstring(L"—"), {x1 - 160, y, x1 - 8, y + 30},
                 th::text, uiBold, alignTrailing);
        p.y += 30;
    }
}

}  // namespace

int finPriceDecimals(double tick) {
    if (!(tick > 0)) return 6;
    if (tick >= 1) return 0;
    for (int n = 0; n <= 11; ++n) {
        const double v = tick * std::pow(10.0, n);
        if (v >= 0.5 && std::fabs(v - std::round(v)) < 1e-6 * v) return n;
    }
    return 12;
}

void finPortfolioPage(FinPaint& p) {
    FinView& v = finView;
    Rows rows(p.snap);
    const std::size_t counts[3] = {rows.positions.size(), rows.orders.size(), rows.balances.size()};
    static const wchar_t* const tabs[3] = {L"Позиции · ", L"Лимитки · ", L"Балансы · "};
    for (int j = 0; j < 3; ++j) {
        const float left = p.x0 + 170.0f * static_cast<float>(j);
        finButton(p, {left, p.y, left + 164, p.y + 28}, tabs[j] + std::to_wstring(counts[j]),
                  v.portfolioTab == j ? Selected::Yes : Selected::No, [j] { finView.portfolioTab = j; });
    }
    if (v.portfolioTab == 2) {
        const bool hide = settings::values.finhide;
        finButton(p, {p.x1 - 150, p.y, p.x1, p.y + 28}, std::wstring(hide ? L"☑" : L"☐") + L" скрыть 0<1",
                  hide ? Selected::Yes : Selected::No, [] {
                      settings::values.finhide = !settings::values.finhide;
                      settingsSave();
                  });
    }
    p.y += 38;
    if (p.snap.empty()) {
        drawText(p.w, finSnap().running.load() ? L"Загрузка…" : L"Нажмите «⟳ Обновить»", {p.x0, p.y, p.x1, p.y + 26},
                 th::dim, uiText, alignLeading);
        return;
    }
    if (v.portfolioTab == 0) {
        finBlocksCard(p, 10,
                      {{"pos.sum", L"Итоги", [&](FinPaint& q) { finPosSumCard(q, rows); }},
                       {"pos.list", L"Позиции (клик — стакан, правый клик — копировать тикер)",
                        [&](FinPaint& q) { finPositionsCard(q, rows); }}});
        drawText(p.w, L"клик по строке — открыть монету в стакане", {p.x0, p.B - 24, p.x1, p.B - 4}, th::dim, smallText,
                 alignCentre);
    } else if (v.portfolioTab == 1) {
        const int filter = v.orderFilter;
        static const wchar_t* const filters[3] = {L"Все", L"Спот", L"Фьючерсы"};
        for (int k = 0; k < 3; ++k) {
            const float left = p.x0 + 110.0f * static_cast<float>(k);
            finButton(p, {left, p.y, left + 104, p.y + 26}, filters[k], filter == k ? Selected::Yes : Selected::No,
                      [k] { finView.orderFilter = k; });
        }
        p.y += 34;
        std::vector<const OrdRow*> listed;
        for (const OrdRow& r : rows.orders)
            if (listedBy(filter, r.m)) listed.push_back(&r);
        finBlocksCard(p, 11,
                      {{"ord.sum", L"Итоги", [&](FinPaint& q) { finOrdSumCard(q, rows, listed); }},
                       {"ord.list", L"Лимитки (правый клик — копировать тикер)",
                        [&](FinPaint& q) { finOrdersCard(q, rows, listed); }}});
    } else {
        balancesTab(p, rows);
    }
}
