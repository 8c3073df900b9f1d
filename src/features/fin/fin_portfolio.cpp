// The portfolio page of the PnL window: positions, limit orders and coin
// balances of the last account reads, each under its own tab.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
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

// One instrument as the rows show it, looked up once per snapshot and only
// for the rows that have it.
struct Inst {
    // Its market is set by Portfolio::inst even when the catalogue does not know the instrument.
    SymbolInfo info;
    // Market code, a colon and the exchange's symbol: the key of both insts_ and the catalogue
    // lookup.
    std::string key;
    std::string base;        // the exchange symbol when the catalogue has none
    // Dollars for one unit of the quote coin; it turns price x quantity into dollars.
    double quoteUsd = 1;
    int decimals = 6;
    bool known = false;      // the catalogue lists it

    // Base BTC with quote USDT gives "BTC/USDT"; without a quote the exchange's symbol stands
    // alone.
    std::wstring title() const { return toWide(info.quote.empty() ? info.symbol : base + "/" + info.quote); }
    // What a right click copies.
    std::string ticker() const { return info.quote.empty() ? info.symbol : symbolCopyText(info); }
};

// The rows of the three tabs as drawn. Their texts are made the first time
// a row is drawn: a paint draws some hundred rows of thousands.
struct PosRow {
    // The pointers lead into the snap and insts_ of the Portfolio that holds the row, so a row is
    // good just as long as that Portfolio lives. The text fields are mutable because the pages see
    // the Portfolio as const while makeTexts fills them on first draw.
    Exch m;
    const FinPos* pos;
    const Inst* inst;
    // |qty| x entry x quoteUsd: the size at the entry price, not at the mark.
    double sizeUsd;
    mutable bool made = false;
    mutable std::wstring title, pnl;   // pnl empty: no PnL to show
    mutable std::wstring details[4];
    mutable std::string ticker;
};
// Same lifetime rule as PosRow. The click actions hold the address of such a row, so the vector
// must not grow or be reordered once the Portfolio is built.
struct OrdRow {
    Exch m;
    const FinOrder* order;
    const Inst* inst;
    double usd;      // price x quantity in dollars
    mutable bool made = false;
    mutable std::wstring line1, line2, money;
    mutable std::string ticker;
};
struct BalRow {
    Exch m;
    const FinBal* bal;
    double price;    // NaN: none
    double value;    // NaN without a price
    bool st;         // an ST instrument has the coin as its base
    mutable bool made = false;
    mutable std::wstring coin, total, free, valueText;
    mutable std::string ticker;
};
// The limit orders one filter lists, with their sums.
struct Listed {
    // Indexes stay right because orders is not sorted or changed after these are filled.
    std::vector<std::size_t> rows;   // indexes into Portfolio::orders
    int buys = 0, sells = 0;
    double buyUsd = 0, sellUsd = 0;
    // Lets the cancel-all button count its orders by market without walking the rows.
    std::array<std::size_t, marketCount> ofMarket{};   // rows per market
    std::vector<FinTile> tiles;                        // the sums card
};

// A key that sorts NaN last: the largest first.
double sortValue(double v, double missing) { return std::isfinite(v) ? v : missing; }

// Filter 0 takes every market, 1 the spot ones, any other value the rest. With filter 2 the left
// side is false, so a market passes when its spot flag is false too.
bool listedBy(int filter, Exch m) {
    return filter == 0 || (filter == 1) == marketTable[m].spot;
}

// What the page derives from one snapshot: its own copy of it, the rows in
// the order they are drawn, the tab counts and the sums. Made anew only when
// the snapshot (its change counter), the catalogue (its generation: the
// instruments, their ticks and prices) or the hide toggle changed; between
// those the paints only draw. UI thread only.
class Portfolio {
public:
    // This and catalogueGen are set by portfolio() after construction, to the values read before
    // the data was copied.
    std::int32_t changes = 0;
    std::uint64_t catalogueGen = 0;
    bool hide = false;

    // Must not change after the constructor: the rows point at its positions, orders and balances.
    FinAccts snap;
    std::vector<PosRow> positions;   // by size, the largest first
    std::vector<OrdRow> orders;      // in the snapshot's order
    std::vector<BalRow> balances;    // by value, those without a price last
    double pnlSum = 0, volume = 0, balanceSum = 0;
    Listed listed[3];                // by the order filter
    std::vector<FinTile> positionTiles, balanceTiles;

    // Builds in a fixed order: rows first, since they need prices and instruments, then the sums,
    // the sorting, and last the tiles, whose texts are made from the finished sums. The snapshot
    // is moved in, so the body works on snap and not on accts.
    Portfolio(FinAccts accts, bool hideSmall) : hide(hideSmall), snap(std::move(accts)) {
        const SpotPrices prices(snap);
        std::set<std::pair<Exch, std::string>> stCoins;   // the coins an ST instrument has as its base
        bool anyBalance = false;
        // The pass over the whole catalogue is needed for the ST mark on balance rows alone, so it
        // is skipped when no account holds a coin.
        for (const auto& [m, a] : snap) anyBalance = anyBalance || !a.balances.empty();
        if (anyBalance) {
            SymbolCatalogue& c = symbolCatalogue();
            std::lock_guard lock(c.mu);
            for (const SymbolInfo& s : c.rows)
                if (s.st) stCoins.emplace(s.market, s.base);
        }
        for (const auto& [m, a] : snap) {
            for (const FinPos& p : a.positions) {
                const Inst& in = inst(m, p.symbol);
                // For a short of -0.5 entered at 60000 with a dollar quote the size is 0.5 x 60000
                // x 1 = 30000. The sign is dropped here and read again from qty when the side is
                // drawn.
                positions.push_back({m, &p, &in, std::fabs(p.qty) * p.entry * in.quoteUsd});
            }
            for (const FinOrder& o : a.orders) {
                const Inst& in = inst(m, o.symbol);
                orders.push_back({m, &o, &in, o.price * o.qty * in.quoteUsd});
            }
            for (const FinBal& b : a.balances) {
                const bool stable = isStable(b.coin);
                const double price = prices.of(m, b.coin);
                // With the toggle on, a coin needs a price and a worth of at least one dollar:
                // 0.002 at 400 is 0.8 and hidden, at 600 it is 1.2 and shown. A coin without a
                // price is hidden too. Stable coins, and all coins with the toggle off, need just
                // a total above zero.
                const bool shown = hide && !stable ? std::isfinite(price) && price * b.total >= 1 : b.total > 0;
                if (!shown) continue;
                const double value = std::isfinite(price) ? b.total * price : NAN;
                balances.push_back({m, &b, price, value, stCoins.count({m, b.coin}) > 0});
            }
        }
        // A position with a NaN or infinite figure still has its row and counts in the tab, but
        // adds nothing to the sums; one NaN added would spoil the whole sum.
        for (const PosRow& r : positions) {
            if (std::isfinite(r.pos->upnl)) pnlSum += r.pos->upnl;
            if (std::isfinite(r.sizeUsd)) volume += r.sizeUsd;
        }
        // sortValue turns a non-finite size into -1, below any real one. Comparing raw NaN would
        // break the strict ordering std::sort demands, which is undefined behaviour.
        std::sort(positions.begin(), positions.end(), [](const PosRow& a, const PosRow& b) {
            return sortValue(std::fabs(a.pos->qty) * a.pos->entry, -1) > sortValue(std::fabs(b.pos->qty) * b.pos->entry, -1);
        });
        for (const BalRow& r : balances)
            if (std::isfinite(r.value)) balanceSum += r.value;
        // A coin without a price has a NaN value, becomes -1 here and so lands after even a worth
        // of 0.
        std::sort(balances.begin(), balances.end(),
                  [](const BalRow& a, const BalRow& b) { return sortValue(a.value, -1) > sortValue(b.value, -1); });
        positionTiles = {{L"Открытый PnL", moneyText(pnlSum, true), pnlSum >= 0 ? th::green : th::red},
                         {L"Позиций", std::to_wstring(positions.size()), th::text},
                         {L"Объём позиций", L"$" + shortNum(volume), th::text}};
        balanceTiles = {{L"Монет на споте", std::to_wstring(balances.size()), th::text},
                        {L"Стоимость", moneyText(balanceSum, false), th::text},
                        {L"Бирж", std::to_wstring(snap.size()), th::text}};
        // An order enters two of the three lists: the one of all orders and the one of its
        // market's kind.
        for (int filter = 0; filter < 3; ++filter) {
            Listed& l = listed[filter];
            for (std::size_t i = 0; i < orders.size(); ++i) {
                const OrdRow& r = orders[i];
                if (!listedBy(filter, r.m)) continue;
                l.rows.push_back(i);
                ++l.ofMarket[static_cast<std::size_t>(r.m)];
                if (r.order->buy) {
                    ++l.buys;
                    // An order without a finite amount is counted but left out of the money.
                    if (std::isfinite(r.usd)) l.buyUsd += r.usd;
                } else {
                    ++l.sells;
                    if (std::isfinite(r.usd)) l.sellUsd += r.usd;
                }
            }
            l.tiles = {{L"Лимиток", finFormat(L"%d BUY · %d SELL", l.buys, l.sells), th::text},
                       {L"Сумма BUY", moneyText(l.buyUsd, false), th::green},
                       {L"Сумма SELL", moneyText(l.sellUsd, false), th::red}};
        }
    }
    // A copy's rows would still point into the snap and insts_ of the object copied from. Deleting
    // the copy also leaves the class without a move, so it lives behind a shared_ptr.
    Portfolio(const Portfolio&) = delete;
    Portfolio& operator=(const Portfolio&) = delete;

private:
    // Node addresses stay: the rows point at them.
    std::unordered_map<std::string, Inst> insts_;
    // Dollar rate by market and quote coin, asked for once per pair however many instruments share
    // it.
    std::map<std::pair<Exch, std::string>, double> quoteRates_;

    // Returns the one Inst of this market and symbol, filling it on first request. The reference
    // holds until the Portfolio is destroyed, since unordered_map keeps its elements in place
    // through a rehash.
    const Inst& inst(Exch m, const std::string& symbol) {
        std::string key = std::string(marketTable[m].code) + ":" + symbol;
        const auto found = insts_.find(key);
        if (found != insts_.end()) return found->second;
        Inst& i = insts_[key];
        // Has to come before the key is moved into the entry below.
        i.info = symbolByKey(key);
        i.info.market = m;
        i.key = std::move(key);
        // Either name is enough to count as listed. Order rows get their cancel button just for
        // known instruments.
        i.known = !i.info.base.empty() || !i.info.quote.empty();
        i.base = i.info.base.empty() ? symbol : i.info.base;
        // try_emplace reports whether the pair is new; the 0.0 is a placeholder that the next line
        // replaces before anything reads it.
        const auto rate = quoteRates_.try_emplace({m, i.info.quote}, 0.0);
        if (rate.second) rate.first->second = coinUsdOrOne(m, i.info.quote);
        i.quoteUsd = rate.first->second;
        i.decimals = finPriceDecimals(i.info.tick);
        return i;
    }
};

// The generation is read under the catalogue's mutex, as it changes along with the rows.
std::uint64_t catalogueGen() {
    SymbolCatalogue& c = symbolCatalogue();
    std::lock_guard lock(c.mu);
    return c.gen;
}

// The current portfolio, and the one before it: the click actions point at
// the rows of the paint that made them, and a paint an action causes may
// make a new portfolio while that action still runs (each action copies
// what it needs before it calls out).
std::shared_ptr<Portfolio> current, previous;

// Hands out the cached portfolio or builds a new one when the counter, the generation or the
// toggle differs. The caller gets a shared_ptr and should hold it for the whole paint.
std::shared_ptr<Portfolio> portfolio() {
    FinSnap& s = finSnap();
    // The counter before the copy: a change after it counts at the next paint.
    const std::int32_t changes = s.changes.load();
    // Also read before building: a catalogue change during the build leaves the older number
    // stored, so the next paint builds again.
    const std::uint64_t gen = catalogueGen();
    const bool hide = settings::values.finhide;
    if (!current || current->changes != changes || current->catalogueGen != gen || current->hide != hide) {
        auto fresh = std::make_shared<Portfolio>(finSnapCopy(), hide);
        fresh->changes = changes;
        fresh->catalogueGen = gen;
        // The old one moves to previous before current is replaced; whatever previous held until
        // then is released unless a click action still owns it.
        previous = std::move(current);
        current = std::move(fresh);
    }
    return current;
}

// The market's connections decide by their last entry whether its orders
// are the demo account's.
bool demoMarket(Exch m) {
    // A market without a connection counts as not demo; switched-off connections are looked at as
    // well.
    bool demo = false;
    for (const Conn& c : conns)
        if (c.exch == m) demo = c.demo;
    return demo;
}

// Does nothing while the window's hook is unset, as does openCoin below.
void copyTicker(const std::string& text) {
    if (finWinHooks().copyText) finWinHooks().copyText(text);
}

void openCoin(const std::string& key) {
    if (finWinHooks().openCoin) finWinHooks().openCoin(key);
}

void finPosSumCard(FinPaint& p, const Portfolio& f) {
    finStatRow(p, f.positionTiles);
}

// Fills the row's texts once; later paints return at the first line. The texts cannot go stale,
// because any change of the data makes new rows.
void makeTexts(const PosRow& r) {
    if (r.made) return;
    r.made = true;
    const Inst& in = *r.inst;
    const FinPos& pos = *r.pos;
    r.title = in.title();
    r.ticker = in.ticker();
    const double size = r.sizeUsd;
    if (std::isfinite(pos.upnl)) {
        // Profit against the size at entry: 150 on 3000 is 5%. A missing entry or a size that is
        // zero or not finite gives 0 rather than a division by zero.
        const double pct = pos.entry > 0 && size > 0 && std::isfinite(size) ? pos.upnl / size * 100 : 0;
        r.pnl = finFormat(L"%+.2f $ · %+.2f%%", pos.upnl, pct);
    }
    std::wstring mark = L"—";
    // The mark price is worked back from the PnL. Entry 100, qty 2 and a PnL of 20 give 100 + 20 /
    // 2 = 110; a short of -2 with the same PnL gives 90, as the signed qty turns the step round.
    // Dividing by quoteUsd brings dollars back to the quote coin. A zero qty or rate leaves the
    // dash.
    if (std::isfinite(pos.upnl) && pos.qty != 0 && in.quoteUsd != 0)
        mark = fixedText(pos.entry + pos.upnl / pos.qty / in.quoteUsd, in.decimals);
    r.details[0] = L"Объём  " + toWide(numStr(std::fabs(pos.qty))) + L" " + toWide(in.base);
    r.details[1] = L"Вход  " + fixedText(pos.entry, in.decimals);
    r.details[2] = L"Марк  " + mark;
    r.details[3] = L"Размер  " + moneyText(size, false);
}

void finPositionsCard(FinPaint& p, const Portfolio& f) {
    Win& w = p.w;
    if (f.positions.empty()) {
        drawText(w, L"Открытых позиций нет", {p.x0, p.y, p.x1, p.y + 30}, th::dim, uiText, alignCentre);
        p.y += 30;
        return;
    }
    // Four equal columns inside a margin of 8 on each side: a width of 816 gives 200 each.
    const float column = (p.x1 - p.x0 - 16) / 4;
    for (std::size_t i = 0; i < f.positions.size(); ++i) {
        if (p.pastEnd()) {
            finMoreLine(p, f.positions.size() - i);
            break;
        }
        const PosRow& r = f.positions[i];
        makeTexts(r);
        const FinPos& pos = *r.pos;
        const float x0 = p.x0, x1 = p.x1, y = p.y;
        w.fillRound({x0, y, x1, y + 58}, 4, th::row_b, 1);
        exchBadge(w, r.m, x0 + 8, y + 4, y + 26);
        drawText(w, r.title, {x0 + 58, y + 2, x0 + 260, y + 28}, r.inst->info.st ? th::list_st : th::text, uiBold,
                 alignLeading);
        // The sign of qty is the side of the position; there is no separate field for it.
        const bool isLong = pos.qty > 0;
        static const std::wstring longText = L"▲ Long", shortText = L"▼ Short";
        drawText(w, isLong ? longText : shortText, {x0 + 260, y + 2, x0 + 360, y + 28}, isLong ? th::green : th::red,
                 uiText, alignLeading);
        if (std::isfinite(pos.upnl))
            drawText(w, r.pnl, {x0 + 220, y + 2, x1 - 10, y + 28}, pos.upnl >= 0 ? th::green : th::red, uiBold,
                     alignTrailing);
        for (int k = 0; k < 4; ++k) {
            const float left = x0 + 8 + column * static_cast<float>(k);
            drawText(w, r.details[k], {left, y + 30, left + column, y + 54}, th::dim, smallText, alignLeading);
        }
        const RectF whole{x0, y, x1, y + 58};
        // The action holds a pointer into the portfolio and copies the key when clicked, so a
        // paint makes no string per row.
        finClicks.push_back({whole, [in = r.inst] { openCoin(std::string(in->key)); }});
        finRightClicks.push_back({whole, [row = &r] { copyTicker(std::string(row->ticker)); }});
        // 58 for the row and 4 of gap.
        p.y += 62;
    }
}

void finOrdSumCard(FinPaint& p, const Listed& l) {
    finStatRow(p, l.tiles);
}

void makeTexts(const OrdRow& r) {
    if (r.made) return;
    r.made = true;
    const Inst& in = *r.inst;
    const FinOrder& o = *r.order;
    // The market kind is part of the title line because the first filter mixes spot and futures
    // orders.
    r.line1 = in.title() + (marketTable[r.m].spot ? L"  Спот" : L"  Фьюч");
    if (o.stop) r.line1 += L" · стоп";
    r.line2 = (o.buy ? L"BUY " : L"SELL ") + toWide(numStr(o.qty)) + L" @ " + fixedText(o.price, in.decimals);
    r.money = moneyText(r.usd, false);
    r.ticker = in.ticker();
}

// l must be one of owner->listed: the cancel-all action keeps its address and relies on owner to
// hold it alive.
void finOrdersCard(FinPaint& p, const std::shared_ptr<Portfolio>& owner, const Listed& l) {
    Win& w = p.w;
    const Portfolio& f = *owner;
    if (l.rows.empty()) {
        drawText(w, L"Активных лимиток нет", {p.x0, p.y, p.x1, p.y + 30}, th::dim, uiText, alignCentre);
        p.y += 30;
        return;
    }
    // Worked out once for each market, since demoMarket walks all connections and there may be
    // thousands of rows.
    bool demo[marketCount];
    for (Exch m = 0; m < marketCount; ++m) demo[m] = demoMarket(m);
    // The rows' own clicks go before every other entry of the content, so
    // that the buttons drawn over a row win: their places are made there
    // first, one for each row the loop below draws (it stops as pastEnd
    // does), and filled as the rows are drawn.
    std::size_t drawn = 0;
    // Steps by the same 44 as the rows below. From p.y = 100 with p.B = 700 the rows start at 100
    // + 44k up to 4700, so 105 places are made. If the step, the row height or the limit in
    // pastEnd changes alone, the index rowClicks + i no longer fits the places made.
    for (float y = p.y; drawn < l.rows.size() && !(y > p.B + 4000); y += 44) ++drawn;
    // Clamped to the list's size, so the insert position is valid even when fewer entries exist
    // than headerClicks says.
    const std::size_t rowClicks = std::min(finView.headerClicks, finClicks.size());
    finClicks.insert(finClicks.begin() + static_cast<std::ptrdiff_t>(rowClicks), drawn, ClickRegion{});
    for (std::size_t i = 0; i < l.rows.size(); ++i) {
        if (p.pastEnd()) {
            finMoreLine(p, l.rows.size() - i);
            break;
        }
        const OrdRow& r = f.orders[l.rows[i]];
        makeTexts(r);
        const Inst& in = *r.inst;
        const FinOrder& o = *r.order;
        const float x0 = p.x0, x1 = p.x1, y = p.y;
        w.fill({x0, y, x1, y + 44}, i % 2 == 0 ? th::row_b : th::row_a, 1);
        exchBadge(w, r.m, x0 + 6, y + 4, y + 24);
        drawText(w, r.line1, {x0 + 56, y + 2, x1 - 220, y + 22}, in.info.st ? th::list_st : th::text, uiBold,
                 alignLeading);
        drawText(w, r.line2, {x0 + 56, y + 22, x1 - 220, y + 42}, o.buy ? th::green : th::red, uiText, alignLeading);
        drawText(w, r.money, {x1 - 220, y, x1 - 90, y + 44}, th::text, uiBold, alignTrailing);
        // A single cancel needs a real account and an instrument the catalogue lists.
        if (!demo[r.m] && in.known) {
            const RectF button{x1 - 80, y + 8, x1 - 6, y + 36};
            w.fillRound(button, 4, th::fin_cancel, 1);
            static const std::wstring cancelText = L"Снять";
            drawText(w, cancelText, button, th::fin_cancel_text, uiText, alignCentre);
            // Market, instrument and order are copied to locals first, so the call does not depend
            // on the row should a repaint replace it.
            finClicks.push_back({button, [row = &r] {
                                     const Exch m = row->m;
                                     const SymbolInfo info = row->inst->info;
                                     const FinOrder order = *row->order;
                                     finLimitCancelOne(m, info, order);
                                 }});
        }
        // Addressed by index, not by iterator, as the push_back calls in this loop may move the
        // vector. The area ends where the button's column begins.
        finClicks[rowClicks + i] = {{x0, y, x1 - 90, y + 44}, [in = r.inst] { openCoin(std::string(in->key)); }};
        finRightClicks.push_back({{x0, y, x1, y + 44}, [row = &r] { copyTicker(std::string(row->ticker)); }});
        p.y += 44;
    }

    // Counts all listed orders of real accounts, including those below the drawn part and those
    // without a button of their own.
    std::size_t cancellable = 0;
    for (Exch m = 0; m < marketCount; ++m)
        if (!demo[m]) cancellable += l.ofMarket[static_cast<std::size_t>(m)];
    if (cancellable == 0) return;
    const std::wstring count = std::to_wstring(cancellable);
    // The flags as painted go along with the button, so the orders it collects match the number in
    // its caption even if the connections change in between.
    std::array<bool, marketCount> demoOf{};
    std::copy(std::begin(demo), std::end(demo), demoOf.begin());
    finButton(p, {p.x0, p.B - 40, p.x0 + 200, p.B - 12}, L"Снять все (" + count + L")", Selected::No,
              [owner, listed = &l, demoOf, count] {
                  // Orders are copied before the question is asked, so the answer acts on the very
                  // orders counted, whatever the window has painted meanwhile.
                  std::vector<std::pair<Exch, FinOrder>> list;
                  for (const std::size_t i : listed->rows) {
                      const OrdRow& r = owner->orders[i];
                      if (!demoOf[static_cast<std::size_t>(r.m)]) list.emplace_back(r.m, *r.order);
                  }
                  // Without an ask hook nothing is cancelled: the confirmation is a condition, not
                  // a courtesy.
                  const auto& ask = finWinHooks().ask;
                  if (ask && ask(L"Снять все " + count + L" лимиток?", L"Финрез")) finLimitsCancelAll(list);
              });
}

void makeTexts(const BalRow& r) {
    if (r.made) return;
    r.made = true;
    r.coin = toWide(r.bal->coin) + (r.st ? L"  ST" : L"");
    r.total = toWide(numStr(r.bal->total));
    r.free = L"свободно " + toWide(numStr(r.bal->free));
    r.valueText = std::isfinite(r.price) ? moneyText(r.value, false) : std::wstring(L"—");
    // A balance has no instrument, so the copied ticker is made from the coin paired with USDT on
    // the same market.
    SymbolInfo usdt;
    usdt.market = r.m;
    usdt.base = r.bal->coin;
    usdt.quote = "USDT";
    r.ticker = symbolCopyText(usdt);
}

void balancesTab(FinPaint& p, const Portfolio& f) {
    Win& w = p.w;
    finStatRow(p, f.balanceTiles);
    for (std::size_t i = 0; i < f.balances.size(); ++i) {
        if (p.pastEnd()) {
            finMoreLine(p, f.balances.size() - i);
            break;
        }
        const BalRow& r = f.balances[i];
        makeTexts(r);
        const float x0 = p.x0, x1 = p.x1, y = p.y;
        w.fill({x0, y, x1, y + 30}, i % 2 == 0 ? th::row_b : th::row_a, 1);
        finRightClicks.push_back({{x0, y, x1, y + 30}, [row = &r] { copyTicker(std::string(row->ticker)); }});
        exchBadge(w, r.m, x0 + 6, y + 4, y + 26);
        drawText(w, r.coin, {x0 + 56, y, x0 + 220, y + 30}, r.st ? th::list_st : th::text, uiBold, alignLeading);
        drawText(w, r.total, {x0 + 220, y, x0 + 420, y + 30}, th::text, uiText, alignTrailing);
        drawText(w, r.free, {x0 + 430, y, x0 + 640, y + 30}, th::dim, smallText, alignLeading);
        static const std::wstring noTrades = L"нет торгов";
        if (!std::isfinite(r.price)) drawText(w, noTrades, {x1 - 280, y, x1 - 40, y + 30}, th::dim, smallText, alignTrailing);
        drawText(w, r.valueText, {x1 - 160, y, x1 - 8, y + 30}, th::text, uiBold, alignTrailing);
        p.y += 30;
    }
}

}  // namespace

// Finds the smallest n for which tick x 10^n is a whole number. 0.01 gives 2; 0.25 gives 2.5 at n
// = 1, which is not whole, then 25 at n = 2. A tick of zero, below zero or NaN gives 6, and one
// finer than 11 places gives 12.
int finPriceDecimals(double tick) {
    if (!(tick > 0)) return 6;
    if (tick >= 1) return 0;
    for (int n = 0; n <= 11; ++n) {
        const double v = tick * std::pow(10.0, n);
        // The tolerance is relative because decimal ticks are not exact in binary: 0.07 x 100
        // comes out slightly above 7.
        if (v >= 0.5 && std::fabs(v - std::round(v)) < 1e-6 * v) return n;
    }
    return 12;
}

void finPortfolioPage(FinPaint& p) {
    FinView& v = finView;
    // This local share keeps the rows alive until the paint is done, even if the cached portfolio
    // is replaced.
    const std::shared_ptr<Portfolio> owner = portfolio();
    const Portfolio& f = *owner;
    // The balances number is the one after hiding, so it moves with the toggle.
    const std::size_t counts[3] = {f.positions.size(), f.orders.size(), f.balances.size()};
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
                      // Flipping the setting is enough to refresh the list: portfolio() sees that
                      // hide differs at the next paint and builds again.
                      settings::values.finhide = !settings::values.finhide;
                      settingsSave();
                  });
    }
    p.y += 38;
    // The tabs above stay usable; what is said here depends on whether a run is under way.
    if (f.snap.empty()) {
        drawText(p.w, finSnap().running.load() ? L"Загрузка…" : L"Нажмите «⟳ Обновить»", {p.x0, p.y, p.x1, p.y + 26},
                 th::dim, uiText, alignLeading);
        return;
    }
    if (v.portfolioTab == 0) {
        // The block bodies take f by reference, so they have to run before this function returns.
        finBlocksCard(p, 10,
                      {{"pos.sum", L"Итоги", [&](FinPaint& q) { finPosSumCard(q, f); }},
                       {"pos.list", L"Позиции (клик — стакан, правый клик — копировать тикер)",
                        [&](FinPaint& q) { finPositionsCard(q, f); }}});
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
        // Any stored filter other than 0 or 1 falls to list 2, so the index stays inside the three
        // lists.
        const Listed& listed = f.listed[filter == 0 ? 0 : filter == 1 ? 1 : 2];   // as listedBy lists
        finBlocksCard(p, 11,
                      {{"ord.sum", L"Итоги", [&](FinPaint& q) { finOrdSumCard(q, listed); }},
                       {"ord.list", L"Лимитки (правый клик — копировать тикер)",
                        [&](FinPaint& q) { finOrdersCard(q, owner, listed); }}});
    } else {
        balancesTab(p, f);
    }
}
