/*
 * Turns a mouse click on a ladder into an action by testing the point against regions in a fixed
 * order: replay bar, order labels, small buttons, cluster and tape columns, price rows. The first
 * region that holds the point consumes the click, even when nothing results from it. Price rows
 * become orders, cancels or alert levels, depending on the mouse button and the mode the clickMode
 * hook reports, and go to the account that servingAccount picks. Values that need typing take two
 * steps: a click opens an input box carrying the panel id, and panelInputApply later finds the
 * panel again and applies the text. New trades are checked against the same alert levels that
 * alert clicks edit.
 */
#include "ladder/ladder_click.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>

#include "core/dates.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "core/markets.h"
#include "core/mono_clock.h"
#include "ladder/ladder_buttons.h"
#include "ladder/ladder_geom.h"
#include "ladder/ladder_lines.h"
#include "ladder/ladder_orders.h"
#include "ladder/order_drag.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "ladder/panel_lookups.h"
#include "ladder/pos_view.h"
#include "settings/lad_cfg.h"
#include "settings/lad_dlg.h"
#include "ui/input_box.h"

std::map<std::string, double> alertLastPrice;
std::mutex pendingSyncPriceMu;
std::map<std::string, double> pendingSyncPrice;

LadderClickHooks& ladderClickHooks() {
    static LadderClickHooks h;
    return h;
}

void keepSyncMid(const std::string& key, double bid, double ask) {
    // NaN fails the comparisons, so syncClick can pass NAN for an empty side; isfinite also
    // rejects infinity. A rejected book leaves an earlier mid of the key as it was.
    if (!(bid > 0 && ask > 0 && std::isfinite(bid) && std::isfinite(ask))) return;
    std::lock_guard lock(pendingSyncPriceMu);
    pendingSyncPrice[key] = (bid + ask) / 2;
}

namespace {

constexpr std::int64_t seekStepMs = 10'000;
constexpr std::int64_t seekLongStepMs = 60'000;
constexpr int settingsLadderPage = 6;

// Click modes of the hot keys.
constexpr int modeStop = 30;
constexpr int modeClose = 31;
constexpr int modeAdd = 32;
constexpr int modeWholeTake = 34;
constexpr int modeAlert = 38;

// Left and top edges belong to the rectangle, right and bottom do not, so a point on the border of
// two adjacent buttons hits one of them. An empty rectangle holds no point.
bool inside(const RectF& r, float x, float y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

RectF widened(const RectF& r, float dx, float dy) { return {r.left - dx, r.top - dy, r.right + dx, r.bottom + dy}; }

void journalNote(const std::string& text, const std::string& key) { appJournal.add(text, false, false, key); }
void journalQuiet(const std::string& text, const std::string& key) { appJournal.add(text, false, true, key); }

std::string priceOf(const SymbolInfo& s, double p) { return priceText(s.tick, s.sigDigits, s.maxDecimals, p); }

std::int64_t tickNow() { return ladderClickHooks().tickMs ? ladderClickHooks().tickMs() : uptimeMs(); }

const char* avgModeName(int mode) {
    switch (mode) {
        case 1: return "Dyn";
        case 2: return "F (FIFO)";
        case 3: return "L (LIFO)";
        default: return "Fix";
    }
}

// Fix -> F (FIFO) -> L (LIFO) -> Dyn -> Fix.
int nextAvgMode(int mode) {
    switch (mode) {
        case 0: return 2;
        case 2: return 3;
        case 3: return 1;
        // Mode 1 and unlisted values lead to 0, so one click brings an odd value back into the
        // cycle.
        default: return 0;
    }
}

// Takes the first step strictly above the current value, which needs scaleSteps in ascending
// order. A value between steps works too: 7 gives 10, and 1000 wraps to 1.
int nextScale(int compression) {
    for (int c : scaleSteps)
        if (c > compression) return c;
    return scaleSteps[0];
}

// The mirror of nextScale, walking the steps from the largest down: 7 gives 5, and 1 wraps to
// 1000.
int previousScale(int compression) {
    for (auto it = std::rbegin(scaleSteps); it != std::rend(scaleSteps); ++it)
        if (*it < compression) return *it;
    return scaleSteps[std::size(scaleSteps) - 1];
}

// The replay bar of a replay panel; true when the point was inside it.
bool replayBarClick(Win& w, Panel& p, float x, float y, int button) {
    if (!p.retro || !ladderButtonHooks().replayView) return false;
    RetroView* v = ladderButtonHooks().replayView(p);
    if (!v || !inside(v->bar, x, y)) return false;
    const LadderClickHooks& h = ladderClickHooks();
    const auto seek = [&](std::int64_t ms) {
        if (h.retroSeek) h.retroSeek(p, ms);
    };
    const bool right = button == clickRight;
    if (inside(v->playBtn, x, y)) {
        // At the end of the recording the press first seeks to the start, so that play has
        // something left to run through.
        if (v->nowMs >= v->endMs) seek(v->startMs);
        v->playing = !v->playing;
        v->lastTickMs = tickNow();
    } else if (inside(v->rewindBtn, x, y)) {
        // From 2'000'000 a right click asks for 1'940'000, a left one for 1'990'000.
        seek(v->nowMs - (right ? seekLongStepMs : seekStepMs));
    } else if (inside(v->forwardBtn, x, y)) {
        seek(v->nowMs + (right ? seekLongStepMs : seekStepMs));
    } else if (inside(v->speedBtn, x, y)) {
        v->speedIndex = std::clamp(v->speedIndex + (right ? -1 : 1), 0, retroSpeedCount - 1);
    } else if (inside(v->timeBox, x, y)) {
        // Sub 1: the first character typed replaces the time shown.
        inputBoxOpen(11, &w, p.id, v->timeBox, dateTimeText(v->nowMs), 1);
    } else if (inside(widened(v->timeline, 4, 6), x, y)) {
        // At least 1 px, so an empty timeline does not divide by zero.
        const float width = std::max(v->timeline.right - v->timeline.left, 1.0f);
        const double f = std::clamp(static_cast<double>(x - v->timeline.left) / width, 0.0, 1.0);
        // On a timeline from x 100 to 300, a click at 250 gives f = 0.75, which in a recording
        // from 1'000'000 to 2'000'000 is 1'750'000.
        seek(v->startMs + static_cast<std::int64_t>(std::llround(static_cast<double>(v->endMs - v->startMs) * f)));
    }
    // The rest of the bar consumes the click too, so that it does not place an order on a row
    // behind it.
    return true;
}

void recordClick(Panel& p, const SymbolInfo& s, int button) {
    if (button == clickLeft && !p.key.empty()) {
        const std::string pair = s.pair();
        // erase returns the number of keys removed, so one call both tests for a running recording
        // and stops it.
        if (recordedKeys.erase(p.key)) {
            journalNote("Запись остановлена: " + pair + " (смотреть — правый клик по ⏺ или меню «Ретроспектива»)",
                        p.key);
        } else {
            recordedKeys.insert(p.key);
            journalNote("Запись: " + pair + " — ⏺ остановить, правый клик — смотреть", p.key);
        }
    } else if (button == clickRight) {
        const LadderClickHooks& h = ladderClickHooks();
        if (!h.openRecording || !h.openRecording(s, fileSafeSymbol(s.symbol)))
            journalNote("Записей этой монеты нет — ⏺ включает запись", p.key);
    }
}

void settingsClick(Panel& p, const SymbolInfo& s) {
    // Starts from a default state so that no field of an earlier opening survives, and fills in
    // the target before ladDlgBegin runs.
    ladDlg = LadDlgState{};
    ladDlg.panelId = p.id;
    ladDlg.market = s.market;
    ladDlg.coinScope = p.key;
    ladDlg.connScope = ladConnScope(s.market);
    ladDlg.marketName = marketName(s.market);
    ladDlg.pairText = toWide(s.pair());
    ladDlgBegin();
    if (ladderClickHooks().settingsOpen) ladderClickHooks().settingsOpen(settingsLadderPage);
}

void clockClick(Panel& p, int button) {
    if (button == clickLeft) {
        p.showClock = !p.showClock;
        p.showCountdown = false;
    } else if (button == clickRight) {
        if (p.showCountdown) {
            p.showCountdown = false;
        } else {
            const auto& text = ladderButtonHooks().countdownText;
            // A missing hook or an empty text leaves the countdown off.
            p.showCountdown = text && !text(p).empty();
        }
    }
}

void syncClick(Panel& p, const SymbolInfo& s) {
    double bid = NAN, ask = NAN;
    {
        // The market lock covers just the copy of the two best prices and is released before the
        // sync mutex or the account is used. begin() counts as the best price, which needs bids
        // ordered from the highest.
        std::lock_guard lock(p.market->mu);
        if (!p.market->bids.empty()) bid = p.market->bids.begin()->first;
        if (!p.market->asks.empty()) ask = p.market->asks.begin()->first;
    }
    // Stored before the sync is requested, so the mid is already there when the sync finishes on
    // another thread.
    keepSyncMid(p.key, bid, ask);
    spotEntryReset(p.key);
    servingAccount(s).sync(s);
}

void avgModeClick(Panel& p) {
    p.avgMode = nextAvgMode(p.avgMode);
    p.storeParamsIfKeyed();
    // A replay panel changes its own mode but must not alter the coin's saved setting.
    if (!p.key.empty() && !p.retro) {
        ladApplied[p.key]["dyn"] = p.avgMode;
        ladcfgSave();
    }
    journalQuiet(avgModeName(p.avgMode), "");
}

void alertClick(const Panel& p, const SymbolInfo& s, double price) {
    // Half a row: at compression 5 and tick 0.01 this is 0.025, so a click at 100.00 removes a
    // level at 100.02 but adds a new one beside 100.03.
    const double t = p.compression * s.tick / 2;
    std::vector<double>& levels = alertLevels[p.key];
    for (auto it = levels.begin(); it != levels.end(); ++it)
        if (std::fabs(*it - price) < t) {
            levels.erase(it);
            journalQuiet("Алерт снят", "");
            return;
        }
    levels.push_back(price);
    journalQuiet("🔔 Алерт " + symbolLabel(s) + " @ " + priceOf(s, price), "");
}

// Modes 31 and 32: close on the closing side, add on the position's own.
void closeOrAdd(const Panel& p, Acc& acc, const SymbolInfo& s, double price, bool buy, double usd) {
    const AccPos pos = acc.position(s);
    // Less than half a quantity step counts as flat: with step 0.001, 0.0004 is no position. The
    // negated comparison sends NaN the same way.
    if (!(std::fabs(pos.qty) >= s.step / 2)) {
        journalNote("Нет позиции", p.key);
        return;
    }
    // A sell on a long or a buy on a short closes; the same side as the position adds to it.
    if ((pos.qty > 0) != buy) {
        closeOrderRequest(acc, s, price);
        return;
    }
    acc.limit(s, buy, price, roundToStep(s, usd, price), Reduce::No);
    journalQuiet(std::string("Добор ") + (buy ? "покупкой" : "продажей") + " " + priceOf(s, price), p.key);
}

// Mode 34: the whole-position stop-loss beyond the book, else a take of it all.
void wholeTakeOrStop(const Panel& p, Acc& acc, const SymbolInfo& s, double price, double bid, double ask) {
    const AccPos pos = acc.position(s);
    if (!(std::fabs(pos.qty) >= s.step / 2)) {
        journalNote("Нет позиции", p.key);
        return;
    }
    const bool isLong = pos.qty > 0;
    // Strictly beyond the book: a long clicked exactly at the bid, or a short at the ask, gets the
    // take below.
    if ((isLong && price < bid) || (!isLong && price > ask)) {
        acc.positionSl(s, price, (bid + ask) / 2);
        return;
    }
    // The range check must precede the table access. Spot takes go out without the reduce flag.
    const bool spot = s.market >= 0 && s.market < marketCount && marketTable[s.market].spot;
    acc.limit(s, !isLong, price, std::fabs(pos.qty), spot ? Reduce::No : Reduce::Yes);
    journalQuiet("Тейк " + priceOf(s, price) + " — на всю позицию", p.key);
}

// A click on a price row of the book or price column.
void priceClick(Panel& p, const LadderGeom& g, const SymbolInfo& s, float y, int button) {
    const double price = p.priceAtY(g.body.top, g.body.bottom, y);
    // Rows at or below 0 exist (the lower rows of a cheap coin at a high
    // compression); no order or cancel is sized at such a price.
    if (!(price > 0) || !std::isfinite(price)) return;
    double bid = NAN, ask = NAN;
    {
        std::lock_guard lock(p.market->mu);
        p.market->bidAsk(bid, ask);
    }
    if (std::isnan(bid) || std::isnan(ask)) return;

    Acc& acc = servingAccount(s);
    // Runs before the volume is read, so that any change it makes to the volumes counts for this
    // order.
    autoMinVolume(&p);
    const double usd = p.volumes[std::clamp(p.volumeIndex, 0, 4)];
    const int mode = ladderClickHooks().clickMode ? ladderClickHooks().clickMode(p.id) : -1;

    if (button == clickMiddle) {
        // Cancels half a row to either side, 99.975 to 100.025 for the row at 100 with compression
        // 5 and tick 0.01. It stands before the mode switch, so a held mode does not change what a
        // middle click does.
        const double h = p.compression * s.tick / 2;
        acc.cancelRange(s, price - h, price + h + 1e-12, false);
        return;
    }
    const bool buy = button == clickLeft;
    const auto q = [&](double at) { return roundToStep(s, usd, at); };
    if (mode < 0) {
        q(price);   // its step warning only
        // Sizing uses the best opposite price for a crossing click, since that is where the fill
        // starts, while a resting order is sized at its own row. A buy exactly at the ask already
        // counts as crossing.
        const double best = buy ? ask : bid;
        const bool rests = buy ? price < ask : price > bid;
        if (rests) {
            acc.limit(s, buy, price, q(price), Reduce::No);
        } else if (acc.isLive()) {
            // One-shot flag for the very next limit call, so nothing may come between the two
            // lines. The limit keeps the clicked price, which bounds the fill.
            acc.nextMarketable = true;
            acc.limit(s, buy, price, q(best), Reduce::No);
        } else {
            acc.market(s, buy, q(best), best, Reduce::No);
        }
        return;
    }
    switch (mode) {
        case modeStop:
            // The trigger must lie strictly beyond the book; a buy stop at the ask itself gets the
            // journal note instead.
            if (buy ? price > ask : price < bid)
                acc.stop(s, buy, price, q(price), buy ? ask : bid, Reduce::No);
            else
                journalNote(buy ? "Стоп на покупку — выше аска" : "Стоп на продажу — ниже бида", p.key);
            return;
        case modeClose:
        case modeAdd: closeOrAdd(p, acc, s, price, buy, usd); return;
        case modeWholeTake: wholeTakeOrStop(p, acc, s, price, bid, ask); return;
        case modeAlert: alertClick(p, s, price); return;
        // An unknown mode sends nothing rather than falling back to a plain order.
        default: return;
    }
}

// The small buttons, the working volumes and the position bar; true when one
// of them holds the point.
bool buttonClick(Win& w, Panel& p, const LadderGeom& g, const SymbolInfo* s, float x, float y, int button) {
    const bool left = button == clickLeft;
    if (inside(g.chartBtn, x, y)) {
        if (left && s) p.openChartWin();
        return true;
    }
    if (inside(g.recordBtn, x, y)) {
        if (s && !p.retro) recordClick(p, *s, button);
        return true;
    }
    if (inside(g.algoBtn, x, y)) return true;
    if (inside(g.settingsBtn, x, y)) {
        if (left && s) settingsClick(p, *s);
        return true;
    }
    if (inside(g.clockBtn, x, y)) {
        clockClick(p, button);
        return true;
    }
    if (inside(g.compressionBtn, x, y)) {
        if (left) p.compression = nextScale(p.compression);
        else if (button == clickRight) p.compression = previousScale(p.compression);
        return true;
    }
    if (inside(g.resetBtn, x, y)) {
        if (left && s && !p.retro) {
            servingAccount(*s).hidePosition(*s);
            spotEntryReset(p.key);
        }
        return true;
    }
    if (inside(g.syncBtn, x, y)) {
        if (left && s && !p.retro) syncClick(p, *s);
        return true;
    }
    if (inside(g.leverageBtn, x, y)) {
        // The market index is checked before it is used on the table; spot markets open no
        // leverage box.
        const bool futures = s && s->market >= 0 && s->market < marketCount && !marketTable[s->market].spot;
        if (left && futures) inputBoxOpen(2, &w, p.id, g.leverageBtn, L"", 0);
        return true;
    }
    if (inside(g.avgModeBtn, x, y)) {
        if (left) avgModeClick(p);
        return true;
    }
    for (int i = 0; i < 5; ++i) {
        if (!inside(g.volumeBtn[i], x, y)) continue;
        if (left) {
            p.volumeIndex = i;
            p.storeParamsIfKeyed();
        } else if (button == clickRight) {
            // The index travels as the box's sub, by which panelInputApply knows the volume to
            // replace.
            inputBoxOpen(3, &w, p.id, g.volumeBtn[i], L"", i);
        }
        return true;
    }
    if (inside(g.posBar, x, y)) {
        if (left && s) p.pnlPercent = !p.pnlPercent;
        return true;
    }
    return false;
}

}  // namespace

bool priceAlertsCrossed(const std::string& key, const SymbolInfo& s, const std::vector<Trade>& fresh) {
    const auto it = alertLevels.find(key);
    // Returning here leaves alertLastPrice untouched, so the stored price is that of the last
    // check made while levels existed.
    if (it == alertLevels.end() || it->second.empty() || fresh.empty()) return false;
    std::vector<double>& levels = it->second;
    const auto seen = alertLastPrice.find(key);
    // Without a stored price the first new trade is its own predecessor and cannot fire a level.
    double prev = seen != alertLastPrice.end() ? seen->second : fresh.front().price;
    bool fired = false;
    for (const Trade& t : fresh) {
        const double p = t.price;
        for (auto l = levels.begin(); l != levels.end();) {
            const double level = *l;
            // Strict on the old price, inclusive on the new: 100.04 to 100.05 fires a level at
            // 100.05, and a further trade at 100.05 does not.
            if ((prev < level && p >= level) || (prev > level && p <= level)) {
                l = levels.erase(l);
                journalNote("🔔 " + symbolLabel(s) + ": цена " + fmtFixed(level, priceStep(s, level)), key);
                fired = true;
            } else {
                ++l;
            }
        }
        // Moves on after the whole list is tested, so one trade compares with the same previous
        // price for each level.
        prev = p;
    }
    alertLastPrice[key] = prev;
    return fired;
}

namespace {

constexpr int leverageWhenNoMaximum = 200;

// The leverage box: the whole number nearest to the typed one, at least 1 and
// at most what the serving account allows.
void leverageTyped(const Panel& p, double v) {
    SymbolInfo s;
    if (!panelSymbol(p, s)) return;
    Acc& acc = servingAccount(s);
    const int most = acc.maxLeverage(s);
    const double top = most > 0 ? most : leverageWhenNoMaximum;
    // Rounds before clamping: 7.6 gives 8, 0.4 gives 0 and then 1, and 999 without an account
    // maximum gives 200.
    acc.setLeverage(s, static_cast<int>(std::clamp(std::round(v), 1.0, top)));
}

// The replay-time box: the time typed (missing parts from the replay's clock),
// kept within the recording.
void replayTimeTyped(Panel& p, const std::wstring& text) {
    RetroView* v = p.retro && ladderButtonHooks().replayView ? ladderButtonHooks().replayView(p) : nullptr;
    if (!v) return;
    std::int64_t at = 0;
    if (!parseDateTime(text, v->nowMs, at)) {
        journalNote("Ретроспектива: не понял время — например 09:35 или 16.10 09:35:20", p.key);
        return;
    }
    if (at < v->startMs || at > v->endMs) {
        journalNote("Ретроспектива: в это время записи нет — ближайшее место записи", p.key);
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // requires.
        at = std::clamp(at, v->startMs, std::max(v->startMs, v->endMs));
    }
    if (ladderClickHooks().retroSeek) ladderClickHooks().retroSeek(p, at);
    v->lastTickMs = tickNow();
}

}  // namespace

bool panelInputApply(const InputBox& box) {
    // Looked up by id because the panel may have closed while the box was open.
    Panel* p = panelOf(box.panelId);
    if (!p) return false;
    if (box.kind == 11) {
        replayTimeTyped(*p, box.text);
        return false;
    }
    if (box.kind != 1 && box.kind != 2 && box.kind != 3) return false;
    const double v = panelInputNumber(box.text);
    // The negated comparison also rejects NaN.
    if (!(v > 0) || !std::isfinite(v)) return false;
    if (box.kind == 2) {
        leverageTyped(*p, v);
        return false;
    }
    if (box.kind == 1) {
        // Clamped before the cast, because converting an out-of-range double to an integer is
        // undefined: 1e9 becomes 100000.
        p->compression = static_cast<std::int32_t>(std::clamp(std::round(v), 1.0, 100000.0));
        return true;
    }
    if (box.sub < 0 || box.sub > 4) return false;
    p->volumes[box.sub] = v;
    p->volumeIndex = box.sub;
    if (box.sub == 4 && !p->key.empty() && !p->retro) {
        ladApplied[p->key]["minAuto"] = 0;
        ladcfgSave();
    }
    p->storeParamsIfKeyed();
    return true;
}

std::string fileSafeSymbol(const std::string& symbol) {
    std::string out = symbol;
    for (char& c : out) {
        // isalnum needs a value in the unsigned char range; a plain char may be negative.
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '-' && c != '.') c = '-';
    }
    return out;
}

int clickLadder(Win& w, float left, float top, float right, float bottom, Panel& p, float x, float y, int button) {
    p.scrMark = 0;
    if (replayBarClick(w, p, x, y, button)) return 1;

    SymbolInfo info;
    const bool hasMarket = panelSymbol(p, info);
    const SymbolInfo* s = hasMarket ? &info : nullptr;
    LadderGeom g;
    ladderGeometry(g, left, top, right, bottom, p);

    // A left press on an order label holds it: its release cancels the
    // label's orders or, after a drag, moves them (order_drag.h).
    if (s && button == clickLeft && orderDragPress(p, x, y)) return 1;
    if (buttonClick(w, p, g, s, x, y, button)) return 1;
    if (inside(g.clusterCol, x, y)) {
        // A zero-size rectangle at the pointer serves as the box's anchor.
        if (s && button == clickRight) inputBoxOpen(9, &w, p.id, {x, y, x, y}, L"", 0);
        return 1;
    }
    if (inside(g.tapeCol, x, y)) {
        if (s && button == clickRight) inputBoxOpen(7, &w, p.id, {x, y, x, y}, L"", 0);
        else if (s && button == clickLeft) p.centre = NAN;
        return 1;
    }
    if (inside(g.bookCol, x, y) || inside(g.priceCol, x, y)) {
        if (s && !std::isnan(p.centre)) priceClick(p, g, info, y, button);
        return 1;
    }
    return 0;
}
