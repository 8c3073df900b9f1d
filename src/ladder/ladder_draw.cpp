#include "ladder/ladder_draw.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "core/markets.h"
#include "core/step_timer.h"
#include "ladder/ladder_activity.h"
#include "ladder/ladder_buttons.h"
#include "ladder/ladder_geom.h"
#include "ladder/ladder_lines.h"
#include "ladder/ladder_orders.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "ladder/pos_view.h"
#include "settings/lad_cfg.h"
#include "settings/settings_values.h"
#include "settings/state_files.h"
#include "ui/edit_state.h"
#include "ui/primitives.h"
#include "ui/shared_geometry.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"
#include "ui/win.h"

LadderDrawHooks& ladderDrawHooks() {
    static LadderDrawHooks h;
    return h;
}

namespace {

constexpr std::size_t tradeCopyMax = 1500;
constexpr std::int64_t noticeRepeatMs = 60000;
constexpr std::int64_t stopCfgPushMs = 1000;
constexpr float defaultRowHeight = 11;

// Last large-volume notice per "key|row|level" and last stop-settings push
// per panel; neither is pruned (a key per symbol, row and level seen).
std::map<std::string, std::int64_t> lastNotice;
std::map<std::int32_t, std::int64_t> lastStopPush;

std::int64_t nowMs() { return static_cast<std::int64_t>(ladderTickHook ? ladderTickHook() : diagTickMs()); }

float width(const RectF& r) { return r.right - r.left; }

void clipTo(Win& w, const RectF& r) {
    if (w.cv) w.cv->pushClip(r);
}
void unclip(Win& w) {
    if (w.cv) w.cv->popClip();
}
void antialias(Win& w, bool on) {
    if (w.cv) w.cv->antialias(on);
}

bool usableLevel(double price, double qty) { return std::isfinite(price) && std::isfinite(qty) && price > 0; }

// A row number for a price, or noLadderRow when it cannot be one.
std::int64_t rowNumber(double rows) {
    return std::isfinite(rows) && std::fabs(rows) < 9e18 ? static_cast<std::int64_t>(rows) : noLadderRow;
}

std::int64_t bidRowOf(double price, double step) { return rowNumber(std::floor(price / step + 1e-9)); }
std::int64_t askRowOf(double price, double step) { return rowNumber(std::ceil(price / step - 1e-9)); }

// Under the market's mutex: best prices, the centre when unknown, the top
// row, the row sums and the trade copy.
void sumRows(Market& m, Panel& p, const LadderGeom& g, LadderSnap& s) {
    m.bidAsk(s.bid, s.ask);
    if (std::isnan(p.centre)) {
        if (std::isfinite(s.bid) && std::isfinite(s.ask))
            p.centre = (s.bid + s.ask) / 2;
        else if (!m.tape.empty() && std::isfinite(m.tape.back().price))
            p.centre = m.tape.back().price;
    }
    s.state = m.state.load(std::memory_order_relaxed);
    s.status = m.status;
    if (std::isnan(p.centre)) return;

    LadderRows l;
    l.centre = p.centre;
    l.compression = 1;
    l.tick = s.step;
    l.rowHeight = s.rowHeight;
    s.top = ladderTopRow(l, g.body.top, g.body.bottom);
    const std::int64_t bottomRow = s.top - s.rows + 1;
    s.bidRow = std::isfinite(s.bid) ? bidRowOf(s.bid, s.step) : noLadderRow;
    s.askRow = std::isfinite(s.ask) ? askRowOf(s.ask, s.step) : noLadderRow;

    for (const auto& [price, qty] : m.bids) {
        if (!usableLevel(price, qty)) continue;
        const std::int64_t row = bidRowOf(price, s.step);
        if (row == noLadderRow || row < bottomRow) break;
        if (row <= s.top) s.bidUsd[static_cast<std::size_t>(s.top - row)] += price * qty * s.rate;
    }
    for (const auto& [price, qty] : m.asks) {
        if (!usableLevel(price, qty)) continue;
        const std::int64_t row = askRowOf(price, s.step);
        if (row == noLadderRow || row > s.top) break;
        if (row >= bottomRow) s.askUsd[static_cast<std::size_t>(s.top - row)] += price * qty * s.rate;
    }
    for (auto it = m.tape.rbegin(); it != m.tape.rend() && s.trades.size() < tradeCopyMax; ++it)
        s.trades.push_back({it->price, it->qty, it->buy, it->timeMs});
}

double rowValue(const LadderSnap& s, int j) { return std::max(s.bidUsd[j], s.askUsd[j]); }

void drawWaiting(Win& w, const LadderGeom& g, const LadderSnap& s) {
    const std::wstring text = s.state < 0 && !s.status.empty() ? s.status : L"ожидание данных…";
    const RectF r{g.body.left + 4, g.body.top, g.body.right - 4, g.body.bottom};
    drawText(w, text, r, th::ink, uiFont(10.5f, false), alignCentre);
}

// The journal line and tone of a large volume, at most once a minute per
// symbol, row and level.
void largeVolumeNotices(const LadderSnap& s, const LadderMarks& k, const LadView& v, const SymbolInfo& info) {
    if (!(v.notify1 || v.notify2) || !s.bothSides()) return;
    const double mid = (s.bid + s.ask) / 2;
    if (!(mid > 0)) return;
    const std::string key = info.key();
    for (int j = 0; j < s.rows; ++j) {
        const std::int64_t row = s.rowAt(j);
        const double price = s.step * static_cast<double>(row);
        const double d = std::fabs(price / mid - 1) * 100;
        if (!(d >= v.rngMin && d <= v.rngMax)) continue;
        const double value = rowValue(s, j);
        int level = 0;
        if (v.notify2 && value >= k.huge)
            level = 2;
        else if (v.notify1 && value >= k.big)
            level = 1;
        if (level == 0) continue;
        const std::string noticeKey = key + "|" + std::to_string(row) + "|" + std::to_string(level);
        const std::int64_t now = nowMs();
        const auto it = lastNotice.find(noticeKey);
        if (it != lastNotice.end() && now - it->second < noticeRepeatMs) continue;
        lastNotice[noticeKey] = now;
        appJournal.add("Крупный объём" + std::string(level == 2 ? " 2" : "") + " " + symbolLabel(info) + " @ " +
                           priceText(info.tick, info.sigDigits, info.maxDecimals, price) + ": " +
                           toUtf8(shortNum(value)) + " $",
                       false, false, key);
        if (ladderDrawHooks().playTone) ladderDrawHooks().playTone(level);
    }
}

void pushStopCfg(const Panel& p, const SymbolInfo& info) {
    const std::int64_t now = nowMs();
    const auto it = lastStopPush.find(p.id);
    if (it != lastStopPush.end() && now - it->second < stopCfgPushMs) return;
    lastStopPush[p.id] = now;
    stopCfgPush(info);
}

void autoCentre(Panel& p, const LadderSnap& s, const LadView& v) {
    if (!v.autoScroll || !s.bothSides()) return;
    const double mid = (s.bid + s.ask) / 2;
    const double midRows = mid / s.step;
    if (!std::isfinite(midRows) || std::fabs(midRows) > 9e18) return;
    const std::int64_t off = s.top - std::llround(midRows);
    const std::int64_t eighth = s.rows / 8;
    if (off < eighth || off > s.rows - eighth) p.centre = mid;
}

ThemeColor barColour(double value, const LadderMarks& k, bool bidRow) {
    if (value >= k.giant) return th::giant;
    if (value >= k.huge) return th::huge;
    if (value >= k.big) return th::big;
    return bidRow ? th::bid_bar : th::ask_bar;
}

void drawRows(Win& w, const LadderGeom& g, const LadderSnap& s, const LadderMarks& k) {
    const bool bright = settings::values.bright;
    const RectF& book = g.bookCol;
    const RectF& price = g.priceCol;
    const float bookW = width(book);
    const bool position = s.hasPosition() && std::isfinite(s.shownEntry);
    std::int64_t posFrom = 1, posTo = 0;   // rows of the position's cells; empty by default
    bool posWin = false;
    if (position) {
        const std::int64_t entryRow = rowNumber(static_cast<double>(std::llround(s.shownEntry / s.step)));
        const bool isLong = s.pos.qty > 0;
        const double best = isLong ? s.bid : s.ask;
        const std::int64_t bestRow = isLong ? s.bidRow : s.askRow;
        if (std::isfinite(best) && entryRow != noLadderRow && bestRow != noLadderRow) {
            posFrom = std::min(entryRow, bestRow);
            posTo = std::max(entryRow, bestRow);
            posWin = (best - s.shownEntry) * s.pos.qty >= 0;
        }
    }
    TextFormat* font = s.font;
    for (int j = 0; j < s.rows; ++j) {
        const std::int64_t row = s.rowAt(j);
        const float y = g.body.top + static_cast<float>(j) * s.rowHeight;
        const float y2 = y + s.rowHeight;
        const double bidV = s.bidUsd[j], askV = s.askUsd[j];
        const bool isBest = row == s.bidRow, isAsk = row == s.askRow;

        if (bright) {
            ThemeColor c = th::lad;
            if (isBest)
                c = th::br_best_bid;
            else if (isAsk)
                c = th::br_best_ask;
            else if (bidV > 0)
                c = th::br_bid;
            else if (!(askV > 0))
                c = th::lad;
            else
                c = s.bidRow != noLadderRow && row <= s.bidRow ? th::br_bid : th::br_ask;
            w.fill({book.left, y, price.right, y2}, c, 1);
        } else if (isBest) {
            w.fill({book.left, y, book.right, y2}, th::best_bid, 1);
        } else if (isAsk) {
            w.fill({book.left, y, book.right, y2}, th::best_ask, 1);
        } else if (bidV > 0) {
            w.fill({book.left, y, book.right, y2}, th::bid, 1);
        } else if (askV > 0) {
            w.fill({book.left, y, book.right, y2}, th::ask, 1);
        }

        const double value = bidV > 0 ? bidV : askV;
        if (value > 0 && bookW > 4) {
            const float len = std::clamp(static_cast<float>(bookW * value / std::max(k.scale, 1e-9)), 2.0f, bookW);
            w.fill({book.left, y, book.left + len, y2}, barColour(value, k, bidV > 0), 1);
        }
        if (value > 0 && bookW > 14)
            drawText(w, countText(value), {book.left + 2, y, book.right - 1, y2}, th::vol_text, font, alignLeading);

        if (!bright) {
            const RectF cell{price.left, y, price.right, y2};
            if (isBest)
                w.fill(cell, th::price_best_bid, 1);
            else if (isAsk)
                w.fill(cell, th::price_best_ask, 1);
            else if (s.bidRow != noLadderRow && row < s.bidRow && bidV > 0)
                w.fill(cell, th::price_bid, 0.45f);
            else if (s.askRow != noLadderRow && row > s.askRow && askV > 0)
                w.fill(cell, th::price_ask, 0.45f);
        }
        if (row >= posFrom && row <= posTo && !isBest && !isAsk)
            w.fill({price.left, y, price.right, y2}, posWin ? th::pos_win : th::pos_loss, 1);

        if (s.rowHeight >= 9 && width(price) > 16)
            drawText(w, numText(static_cast<double>(row) * s.step, s.decimals), {price.left + 3, y, price.right - 1, y2},
                     th::price_text, font, alignLeading);
    }
}

void drawGrid(Win& w, const LadderGeom& g) {
    for (const RectF* c : {&g.clusterCol, &g.tapeCol, &g.bookCol})
        w.line(c->right, g.body.top, c->right, g.body.bottom, th::grid, 1, nullptr, 1);
}

void drawEntryLine(Win& w, const LadderGeom& g, const LadderSnap& s) {
    if (!s.hasPosition() || !std::isfinite(s.shownEntry)) return;
    const std::int64_t entryRow = rowNumber(static_cast<double>(std::llround(s.shownEntry / s.step)));
    if (entryRow == noLadderRow || entryRow > s.top || entryRow <= s.top - s.rows) return;
    const float y = g.body.top + static_cast<float>(s.top - entryRow + 1) * s.rowHeight - 1;
    w.line(g.bookCol.left, y, g.priceCol.right, y, s.pos.qty > 0 ? th::entry_long : th::entry_short, 2, dashStroke,
           1);
}

// The frame of a panel without a market: its columns and controls only.
void drawEmpty(Win& w, const LadderGeom& g, Panel& p) {
    w.fill(g.body, th::lad, 1);
    w.fill(g.priceCol, th::price_bg, 1);
    w.fill(g.infoStrip, th::time_row, 1);
    drawGrid(w, g);
    drawClockBand(w, g, p);
    drawLadderButtons(w, g, p);
}

}  // namespace

bool takeLadderSnap(const LadderGeom& g, Panel& p, LadderSnap& s) {
    if (!p.market) return false;
    SymbolInfo info;
    {
        std::lock_guard<std::mutex> lock(p.market->mu);
        info = p.market->info;
    }
    return takeLadderSnap(g, p, info, s);
}

bool takeLadderSnap(const LadderGeom& g, Panel& p, const SymbolInfo& info, LadderSnap& s) {
    if (!p.market) return false;
    Market& m = *p.market;
    s.hasMarket = true;
    s.info = info;
    s.view = displaySettings(info);
    const std::int32_t compression = std::max(1, p.compression);
    s.step = info.tick > 0 ? compression * info.tick : 0;
    s.rowHeight = p.rowHeight > 0 && std::isfinite(p.rowHeight) ? p.rowHeight : defaultRowHeight;
    s.decimals = rowDecimals(s.step);
    const float rows = std::trunc((g.body.bottom - g.body.top) / s.rowHeight);
    s.rows = rows >= 1 && rows < 1e6f ? static_cast<int>(rows) : 1;
    s.font = ladderFont(s.rowHeight);
    const double rate = quoteUsdRate(info);
    s.rate = rate > 0 && std::isfinite(rate) ? rate : 1;
    s.bidUsd.assign(static_cast<std::size_t>(s.rows), 0.0);
    s.askUsd.assign(static_cast<std::size_t>(s.rows), 0.0);
    if (!(s.step > 0) || !std::isfinite(s.step)) {
        // No tick yet: nothing can be laid out in rows.
        std::lock_guard<std::mutex> lock(m.mu);
        s.state = m.state.load(std::memory_order_relaxed);
        s.status = m.status;
        return true;
    }
    s.trades.reserve(tradeCopyMax);   // outside the lock: the copy only fills it
    std::lock_guard<std::mutex> lock(m.mu);
    sumRows(m, p, g, s);
    return true;
}

LadderMarks ladderMarks(const LadderSnap& s, int fillMode, int bigN, double bigK, double bigUsd, double big2Usd,
                        double fullUsd, double fillFactor) {
    LadderMarks k;
    std::vector<double> values;
    double maxRow = 0, sum = 0;
    for (int j = 0; j < s.rows; ++j) {
        const double v = rowValue(s, j);
        maxRow = std::max(maxRow, v);
        if (v > 0) {
            values.push_back(v);
            sum += v;
        }
    }
    const bool factor = fillFactor > 0 && std::isfinite(fillFactor);
    if (fillMode == 1) {
        std::sort(values.begin(), values.end(), std::greater<double>());
        const std::size_t n = static_cast<std::size_t>(std::max(1, bigN));
        const double K = std::max(0.01, bigK);
        k.big = values.size() >= n ? values[n - 1] * K : 1e300;
        if (n > 3)
            k.huge = values.size() >= n / 2 ? values[n / 2 - 1] * K : 1e300;
        else
            k.huge = values.empty() ? 1e300 : values.front() * K;
        k.giant = 1e300;
    } else if (fillMode == 2) {
        k.big = bigUsd;
        k.huge = big2Usd;
        k.giant = 1e300;
    } else if (values.empty()) {
        k.big = 2.5e300, k.huge = 5e300, k.giant = 1e301;
    } else {
        const double mean = sum / static_cast<double>(values.size());
        k.big = 2.5 * mean, k.huge = 5 * mean, k.giant = 10 * mean;
    }
    if (fillMode == 2)
        k.scale = std::max(fullUsd * (factor ? fillFactor : 1), 1e-9);
    else
        k.scale = maxRow * (factor ? fillFactor : 1);
    return k;
}

void drawLadder(Win& w, float left, float top, float right, float bottom, Panel& p) {
    LadderGeom g;
    SymbolInfo info;
    if (p.market) {
        std::lock_guard<std::mutex> lock(p.market->mu);
        info = p.market->info;
    }
    ladderGeometry(g, left, top, right, bottom, p, p.market ? info.tick : tickUnknown);
    if (!p.market) {
        drawEmpty(w, g, p);
        return;
    }
    LadderSnap s;
    const bool centreKnown = !std::isnan(p.centre);
    takeLadderSnap(g, p, info, s);
    // The first centre (the book or a trade has just come) sets the price
    // column's width: this frame is laid out at it, so the next one finds
    // every row's text where this one drew it. The rows are the same (only
    // the columns move).
    if (!centreKnown && !std::isnan(p.centre)) ladderGeometry(g, left, top, right, bottom, p, info.tick);
    autoMinVolume(&p);
    w.fill(g.body, th::lad, 1);
    w.fill(g.priceCol, th::price_bg, 1);

    s.pos = posViewCached(p);
    s.shownEntry = p.shownEntry(s.pos);
    const float target = s.hasPosition() ? 1.0f : 0.0f;
    p.posBar += (target - p.posBar) * 0.3f;
    if (std::fabs(target - p.posBar) < 0.02f) p.posBar = target;

    if (std::isnan(p.centre) || !(s.step > 0)) {
        drawWaiting(w, g, s);
        return;
    }
    const LadView& v = s.view;
    const auto factor = fillMultipliers.find(info.key());
    const LadderMarks k = ladderMarks(s, v.fillMode, v.bigN, v.bigK, v.bigUsd, v.big2Usd, v.fullUsd,
                                      factor == fillMultipliers.end() ? NAN : factor->second);

    clipTo(w, g.body);
    largeVolumeNotices(s, k, v, info);
    pushStopCfg(p, info);
    autoCentre(p, s, v);
    antialias(w, false);
    drawRows(w, g, s, k);
    antialias(w, true);
    drawGrid(w, g);
    drawEntryLine(w, g, s);

    drawClusterColumn(w, g, p, s);
    drawTape(w, g, s);
    // The info strip lies outside the body's clip; its latencies come while
    // the orders are collected.
    unclip(w);
    drawInfoStrip(w, g, p);
    clipTo(w, g.body);
    drawOwnOrders(w, g, p, OrderRows{s.step, s.top, s.rowHeight});
    drawPriceLines(w, g, p, s);
    unclip(w);

    drawClockBand(w, g, p);
    drawPositionBar(w, g, p, s);
    drawLadderButtons(w, g, p);
    drawReplayBar(w, g, p);
}
