/*
 * Turns a recording into a window to watch: a new topmost window with one ladder panel that plays
 * from a given moment. The three lookups, by deal, by coin and time, and by newest recording of a
 * coin, refresh the index, search it and pass a copy of the hit to retroOpen. That loads the
 * recording before it creates a window, so an empty one leaves nothing behind, then binds the
 * panel with retroBindPanel and seeks last.
 */
#include "app/retro_open.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/desk_os.h"
#include "app/redraw.h"
#include "app/windows.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "core/markets.h"
#include "core/texts.h"
#include "features/replay/retro_play.h"
#include "features/replay/retro_store.h"
#include "ladder/chart_view.h"
#include "ladder/panel.h"
#include "settings/state_files.h"

namespace {

constexpr std::int32_t minLadderWidth = 460;
constexpr std::int32_t frameWidth = 16;
constexpr std::int32_t aboveCursor = 60;
constexpr std::int64_t beforeDealMs = 120000;

void journalError(const std::string& text) { appJournal.add(text, true); }

// "2026-03-05" -> "05.03".
std::wstring dayAndMonth(const std::wstring& day) {
    return day.size() >= 10 ? day.substr(8, 2) + L"." + day.substr(5, 2) : day;
}

// The pointer reaches into the index itself, so it must not outlive the next refresh; callers copy
// the record before opening it. Null when nothing matches.
const RetroRec* findRecording(const std::wstring& day, const std::wstring& market, const std::wstring& symbol) {
    for (const RetroRec& r : retroIndex())
        if (r.day == day && r.market == market && r.symbol == symbol) return &r;
    return nullptr;
}

std::wstring localDay(std::int64_t ms) { return isoDateAt(ms / 1000, false); }

}  // namespace

RectI retroWinRect(PointI cursor, const RectI& work, std::int32_t ladderWidth, float systemDpi) {
    const double dpi = systemDpi > 0 ? systemDpi : 96;
    // The frame is added after scaling: a column of 160 is raised to 460, which at 144 DPI gives
    // 690 + 16 = 706.
    const auto w = static_cast<std::int32_t>(std::lround(std::max(ladderWidth, minLadderWidth) * dpi / 96)) + frameWidth;
    const std::int32_t h = (work.bottom - work.top) * 4 / 5;
    // The outer max is applied last, so the left edge wins when the window is wider than the work
    // area; the next line does the same for the top.
    const std::int32_t x = std::max(std::min(cursor.x - w / 2, work.right - w), work.left);
    const std::int32_t y = std::max(std::min(cursor.y - aboveCursor, work.bottom - h), work.top);
    return {x, y, x + w, y + h};
}

void retroBindPanel(Panel& p, SymbolInfo sym, const std::shared_ptr<RetroState>& st) {
    sym.replay = p.id;
    auto market = std::make_shared<Market>(sym);
    market->state = 1;
    market->status.clear();
    market->dayOpen = retroDayOpen(*st, nowMs());
    p.market = std::move(market);
    p.retro = st;
    panelViews.erase(p.id);
    p.key = sym.key();   // the coin's stored values are the live key's
    applyCoinSettings(p);
    p.key = retroKey(sym);
}

bool retroOpen(const RetroRec& rec, std::int64_t ms, bool fromLast) {
    SymbolInfo sym;
    std::shared_ptr<RetroState> st = retroLoad(rec, sym);
    if (!st) {
        journalError("Ретроспектива: в записи ничего нет");
        return false;
    }
    DeskOs& desk = deskOs();
    const PointI cursor = desk.cursor();
    const RectI rect = retroWinRect(cursor, desk.workAreaAt(cursor), comboOptions.widthPx, desk.systemDpi());
    Win* w = winOf(openWin(false, rect, false, WinKind::tradingWin, nullptr));
    if (!w) return false;
    w->setTopmost(true);
    bringToFront(w->hwnd);
    w->notSaved = 1;
    const std::string coin = sym.base.empty() ? sym.symbol : sym.base;
    w->tabNames = {L"⏪ " + toWide(coin) + L" " + dayAndMonth(rec.day)};

    Panel* p = panelCreate("");
    retroBindPanel(*p, sym, st);
    w->tree->ids = {p->id};
    w->tree->active = 0;

    st->playing = true;
    // The seek is handed just the panel and a time, so it has to follow retroBindPanel, which puts
    // the replay state into the panel.
    retroSeek(*p, retroStartMs(*st, ms, fromLast));
    invalidateAll();
    return true;
}

void retroOpenDeal(const std::string& key, std::int64_t openMs) {
    const SymbolInfo s = symbolByKey(key);
    if (s.symbol.empty()) {
        journalError("Ретроспектива: рынок сделки не найден");
        return;
    }
    const std::wstring day = localDay(openMs);
    // Refreshed before the search, because the record found below points into the index.
    retroIndexRefresh();
    const std::wstring market = s.market >= 0 && s.market < marketCount ? toWide(marketTable[s.market].code) : L"";
    // The index holds symbols in their file-name form, so the symbol is converted the same way
    // before comparing.
    const RetroRec* rec = findRecording(day, market, toWide(fileSafe(s.symbol)));
    if (!rec) {
        journalError("Ретроспектива: записи " + s.base + "/" + s.quote +
                     " за этот день нет — её можно скачать: «Ретроспектива» → «На сервере»");
        return;
    }
    const RetroRec copy = *rec;   // the index may be replaced meanwhile
    // The day was taken from openMs itself: a deal at 00:01 is looked up under its own date
    // although the start asked for here is 23:59 of the day before.
    retroOpen(copy, openMs - beforeDealMs, false);
}

void retroOpenSegment(const std::string& key, std::int64_t ms) {
    retroIndexRefresh();
    const RetroRec* rec = findRecording(localDay(ms), keyMarketW(key), keySymbolW(key));
    if (!rec) {
        journalError("Ретроспектива: этого отрезка нет на компьютере — вкладка «На сервере»: «Скачать и смотреть»");
        return;
    }
    const RetroRec copy = *rec;
    retroOpen(copy, ms, false);
}

bool retroOpenNewest(const std::string& market, const std::string& fileSymbol) {
    retroIndexRefresh();
    const std::wstring m = toWide(market), s = toWide(fileSymbol);
    // The first match is taken, so "newest" rests on the index listing newer recordings first.
    for (const RetroRec& r : retroIndex())
        if (r.market == m && r.symbol == s) {
            const RetroRec copy = r;
            // The result is not passed on: true tells the caller that the index had a recording,
            // not that a window opened.
            retroOpen(copy, -1, true);
            return true;
        }
    return false;
}
