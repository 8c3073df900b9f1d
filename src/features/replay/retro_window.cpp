/*
 * Draws the replay window and answers presses on its hour scale. On the two recording tabs a paint
 * lays out the tab row, the status strip, the coin list on the left and the chosen coin's scale,
 * time fields, actions and table on the right, registering clicks as it goes. Those clicks change
 * shared state (chosen coin, stretch, scroll positions, filters), which the next paint reads back.
 * The lists come from small caches that follow the recordings index, and results of server
 * requests are read under rwMutex. The computer tab's finished frame is kept and replayed while
 * its inputs stay equal.
 */
#include "features/replay/retro_window.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "core/dates.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/markets.h"
#include "core/mono_clock.h"
#include "core/status_texts.h"
#include "core/texts.h"
#include "features/replay/retro_store.h"
#include "homeserver/data_srv.h"
#include "settings/settings_values.h"
#include "ui/edit_state.h"
#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/recording_canvas.h"
#include "ui/replay_range.h"
#include "ui/text_formats.h"
#include "ui/theme_color.h"
#include "ui/theme_slots.h"
#include "ui/widgets.h"

namespace {

constexpr float coinRowHeight = 42, tableRowHeight = 28, leftPaneWidth = 300;

// The hook's clock wins over the real one when it is set. Times shown or compared in a paint come
// from here, so a replaced clock moves them together; frameInputs also reads the system's clock
// directly and keeps that minute apart.
std::int64_t now() {
    const RetroWinHooks& h = retroWinHooks();
    return h.nowMs ? h.nowMs() : nowMs();
}

RetroInfoRead infoRead() { return [](const RetroRec& r, RetroInfo& out) { return retroWinInfo(r, out); }; }

// The callers compare the result with 2 and treat that value as connected; other values draw the
// red dot and the status text.
int linkState() {
    const RetroWinHooks& h = retroWinHooks();
    return h.linkState ? h.linkState() : DataSrv::get().state();
}

std::int64_t recFromMs() {
    const RetroWinHooks& h = retroWinHooks();
    return h.recFrom ? h.recFrom() : DataSrv::get().recFrom.load();
}

void linkEnsure() {
    const RetroWinHooks& h = retroWinHooks();
    if (h.linkEnsure) h.linkEnsure();
    else DataSrv::get().ensure();
}

// Formats as UTF-8 in a 512-byte buffer and widens the result; longer text is cut at 511 bytes.
// The arguments go through C varargs, so their types must match the format exactly: %d takes an
// int, %ld a long.
std::wstring fmt(const char* f, auto... a) {
    char b[512];
    std::snprintf(b, sizeof b, f, a...);
    return toWide(b);
}

std::wstring hms(std::int64_t ms) { return hmsText(ms, true); }
std::wstring hm(std::int64_t ms) { return hmsText(ms, false); }

// The market of a code, -1 when it is none of the 26.
int marketOf(const std::wstring& code) {
    // A failed parse gives -1 whatever parseMarket left in e, so callers test for >= 0 before they
    // index marketTable with the result.
    Exch e = -1;
    return parseMarket(toUtf8(code), e) ? e : -1;
}

std::wstring marketName(const std::wstring& code) {
    const int e = marketOf(code);
    return e >= 0 ? std::wstring(marketTable[e].name) : code;
}

// Recordings whose summary is not known yet have an empty base; the caller's fallback, such as the
// file-name symbol, stands in until the pair can be shown as base/quote.
std::wstring coinText(const std::string& base, const std::string& quote, const std::wstring& otherwise) {
    return base.empty() ? otherwise : toWide(base + "/" + quote);
}

bool hot(const Win* w, const RectF& r) { return retroHot(w, r); }

// A button of the window: highlighted in accent, else plain (hot under the mouse).
void button(Win* w, const RectF& r, const std::wstring& text, bool highlighted, std::function<void()> onClick) {
    const ThemeColor fill = highlighted ? th::accent : hot(w, r) ? th::btn_hot : th::btn;
    w->fillRound(r, 5, fill, 1);
    drawText(*w, text, r, highlighted ? th::accent_text : th::text, uiText, alignCentre);
    // The click list is filled in drawing order, and where areas overlap the one registered first
    // takes the press. A button lying on a clickable row must therefore be drawn before the row
    // registers its own area.
    tabClicks.push_back({r, std::move(onClick)});
}

float textWidth(const std::wstring& t, TextFormat* f) { return measureText(t, f); }

void diamond(Win* w, float cx, float cy, float half, ThemeColor c, float width) {
    w->line(cx, cy - half, cx + half, cy, c, width, nullptr, 1);
    w->line(cx + half, cy, cx, cy + half, c, width, nullptr, 1);
    w->line(cx, cy + half, cx - half, cy, c, width, nullptr, 1);
    w->line(cx - half, cy, cx, cy - half, c, width, nullptr, 1);
}

// The chosen coin's market code and file-safe symbol.
void coinParts(std::wstring& market, std::wstring& symbol) {
    // Recordings are filed by market code and file-safe symbol while the selection is one key with
    // a colon, so it is split here before it is compared with the index. A key without a colon
    // gives an empty symbol, which retroListRows takes as no symbol filter.
    market = keyMarketW(rwSelKey);
    symbol = rwSelKey.find(':') == std::string::npos ? std::wstring() : keySymbolW(rwSelKey);
}

std::wstring dayOf(std::int64_t ms) { return isoDateAt(ms / 1000, false); }

// The start of the local hour holding ms.
std::int64_t localHourStart(std::int64_t ms) {
    // Subtracting the local minutes and seconds, not rounding the UTC time, gives the right hour
    // also in zones whose offset is not a whole number of hours. For 10:17:05 local the code takes
    // off 17 * 60 + 5 = 1025 s and lands on 10:00:00. If the local fields can't be had, it falls
    // back to the UTC hour.
    std::tm t{};
    if (!localFields(ms / 1000, t)) return ms / hourMs * hourMs;
    const std::int64_t floorSec = (ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    return (floorSec - t.tm_min * 60 - t.tm_sec) * 1000;
}

// Seconds of broken-down fields as if they were UTC (the local offset is
// the difference of the local and the UTC fields of one moment).
long long timegmLike(const std::tm& t) {
    // Counts days with the year starting in March, so that a leap day falls at the year's end and
    // January and February belong to the year before. For 1970-01-01: y becomes 1969, era 4, yoe
    // 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0 days. The time of day is
    // added last, and no time zone is applied.
    long long y = t.tm_year + 1900, m = t.tm_mon + 1;
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t.tm_mday - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long long days = era * 146097 + doe - 719468;
    return days * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

// Equal ends mean that no stretch is chosen, and an error text means that the typed period could
// not be taken; the actions must refuse both. Click handlers call this again because the stretch
// can change between the paint and the press.
bool stretchValid() { return rwFrom < rwTo && rwPeriodError.empty(); }

// The lists a paint draws from, built again only when the recordings, their
// summaries or the choices they depend on changed (a paint comes every
// second, and building them reads every recording's summary and converts
// every file's hour to local time).
struct RwDataKey {
    // The default generation is all ones, so a cache that was never filled differs from a real key
    // even when the index is empty and its data pointer is null. The address and size are compared
    // too, which catches an index that was replaced or has grown.
    std::uint64_t gen = ~0ull;
    const RetroRec* data = nullptr;
    std::size_t size = 0;
    bool operator==(const RwDataKey&) const = default;
};
RwDataKey dataKey() {
    const std::vector<RetroRec>& index = retroIndex();
    return {retroDataGen().load(), index.data(), index.size()};
}

// Returns a reference to a static list that the next miss overwrites, so a caller must not hold it
// across paints or across a call with other arguments. Pointers into the index are not kept in it;
// click handlers copy the coin they need.
const std::vector<RetroCoin>& cachedCoins(bool dealsOnly, const std::wstring& search) {
    static RwDataKey key;
    static bool keyDeals = false;
    static std::wstring keySearch;
    static std::vector<RetroCoin> coins;
    // The key is read before the list is built and stored after it. If the generation moves on
    // during the build, the stored key is already old and the next paint builds again; reading it
    // afterwards would hide that change.
    const RwDataKey k = dataKey();
    if (!(k == key) || keyDeals != dealsOnly || keySearch != search) {
        coins = retroCoins(retroIndex(), infoRead(), dealsOnly, search);
        key = k;
        keyDeals = dealsOnly;
        keySearch = search;
    }
    return coins;
}

// The rows hold positions in the index, not recordings. They are valid just for the index they
// were built from, which is why the data key is part of the comparison and why the caller must
// fetch the index in the same paint. The set of expanded recordings is compared whole, since
// unfolding one inserts deal rows.
const std::vector<RetroListRow>& cachedRows(bool dealsOnly, const std::wstring& market, const std::wstring& symbol,
                                            const std::set<std::wstring>& expanded) {
    static RwDataKey key;
    static bool keyDeals = false;
    static std::wstring keyMarket, keySymbol;
    static std::set<std::wstring> keyExpanded;
    static std::vector<RetroListRow> rows;
    const RwDataKey k = dataKey();
    if (!(k == key) || keyDeals != dealsOnly || keyMarket != market || keySymbol != symbol || keyExpanded != expanded) {
        rows = retroListRows(retroIndex(), infoRead(), dealsOnly, market, symbol, expanded);
        key = k;
        keyDeals = dealsOnly;
        keyMarket = market;
        keySymbol = symbol;
        keyExpanded = expanded;
    }
    return rows;
}

// Works like the two caches above, for one coin at a time: changing to another coin replaces the
// set. The reference stays good for the rest of a paint because a paint asks for a single coin.
const std::set<std::int64_t>& cachedLocalHours(const std::wstring& market, const std::wstring& symbol) {
    static RwDataKey key;
    static std::wstring keyMarket, keySymbol;
    static std::set<std::int64_t> hours;
    const RwDataKey k = dataKey();
    if (!(k == key) || keyMarket != market || keySymbol != symbol) {
        hours = retroLocalHours(retroIndex(), market, symbol);
        key = k;
        keyMarket = market;
        keySymbol = symbol;
    }
    return hours;
}

// The deal spans of the chosen coin, rebuilt when it changed or 3 s passed.
const RetroSpans& coinSpans() {
    RetroWinState& st = retroWinState();
    const std::int64_t t = now();
    // The age test bounds how stale the spans get, since deals change without touching the
    // recordings' generation. The last condition covers a clock that was set back: without it the
    // age would be negative and the old spans would stay until the clock caught up. Without a
    // deals hook the list is simply empty.
    if (st.spansKey != rwSelKey || t - st.spansMs >= 3000 || t < st.spansMs) {
        const RetroWinHooks& h = retroWinHooks();
        st.spans = h.deals ? retroHourRanges(h.deals(), rwSelKey, t) : RetroSpans{};
        st.spansKey = rwSelKey;
        st.spansMs = t;
    }
    return st.spans;
}

// The server's hour list when it is this coin's and page's.
std::map<std::int64_t, RwHour> serverHours(std::wstring* error) {
    // The coin and the week page together name a list, such as key|0 for the current week.
    // rwDrawRight builds the same text when it asks for a load, and the two must stay alike, or a
    // loaded list would not be recognised here.
    const std::string key = rwSelKey + "|" + std::to_string(rwWeeksBack);
    // The map is copied out under the lock so that the painter can walk it without holding
    // rwMutex. A list belonging to another coin or page yields an empty map, so its hours are not
    // drawn on the wrong scale; the error text is handed over in either case.
    std::lock_guard<std::mutex> lock(rwMutex);
    if (error) *error = rwHours.error;
    if (rwHours.key != key) return {};
    return rwHours.hours;
}

void statusStrip(Win* w, float top, float width) {
    RetroWinState& st = retroWinState();
    w->fill({0, top, width, top + 28}, th::panel, 0.6f);
    std::wstring text;
    if (st.tab == 0) {
        bool on = false, aroundDeals = false;
        // Stays at 20 when no recording hook fills it in; frameInputs starts from the same number,
        // so the kept frame compares what is drawn here.
        int limitGb = 20;
        if (retroWinHooks().recording) retroWinHooks().recording(on, aroundDeals, limitGb);
        const wchar_t* state = !on ? L"Запись выключена (⏺ на стакане — вручную)"
                               : aroundDeals ? L"Пишется: «Только сделки»"
                                             : L"Пишутся все стаканы открытых монет";
        // Uses the running total when there is one, otherwise adds up the sizes in the index. The
        // divisor below is 2^30, so 1610612736 bytes read as 1.50.
        std::int64_t bytes = retroCounters().totalBytes.load();
        if (bytes <= 0)
            for (const RetroRec& r : retroIndex()) bytes += r.size;
        wchar_t b[256];
        std::swprintf(b, 256, L"%ls · на диске %.2f ГБ из %d ГБ", state, static_cast<double>(bytes) / 1073741824.0,
                      limitGb);
        text = b;
    } else {
        text = L"Сервер Вартена пишет все монеты всех бирж";
        const std::wstring avail = retroAvailText();
        if (!avail.empty()) text += L" · " + avail;
        text += L" — старые часы удаляются, когда кончается место.";
    }
    drawText(*w, text, {14, top, width - 14, top + 28}, th::dim, smallText, alignLeading);
}

void tabRow(Win* w, float width) {
    RetroWinState& st = retroWinState();
    const std::wstring labels[3] = {L"На компьютере · " + std::to_wstring(retroIndex().size()) + L" записей",
                                    L"На сервере", L"⚙ Настройки"};
    float x = 14;
    for (int i = 0; i < 3; ++i) {
        // Each tab is as wide as its bold label plus 36, and the next starts 4 further on. The
        // first label holds the number of recordings, so the other tabs shift when that number
        // gains a digit; the click areas are made from the same rectangles.
        const float tw = textWidth(labels[i], uiBold) + 36;
        const RectF r{x, 8, x + tw, 42};
        const bool current = st.tab == i;
        w->fillRound(r, 6, current ? th::panel : th::tab_off, 1);
        drawText(*w, labels[i], r, current ? th::text : th::dim, uiBold, alignCentre);
        std::function<void()> click;
        if (i == 0) click = [] {
            retroWinState().tab = 0;
            rwListScroll = 0;
        };
        else if (i == 1) click = rwServerTab;
        else click = [] { retroWinState().tab = 2; };
        tabClicks.push_back({r, std::move(click)});
        x += tw + 4;
    }
    // What follows belongs to the server tab alone and is placed from the right edge, independent
    // of the width of the tabs.
    if (st.tab != 1) return;
    const float end = width - 14;
    button(w, {end - 330, 11, end - 210, 39}, L"Замер задержки", false, [] {
        if (retroWinHooks().serverDialog) retroWinHooks().serverDialog();
    });
    const bool up = linkState() == 2;
    w->ellipse({end - 196, 25, 4, 4}, up ? th::green : th::rw_loss, 1, 0);
    std::wstring text;
    if (up) {
        text = L"Сервер Вартена на связи";
    } else {
        const RetroWinHooks& h = retroWinHooks();
        text = L"Сервер Вартена: " + (h.linkStatus ? h.linkStatus() : toWide(DataSrv::get().statusText()));
    }
    // A long status stays in its place: the window's edge cuts it.
    w->cv->pushClip({end - 186, 8, end, 42});
    drawText(*w, text, {end - 186, 8, end, 42}, th::dim, smallText, alignLeading);
    w->cv->popClip();
}

void settingsTab(Win* w, float width, float height) {
    RetroWinState& st = retroWinState();
    const RetroWinHooks& h = retroWinHooks();
    w->cv->pushClip({0, 50, width, height});
    // hover is shared by the whole UI, so the changed value must be put back before anything else
    // is drawn; later hover tests would otherwise look at the wrong height.
    const float saved = hover.y;
    if (hover.win == w) hover.y += st.settingsScroll;
    const float bottom = h.drawSettings ? h.drawSettings(*w, 14, 54 - st.settingsScroll, width - 14) : 54;
    hover.y = saved;
    w->cv->popClip();
    // bottom comes back in scrolled coordinates, so the scroll is added to get the full content
    // height. With a window 700 high, a scroll of 100 and bottom at 800 the limit is 800 + 100 +
    // 16 - 692 = 224. The clamp comes after drawing, because the height is known only then, so a
    // scroll past the end is corrected in the next paint.
    st.settingsMax = std::max(0.0f, bottom + st.settingsScroll + 16 - (height - 8));
    st.settingsScroll = std::clamp(st.settingsScroll, 0.0f, st.settingsMax);
}

}  // namespace

// One state for the process, created at first use, so no other static object has to be set up
// before it. It is shared by the painters and the click handlers without a lock, so it belongs to
// the UI thread.
RetroWinState& retroWinState() {
    static RetroWinState s;
    return s;
}

// A single set of replaceable calls. Members may be unset, and the code here tests a hook before
// calling it: either there is a fallback, or the action does nothing.
RetroWinHooks& retroWinHooks() {
    static RetroWinHooks h;
    return h;
}

// A set hook answers alone. Otherwise the summary is requested first and then read, so asking for
// a row is what gets it loaded; false means not ready yet, and the caller must not rely on out.
// Rows draw an ellipsis and get the real values in a later paint.
bool retroWinInfo(const RetroRec& r, RetroInfo& out) {
    const RetroWinHooks& h = retroWinHooks();
    if (h.info) return h.info(r, out);
    retroInfoWant(r);
    return retroInfoGet(r, out) && out.ready;
}

bool retroHot(const Win* w, const RectF& r) { return hover.win == w && inRect(r, hover.x, hover.y); }

VidReq& vidReq() {
    static VidReq r;
    return r;
}

std::wstring& vidDonePath() {
    static std::wstring p;
    return p;
}

// Goes through a function of its own because entering the server tab must also start the link, and
// must reset the list's scroll, which both tabs share.
void rwServerTab() {
    retroWinState().tab = 1;
    rwListScroll = 0;
    linkEnsure();
}

void rwSelectCoin(const std::string& key, const std::string& base, const std::string& quote) {
    RetroWinState& st = retroWinState();
    // Clicking the coin that is already chosen leaves the table's scroll and a running drag alone.
    // The base and quote are stored with the key because the header needs the pair and the key
    // alone does not give it in that form.
    if (key != rwSelKey) {
        rwSelect(key, toWide(base), toWide(quote));
        rwDrag = {};
        st.coinBase = base;
        st.coinQuote = quote;
        st.tableScroll = 0;
    }
    // 3 is the search field. Picking a coin ends the typing there, while focus in a time field is
    // left as it is.
    if (rwFocus == 3) rwFocus = 0;
}

void rwCoinRow(Win* w, const RectF& r, int market, bool marketKnown, const std::wstring& coin,
               const std::wstring& second, const std::wstring& right, ThemeColor rightColour, bool chosen,
               std::function<void()> onClick) {
    // The chosen look has priority over the hover look, so the selected row does not change under
    // the mouse.
    if (chosen) {
        w->fill(r, th::accent, 0.18f);
        w->fill({r.left, r.top, r.left + 2, r.bottom}, th::accent, 1);
    } else if (hot(w, r)) {
        w->fill(r, th::btn_hot, 0.6f);
    }
    float tx = r.left + 8;
    if (marketKnown) {
        exchBadge(*w, market, r.left + 8, r.top + 11, r.bottom - 11);
        tx += 46;
    }
    drawText(*w, coin, {tx, r.top + 3, r.right - 90, r.top + 23}, th::text, uiBold, alignLeading);
    drawText(*w, second, {tx, r.top + 22, r.right - 90, r.bottom - 3}, th::dim, smallText, alignLeading);
    if (!right.empty())
        drawText(*w, right, {r.right - 96, r.top, r.right - 8, r.bottom}, rightColour, smallText, alignTrailing);
    tabClicks.push_back({r, std::move(onClick)});
}

void rwDrawLeft(Win* w, const RectF& pane) {
    RetroWinState& st = retroWinState();
    const float x0 = pane.left + 10, x1 = pane.right - 10;
    float y = pane.top + 10;
    w->inputField({x0, y, x1, y + 32}, rwSearchText, rwFocus == 3, L"Поиск монеты… (печатайте)", [] { rwFocus = 3; });
    float fy = y + 40;
    if (st.tab == 0) {
        w->chip({x0, fy, x0 + 120, fy + 22}, L"Все записи", !st.dealsOnly, [] {
            retroWinState().dealsOnly = false;
            rwListScroll = 0;
        });
        w->chip({x0 + 126, fy, x1, fy + 22}, L"Только со сделками", st.dealsOnly, [] {
            retroWinState().dealsOnly = true;
            rwListScroll = 0;
        });
        fy += 22;
    } else {
        std::vector<std::pair<std::wstring, std::wstring>> chips{{L"Все", L""}};
        // One chip stands for the markets whose codes share their first two characters; later ones
        // are skipped once the prefix is in the list. The chip's label is the first such market's
        // name cut at a space or colon. A table entry must have at least two characters in its
        // code, because exactly two are read.
        for (int i = 0; i < marketCount; ++i) {
            const std::wstring prefix = toWide(std::string(marketTable[i].code, 2));
            bool seen = false;
            for (const auto& c : chips) seen = seen || c.second == prefix;
            if (seen) continue;
            std::wstring name = marketTable[i].name;
            const std::size_t cut = name.find_first_of(L" :");
            if (cut != std::wstring::npos) name.resize(cut);
            chips.emplace_back(name, prefix);
        }
        float cx = x0;
        for (const auto& [label, prefix] : chips) {
            const float cw = textWidth(label, smallText) + 16;
            if (cx > x0 && cx + cw > x1) {
                cx = x0;
                fy += 26;
            }
            // The prefix is copied into the handler, since the chips list is gone when the click
            // arrives.
            w->chip({cx, fy, cx + cw, fy + 22}, label, st.exFilter == prefix, [p = prefix] {
                retroWinState().exFilter = p;
                rwListScroll = 0;
            });
            cx += cw + 4;
        }
        fy += 26;
        const wchar_t* kinds[3] = {L"F + S", L"Фьючерсы", L"Спот"};
        // Two gaps of 4 are taken off before dividing: a pane of 300 leaves 280 inside its
        // margins, so each of the three chips is (280 - 8) / 3, about 90.7 wide.
        const float kw = (x1 - x0 - 8) / 3;
        for (int k = 0; k < 3; ++k) {
            const float kx = x0 + k * (kw + 4);
            w->chip({kx, fy, kx + kw, fy + 22}, kinds[k], st.kind == k, [k] {
                retroWinState().kind = k;
                rwListScroll = 0;
            });
        }
        fy += 22;
    }
    const float lineY = fy + 8;
    w->line(pane.left, lineY, pane.right, lineY, th::dim, 1, nullptr, 0.3f);
    const float listTop = lineY + 4;
    // Counts whole rows only, but at least one, so a very low window still draws something and the
    // scroll limit stays meaningful. With 430 of height left, 430 / 42 gives 10 rows.
    const int visible = std::max(1, static_cast<int>((pane.bottom - listTop - 4) / coinRowHeight));
    // Run after the list's length is known and before its first row is used. With 25 coins and 10
    // visible the scroll may go to 15; when a search shrinks the list to 4 it is pulled back to 0,
    // where the old position would have shown nothing.
    auto clampTop = [&](int count) {
        rwListScroll = std::clamp(rwListScroll, 0, std::max(0, count - visible));
    };
    const RectF empty{x0, listTop + 8, x1, listTop + 30};
    if (st.tab == 1) {
        // Repeated at every paint of the tab while there is neither a start time from the server
        // nor a connection, so linkEnsure has to bear being called again and again.
        if (recFromMs() == 0 && linkState() != 2) linkEnsure();
        // The search is handed over at every paint with the current text and filters, and the
        // answer is read from rwFound. The rows drawn may therefore still belong to an earlier
        // request.
        rwFind(rwSearchText, st.exFilter, st.kind);
        RwFound found;
        {
            // Held for the copy alone, so that measuring and drawing the rows does not block
            // whoever writes the results.
            std::lock_guard<std::mutex> lock(rwMutex);
            found = rwFound;
        }
        clampTop(static_cast<int>(found.rows.size()));
        for (int i = rwListScroll; i < static_cast<int>(found.rows.size()) && i < rwListScroll + visible; ++i) {
            const RwFoundRow& f = found.rows[i];
            // Without a colon substr takes the whole key as the market code, and the same whole
            // key becomes the fallback name. An unknown market gets no badge and shows its raw key
            // on the second line.
            const std::size_t colon = f.key.find(':');
            const std::wstring code = toWide(f.key.substr(0, colon));
            const int market = marketOf(code);
            const std::wstring coin =
                coinText(f.base, f.quote, toWide(colon == std::string::npos ? f.key : f.key.substr(colon + 1)));
            const float top = listTop + (i - rwListScroll) * coinRowHeight;
            rwCoinRow(w, {pane.left, top, pane.right, top + coinRowHeight}, market, market >= 0, coin,
                      market >= 0 ? std::wstring(marketTable[market].name) : toWide(f.key), L"", th::dim,
                      f.key == rwSelKey, [f] { rwSelectCoin(f.key, f.base, f.quote); });
        }
        if (found.rows.empty()) {
            const std::wstring text = !found.error.empty() ? L"Сервер: " + found.error
                                      : rwFindBusy.load()  ? L"ищу…"
                                                           : L"Ничего не нашлось";
            drawText(*w, text, empty, th::dim, uiText, alignLeading);
        }
        if (found.rows.size() > 199)
            drawText(*w, L"показаны первые 200 — уточните поиск", {x0, pane.bottom - 20, x1, pane.bottom - 4}, th::dim,
                     smallText, alignLeading);
        return;
    }
    const std::vector<RetroRec>& index = retroIndex();
    const std::vector<RetroCoin>& coins = cachedCoins(st.dealsOnly, rwSearchText);
    clampTop(static_cast<int>(coins.size()));
    std::wstring chosenMarket, chosenSymbol;
    coinParts(chosenMarket, chosenSymbol);
    for (int i = rwListScroll; i < static_cast<int>(coins.size()) && i < rwListScroll + visible; ++i) {
        const RetroCoin& c = coins[i];
        const int market = marketOf(c.market);
        std::wstring second = market >= 0 ? std::wstring(marketTable[market].name) : c.market;
        if (c.serverOnly) second += L" · с сервера";
        const double mb = static_cast<double>(c.bytes) / 1048576.0;
        wchar_t right[64];
        // The number of deals is left out when it is zero, and the row's right-hand colour follows
        // the same test. Sizes are divided by 2^20, so 5242880 bytes read as 5.
        if (c.deals > 0) std::swprintf(right, 64, L"%d сд. · %.0f МБ", c.deals, mb);
        else std::swprintf(right, 64, L"%.0f МБ", mb);
        const float top = listTop + (i - rwListScroll) * coinRowHeight;
        // Compares the market code and the file-safe symbol instead of the keys, because those two
        // are what identify a coin in the recordings index.
        const bool chosen = !rwSelKey.empty() && chosenMarket == c.market && chosenSymbol == c.symbol;
        rwCoinRow(w, {pane.left, top, pane.right, top + coinRowHeight}, market, market >= 0,
                  coinText(c.base, c.quote, c.symbol), second, right, c.deals > 0 ? th::rw_deals : th::dim, chosen,
                  [c] { rwSelectCoin(c.key, c.base, c.quote); });
    }
    if (coins.empty())
        drawText(*w,
                 index.empty() ? L"Записей пока нет — включите запись (вкладка «⚙ Настройки») или ⏺ на стакане"
                               : L"Ничего не нашлось",
                 empty, th::dim, uiText, alignLeading);
}

void drawRetroList(Win* w, const RectF& r, const std::wstring& market, const std::wstring& symbol) {
    RetroWinState& st = retroWinState();
    st.tableRect = r;
    const float W = r.right - r.left, x0 = r.left;
    // Column edges are running sums of shares of the width. At W = 1000 the columns end at 220,
    // 350, 490, 590, 790 and 870, and the remaining 130 hold the three buttons, which take 102
    // from the right edge.
    const float x1 = x0 + 0.22f * W, x2 = x1 + 0.13f * W, x3 = x2 + 0.14f * W, x4 = x3 + 0.10f * W,
                x5 = x4 + 0.20f * W, x6 = x5 + 0.08f * W;
    const float cols[6] = {x0, x1, x2, x3, x4, x5};
    const wchar_t* titles[6] = {L"Монета", L"Биржа", L"Время записи", L"Сделки", L"Когда была позиция", L"Размер"};
    for (int i = 0; i < 6; ++i)
        drawText(*w, titles[i], {cols[i] + 4, r.top, (i < 5 ? cols[i + 1] : x6), r.top + 22}, th::dim, smallText,
                 alignLeading);
    w->line(x0, r.top + 22, r.right, r.top + 22, th::dim, 1, nullptr, 0.4f);
    drawText(*w,
             L"Клик по строке — её сделки · ▶ у монеты — с её первой сделки, у сделки — за 2 мин до входа · 🎬 — в "
             L"видео · правый клик — «Открыть папку»",
             {x0, r.bottom - 22, r.right, r.bottom}, th::dim, smallText, alignLeading);

    const std::vector<RetroRec>& index = retroIndex();
    const RetroInfoRead info = infoRead();
    const std::vector<RetroListRow>& rows = cachedRows(st.dealsOnly, market, symbol, st.expanded);
    // The 24 are the column titles and the 26 the hint line at the foot. A table 330 high keeps
    // 280, which is 10 rows of 28.
    const int visible = std::max(1, static_cast<int>((r.bottom - r.top - 24 - 26) / tableRowHeight));
    const int n = static_cast<int>(rows.size());
    st.tableScroll = std::clamp(st.tableScroll, 0, std::max(0, n - visible));
    if (rows.empty()) {
        drawText(*w,
                 index.empty() ? L"Записей пока нет — включите Ретроспективу (⚙ Настройки) или ⏺ на стакане."
                               : L"За выбранный день записей нет.",
                 {x0 + 4, r.top + 24, r.right, r.top + 24 + tableRowHeight}, th::dim, uiText, alignLeading);
        return;
    }
    const std::int64_t t = now();
    const std::wstring today = dayOf(t), yesterday = dayOf(t - 86400000);
    int shownRec = 0;
    for (int i = st.tableScroll; i < n && i < st.tableScroll + visible; ++i) {
        const RetroListRow& row = rows[i];
        // Day headers need a valid rec as well: the date they show is read from that recording, so
        // a row left at the default -1 must not get here.
        const RetroRec& rec = index[row.rec];
        const float top = r.top + 24 + (i - st.tableScroll) * tableRowHeight;
        const RectF whole{x0, top, r.right, top + tableRowHeight};
        if (row.kind == 0) {
            w->fill(whole, th::tab_off, 1);
            drawText(*w, retroDayTitle(rec.day, today, yesterday), {x0 + 4, top, r.right, whole.bottom}, th::text,
                     uiBold, alignLeading);
            continue;
        }
        RetroInfo s;
        const bool ready = info(rec, s);
        // Places the three buttons at 35 apart and 32 wide from the right edge. Both recording
        // rows and deal rows use it with their own actions, which keeps the buttons in line
        // between the two kinds.
        auto buttons = [&](std::function<void()> play, std::function<void()> video, std::function<void()> drop) {
            const float bx = r.right - 102;
            const wchar_t* marks[3] = {L"▶", L"🎬", L"🗑"};
            std::function<void()> acts[3] = {std::move(play), std::move(video), std::move(drop)};
            for (int b = 0; b < 3; ++b) {
                const RectF br{bx + b * 35, top + 3, bx + b * 35 + 32, top + tableRowHeight - 3};
                button(w, br, marks[b], false, std::move(acts[b]));
            }
        };
        if (row.kind == 2) {
            // The summary may have been read anew since the rows were built.
            if (!ready || row.deal >= static_cast<int>(s.deals.size())) continue;
            const RetroDeal& d = s.deals[row.deal];
            // A deal row registers only its buttons, not its whole area, so a press beside them
            // folds nothing.
            w->fill(whole, th::rw_row_sel, 1);
            drawText(*w,
                     hms(d.entryMs) + L" – " + hms(d.exitMs) + L" · " + (d.isLong ? L"лонг " : L"шорт ") +
                         retroPlainNumber(d.largest),
                     {x0 + 34, top, x3, whole.bottom}, th::text, uiText, alignLeading);
            // A missing entry price leaves the price cell empty. A missing exit means that the
            // deal is still open: a dash is drawn in the neutral colour. Otherwise a long wins
            // when the exit is at or above the entry and a short when it is at or below, so an
            // exit equal to the entry counts as won.
            if (!std::isnan(d.entry)) {
                const bool open = std::isnan(d.exit);
                const bool won = !open && (d.isLong ? d.exit >= d.entry : d.entry >= d.exit);
                drawText(*w,
                         L"вход " + retroPlainNumber(d.entry) + L" → выход " +
                             (open ? std::wstring(L"—") : retroPlainNumber(d.exit)),
                         {x3 + 4, top, x5, whole.bottom}, open ? th::text : won ? th::rw_win : th::rw_loss, uiText,
                         alignLeading);
            }
            // The handlers copy the recording and the deal: d refers to the summary read for this
            // row, which is gone after the loop step, and the index may have been rebuilt by the
            // time of the click. The start is 120000 ms, two minutes, before the entry.
            buttons([rec, d] { if (retroWinHooks().open) retroWinHooks().open(rec, d.entryMs - 120000); },
                    [rec, k = row.deal] { retroVideoOpen(rec, k); },
                    [rec, d] { if (retroWinHooks().removeDeal) retroWinHooks().removeDeal(rec, d); });
            continue;
        }
        const bool underMouse = hot(w, whole);
        if (underMouse) w->fill(whole, th::btn_hot, 0.7f);
        else w->fill(whole, shownRec % 2 == 0 ? th::row_a : th::row_b, 1);
        // Counts recordings only, so that day headers and unfolded deals between them don't break
        // the alternation of the two row colours.
        ++shownRec;
        const std::wstring key = retroRecKey(rec);
        const bool expanded = st.expanded.count(key) != 0;
        // The folding mark appears only when the summary is ready and holds deals; a blank keeps
        // the column's place for the others.
        const wchar_t* mark = !ready || s.deals.empty() ? L" " : expanded ? L"▾" : L"▸";
        drawText(*w, mark, {x0 + 4, top, x0 + 16, whole.bottom}, th::dim, uiText, alignLeading);
        const int m = marketOf(rec.market);
        float cx = x0 + 16;
        if (m >= 0) {
            exchBadge(*w, m, x0 + 18, top + 4, whole.bottom - 4);
            cx = x0 + 18 + 44;
        }
        drawText(*w, ready && !s.base.empty() ? toWide(s.base + "/" + s.quote) : rec.symbol, {cx, top, x1, whole.bottom},
                 th::text, uiBold, alignLeading);
        drawText(*w, marketName(rec.market), {x1 + 4, top, x2, whole.bottom}, th::text, uiText, alignLeading);
        std::wstring when;
        // Exact times are shown once the summary has them. Until then the hours of the files
        // serve, and the last one is raised by one because it names the hour's start: files from 9
        // to 11 read as 09–12.
        if (ready && s.first > 0) when = hm(s.first) + L" – " + hm(s.last);
        else when = fmt("%02d–%02d ч", rec.firstHour, rec.lastHour + 1);
        drawText(*w, when, {x2 + 4, top, x3, whole.bottom}, th::text, uiText, alignLeading);
        const RectF dealsCell{x3 + 4, top, x4, whole.bottom};
        if (!ready) {
            drawText(*w, L"…", dealsCell, th::dim, uiText, alignLeading);
        } else if (s.deals.empty()) {
            drawText(*w, L"без сделок", dealsCell, th::dim, uiText, alignLeading);
        } else {
            const int count = static_cast<int>(s.deals.size());
            const std::wstring label = std::to_wstring(count) + L" " + retroDealsWord(count);
            const float pw = textWidth(label, uiText) + 12;
            const RectF pill{x3 + 4, top + 5, x3 + 4 + pw, whole.bottom - 5};
            w->fillRound(pill, 3, th::rw_deals, 1);
            drawText(*w, label, pill, th::rw_deals_text, uiText, alignCentre);
        }
        const RectF track{x4 + 4, top + 10, x5 - 8, whole.bottom - 10};
        w->fillRound(track, 3, th::btn, 1);
        // Also keeps the division below from a zero span. Deal times become shares of the
        // recording's length: in a one-hour recording on a track 200 wide, a deal from minute 15
        // to minute 30 runs from 50 to 100.
        if (ready && s.first < s.last) {
            const float tw = track.right - track.left;
            const double span = static_cast<double>(s.last - s.first);
            for (const RetroDeal& d : s.deals) {
                float a = track.left + static_cast<float>((d.entryMs - s.first) / span) * tw;
                float b = track.left + static_cast<float>((d.exitMs - s.first) / span) * tw;
                // A deal may begin before the recording or end after it, so both ends are held to
                // the track. The minimum of 2 keeps very short deals visible.
                a = std::clamp(a, track.left, track.right);
                b = std::clamp(b, track.left, track.right);
                if (b - a < 2) b = a + 2;
                w->fillRound({a, top + 11, b, whole.bottom - 11}, 2, th::green, 1);
            }
        }
        drawText(*w, fmt("%.1f МБ", static_cast<double>(rec.size) / 1048576.0), {x5 + 4, top, x6, whole.bottom},
                 th::text, uiText, alignLeading);
        // Passes -1 where a deal row passes a time or a deal's number.
        buttons([rec] { if (retroWinHooks().open) retroWinHooks().open(rec, -1); },
                [rec] { retroVideoOpen(rec, -1); },
                [rec] { if (retroWinHooks().remove) retroWinHooks().remove(rec); });
        // The row itself toggles its deals; the buttons were registered first and win.
        tabClicks.push_back({whole, [key] {
            std::set<std::wstring>& e = retroWinState().expanded;
            if (!e.erase(key)) e.insert(key);
        }});
        st.recRows.push_back({whole, row.rec});
    }
}

namespace {

const wchar_t* weekdays[7] = {L"Вс", L"Пн", L"Вт", L"Ср", L"Чт", L"Пт", L"Сб"};

// x is moved past the drawn item by its swatch, label and gap, so consecutive calls line up by
// themselves and the caller finds in x the place for what follows.
void legendItem(Win* w, float& x, float y, ThemeColor c, float opacity, bool outline, const std::wstring& label) {
    const RectF sw{x, y + 2, x + 12, y + 14};
    if (outline) w->strokeRound(sw, 2, c, 1.2f, nullptr);
    else w->fillRound(sw, 2, c, opacity);
    const float lw = textWidth(label, smallText);
    drawText(*w, label, {x + 16, y, x + 16 + lw + 4, y + 16}, th::dim, smallText, alignLeading);
    x += 16 + lw + 18;
}

}  // namespace

void rwDrawRight(Win* w, const RectF& pane) {
    RetroWinState& st = retroWinState();
    const bool server = st.tab == 1;
    const float L = pane.left + 16, R = pane.right - 14;
    float y = pane.top + 10;
    // Cleared before any early return, so a paint without a chosen coin leaves no old scale or
    // strip that the mouse could still hit. They are filled in again below, where they are drawn.
    rwGrid.shown = false;
    rwStrip = {};
    if (rwSelKey.empty()) {
        drawText(*w,
                 server ? L"Выберите монету слева — поиск по всем монетам, которые пишет сервер Вартена."
                        : L"Выберите монету слева — её записи на этом компьютере.",
                 {L, y, R, y + 22}, th::dim, uiText, alignLeading);
        // Empty market and symbol mean no filter, so the table shows the recordings of all coins
        // until one is chosen.
        if (!server) drawRetroList(w, {L, y + 70, R, pane.bottom - 6}, L"", L"");
        return;
    }
    const std::int64_t t = now();
    std::wstring market, symbol;
    coinParts(market, symbol);
    const int m = marketOf(market);
    // 1. The header and the page.
    float hx = L;
    if (m >= 0) {
        exchBadge(*w, m, L, y + 2, y + 22);
        hx = L + 46;
    }
    const std::size_t colon = rwSelKey.find(':');
    drawText(*w, coinText(st.coinBase, st.coinQuote, toWide(rwSelKey.substr(colon == std::string::npos ? 0 : colon + 1))),
             {hx, y, R - 200, y + 22}, th::text, uiBold, alignLeading);
    drawText(*w, marketName(market), {hx, y + 20, R - 200, y + 36}, th::dim, smallText, alignLeading);
    // Page 0 is the one whose last row is today, so going forward stops there; going back has no
    // limit here.
    button(w, {R - 28, y + 2, R, y + 30}, L"›", false, [] { rwWeeksBack = std::max(0, rwWeeksBack - 1); });
    drawText(*w, dayMonthText(dayHourMs(0, 12)) + L" — " + dayMonthText(dayHourMs(6, 12)),
             {R - 28 - 128, y + 2, R - 32, y + 30}, th::text, uiText, alignCentre);
    button(w, {R - 188, y + 2, R - 160, y + 30}, L"‹", false, [] { ++rwWeeksBack; });
    y += 42;
    // 2. The server's hours of the page.
    std::wstring hoursError;
    // Both tabs read the list but only the server tab loads it. The computer tab's server marks
    // and its download button thus rest on a list already held for this coin and page.
    const std::map<std::int64_t, RwHour> hours = serverHours(&hoursError);
    if (server) {
        const std::string cacheKey = rwSelKey + "|" + std::to_string(rwWeeksBack);
        // Asks first whether this page needs loading, since the question comes up at every paint.
        // The range runs from the first row's midnight to 24 hours after the last row's.
        if (rwHoursWanted(cacheKey, uptimeMs()))
            rwHoursLoad(cacheKey, rwSelKey, dayHourMs(0, 0), dayHourMs(6, 0) + 86400000);
    }
    const std::set<std::int64_t>& local = cachedLocalHours(market, symbol);
    const RetroSpans& spans = coinSpans();
    // 3. The scale.
    const float gridLeft = L + 70, cellW = std::max(4.0f, (R - 8 - gridLeft) / 24), cellH = 24;
    const float titlesTop = y + 6, rowsTop = y + 24;
    const RectF box{L, y, R, rowsTop + 7 * cellH + 6};
    w->fillRound(box, 6, th::panel, 1);
    for (int hr = 0; hr < 24; ++hr)
        drawText(*w, fmt("%02d", hr), {gridLeft + hr * cellW, titlesTop, gridLeft + (hr + 1) * cellW, titlesTop + 16},
                 th::dim, smallText, alignCentre);
    // The same numbers that place the cells below go into rwGrid, and the hit tests divide by
    // them. A change in the layout must pass through here, or presses would land on other hours
    // than the ones drawn.
    rwGrid = {true, gridLeft, rowsTop, gridLeft + 24 * cellW, rowsTop + 7 * cellH, gridLeft, rowsTop, cellW, cellH};
    const RetroTab tab = server ? RetroTab::Server : RetroTab::Computer;
    // The rows' midnights once a paint (the clock's conversions are slow on
    // some systems); a day of other than 24 hours asks for each of its hours.
    std::int64_t midnights[8];
    // Eight values for seven rows: the last is the midnight that closes row 6, needed for
    // measuring that day's length. On a day of 23 or 25 hours the sum day + hr * hourMs would slip
    // by an hour after the clock change.
    for (int row = 0; row < 8; ++row) midnights[row] = dayHourMs(row, 0);
    for (int row = 0; row < 7; ++row) {
        const float top = rowsTop + row * cellH;
        const std::int64_t day = midnights[row];
        const bool plainDay = midnights[row + 1] - day == 24 * hourMs;
        std::tm tm{};
        localFields(day / 1000, tm);
        const bool today = rwWeeksBack == 0 && row == 6;
        drawText(*w, std::wstring(weekdays[tm.tm_wday % 7]) + L" " + dayMonthText(day), {L + 8, top, gridLeft - 4, top + cellH},
                 today ? th::text : th::dim, smallText, alignLeading);
        for (int hr = 0; hr < 24; ++hr) {
            const std::int64_t h = plainDay ? day + hr * hourMs : dayHourMs(row, hr);
            const RectF cell{gridLeft + hr * cellW + 1.5f, top + 2, gridLeft + (hr + 1) * cellW - 1.5f, top + cellH - 2};
            const auto s = hours.find(h);
            const RetroCellLook look = retroCellLook(tab, h, t, local.count(h) != 0, s == hours.end() ? nullptr : &s->second);
            w->fillRound(cell, 3, look.fill, look.opacity);
            if (look.greenEdge) w->strokeRound(cell, 3, th::green, 1.2f, nullptr);
            if (look.accentEdge) w->strokeRound(cell, 3, th::accent, 1, nullptr);
            // Half-open overlap: a stretch from 10:00 to 11:00 marks cell 10 alone, neither 9 nor
            // 11. The accent is laid over the cell's own look, so it comes after it and before the
            // diamond.
            if (rwFrom < rwTo && h < rwTo && h + hourMs > rwFrom) {
                w->fillRound(cell, 3, th::accent, 0.9f);
                w->strokeRound(cell, 3, th::text, 1.5f, nullptr);
            }
            // A span touching the hour is enough, and its closing moment counts: a deal closed
            // exactly at 11:00 also marks cell 11. One diamond per cell is drawn, hence the break.
            for (const auto& [a, b] : spans)
                if (a < h + hourMs && b >= h) {
                    diamond(w, (cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2, 4, th::rw_deals, 2);
                    break;
                }
        }
    }
    y = box.bottom + 8;
    // 5. The legend.
    float lx = L;
    if (server) {
        legendItem(w, lx, y, th::accent, 0.55f, false, L"записан");
        legendItem(w, lx, y, th::accent, 0.28f, false, L"с пропусками");
        legendItem(w, lx, y, th::btn, 1, false, L"нет записи");
        legendItem(w, lx, y, th::green, 1, true, L"уже на компьютере");
    } else {
        legendItem(w, lx, y, th::green, 0.55f, false, L"есть на компьютере");
        legendItem(w, lx, y, th::accent, 1, true, L"только на сервере — можно докачать");
        legendItem(w, lx, y, th::btn, 1, false, L"нигде нет");
    }
    legendItem(w, lx, y, th::rw_deals, 1, true, L"мои сделки");
    if (server && !hoursError.empty())
        drawText(*w, L"сервер: " + hoursError, {lx, y, R, y + 16}, th::rw_loss, smallText, alignLeading);
    y += 26;
    // 6. The fine strip.
    if (rwFrom < rwTo) {
        // The strip covers whole local hours. One millisecond is taken off the end so that a
        // stretch from 10:20 to 12:00 gives 10:00 to 12:00; without it the strip would gain an
        // hour that holds none of the stretch.
        const std::int64_t t0 = localHourStart(rwFrom), t1 = localHourStart(rwTo - 1) + hourMs;
        const std::wstring title = L"Точнее внутри выбранных часов";
        const float tw = textWidth(title, uiBold);
        drawText(*w, title, {L, y, L + tw + 4, y + 20}, th::text, uiBold, alignLeading);
        drawText(*w, dayMonthText(t0) + L", " + hm(t0) + L" – " + hm(t1) + L" · тяните края или весь отрезок · шаг 20 с",
                 {L + tw + 12, y, R, y + 20}, th::dim, smallText, alignLeading);
        const RectF strip{L, y + 26, R, y + 48};
        // Must be set before the timeToX calls below, which turn times into positions through it.
        rwStrip = {strip.left, strip.top, strip.right, strip.bottom, t0, t1};
        w->fillRound(strip, 3, th::btn, 1);
        for (std::int64_t h = t0; h < t1; h += hourMs) {
            const float a = timeToX(rwStrip, h), b = timeToX(rwStrip, h + hourMs);
            if (server && hours.count(h)) w->fill({a, strip.top, b, strip.bottom}, th::accent, 0.25f);
            if (local.count(h)) w->fill({a, strip.bottom - 3, b, strip.bottom}, th::green, 0.9f);
        }
        // The step has to be above zero, or the loop after it would not end. That loop includes
        // t1, so the strip's right end gets its label when the step divides the span.
        const std::int64_t step = static_cast<std::int64_t>(retroTickMinutes(t1 - t0)) * 60000;
        for (std::int64_t k = t0; k <= t1; k += step) {
            const float x = timeToX(rwStrip, k);
            w->line(x, strip.top, x, strip.bottom, th::bg, 1, nullptr, 0.9f);
            drawText(*w, hm(k), {x - 24, strip.bottom + 2, x + 24, strip.bottom + 16}, th::dim, smallText, alignCentre);
        }
        // The fill is at least 2 wide, so a stretch of a few seconds on a strip of many hours can
        // still be seen between its two handles.
        const float a = timeToX(rwStrip, rwFrom), b = std::max(a + 2, timeToX(rwStrip, rwTo));
        w->fill({a, strip.top, b, strip.bottom}, th::accent, 0.85f);
        w->fill({a - 3, strip.top - 4, a + 3, strip.bottom + 4}, th::text, 1);
        w->fill({b - 3, strip.top - 4, b + 3, strip.bottom + 4}, th::text, 1);
        for (const auto& [open, close] : spans)
            if (open >= t0 && open <= t1)
                diamond(w, timeToX(rwStrip, open), (strip.top + strip.bottom) / 2, 5, th::rw_deals, 2);
    } else {
        drawText(*w,
                 L"Протяните мышью по часам на шкале (можно через несколько дней) или впишите время ниже. Двойной "
                 L"щелчок по часу — сразу смотреть этот час.",
                 {L, y, R, y + 20}, th::dim, smallText, alignLeading);
    }
    // Added in both branches, so the fields and everything under them keep their place when a
    // stretch is chosen or dropped.
    y += 66;
    // 7. The time fields and the length buttons.
    drawText(*w, L"С", {L, y, L + 190, y + 16}, th::dim, smallText, alignLeading);
    drawText(*w, L"По", {L + 196, y, L + 386, y + 16}, th::dim, smallText, alignLeading);
    const float fy = y + 18;
    w->inputField({L, fy, L + 190, fy + 28}, rwFromText, rwFocus == 1, L"ДД.ММ.ГГГГ  ЧЧ:ММ:СС", [] { rwFocusFrom(now()); });
    w->inputField({L + 196, fy, L + 386, fy + 28}, rwToText, rwFocus == 2, L"ДД.ММ.ГГГГ  ЧЧ:ММ:СС", [] { rwFocusTo(now()); });
    const int lengths[4] = {5, 15, 30, 60};
    const wchar_t* lengthNames[4] = {L"5 мин", L"15 мин", L"30 мин", L"1 ч"};
    for (int i = 0; i < 4; ++i) {
        const float bx = L + 402 + i * 66;
        // Highlighted when the stretch is exactly that long, however it was chosen. The handler
        // reads the clock at the click, not at the paint.
        button(w, {bx, fy, bx + 62, fy + 28}, lengthNames[i], retroLengthIs(rwFrom, rwTo, lengths[i]),
               [n = lengths[i]] { rwDuration(n, now()); });
    }
    if (!spans.empty()) {
        const std::wstring around = L"± 5 мин вокруг сделки";
        const float aw = textWidth(around, uiText) + 20;
        // Stands at the right edge, but not further left than the end of the four length buttons
        // at L + 666, so it can't cover them in a narrow window. Its handler asks for the spans
        // again, because the list drawn from may have been rebuilt since.
        button(w, {std::max(L + 402 + 4 * 66, R - aw), fy, R, fy + 28}, around, false, [] {
            std::int64_t a = 0, b = 0;
            if (retroAroundDeal(coinSpans(), rwFrom, rwTo, a, b)) rwSetRange(a, b);
        });
    }
    y = fy + 34;
    // 8. The line under the fields.
    {
        std::wstring text;
        ThemeColor c = th::rw_loss;
        const std::int64_t from = recFromMs();
        // The first matching message wins: a typing error, then an end more than a minute ahead of
        // the clock, then a start before the server's first hour. An end 30 s ahead passes without
        // a warning. Only the plain hint resets the colour to dim; the others keep the warning
        // colour set above.
        if (!rwPeriodError.empty()) {
            text = rwPeriodError;
        } else if (rwFrom < rwTo && rwTo > t + 60000) {
            text = L"«По» позже, чем сейчас — запись дальше ещё не идёт";
        } else if (server && rwFrom < rwTo && from > 0 && rwFrom < from) {
            text = L"раньше «" + retroAvailText() + L"» на сервере ничего нет";
        } else {
            std::tm lt{}, ut{};
            localFields(t / 1000, lt);
            utcFields(t / 1000, ut);
            long offset = static_cast<long>((timegmLike(lt) - timegmLike(ut)) / 3600);
            text = fmt("Время — этого компьютера (UTC%+ld). Можно вписать руками: шкала и полоска сдвинутся сами.", offset);
            c = th::dim;
        }
        drawText(*w, text, {L, y, R, y + 18}, c, smallText, alignLeading);
    }
    y += 24;
    // 9. What is chosen, and the actions.
    const RectF sel{L, y, R, y + 56};
    w->fillRound(sel, 6, th::panel, 1);
    const bool valid = stretchValid();
    const RetroPick pick = retroPickFigures(rwFrom, rwTo, local, hours, spans);
    float bx = R - 8;
    // Lays buttons from right to left: each takes its text's width plus 24 and moves bx on by that
    // and a gap of 6. The first call therefore gives the rightmost button, and the texts drawn
    // later end at the final bx, clear of the buttons.
    auto action = [&](const std::wstring& text, bool highlighted, std::function<void()> click) {
        const float bw = textWidth(text, uiText) + 24;
        button(w, {bx - bw, y + 13, bx, y + 43}, text, highlighted, std::move(click));
        bx -= bw + 6;
    };
    const std::string key = rwSelKey;
    if (server) {
        // The coin is fixed at the paint, while the stretch is read and checked at the click. The
        // last argument separates downloading and then watching from downloading alone.
        action(L"▶ Скачать и смотреть", valid, [key] {
            if (stretchValid()) rwFetch(key, rwFrom, rwTo, true);
        });
        action(L"Только скачать", false, [key] {
            if (stretchValid()) rwFetch(key, rwFrom, rwTo, false);
        });
    } else {
        action(L"▶ Смотреть", valid, [key] {
            if (!stretchValid() || !retroWinHooks().openSegment) return;
            std::int64_t start = rwFrom;
            // Called for start alone; the recording it returns is not needed here. start remains
            // at the stretch's beginning unless the recording found belongs to the stretch's last
            // day only.
            retroStretchRec(key, rwFrom, rwTo, start);
            retroWinHooks().openSegment(key, start);
        });
        action(L"🎬 Видео из отрезка", false, [key] { retroVideoSegment(key, rwFrom, rwTo, stretchValid()); });
        if (pick.serverOnly > 0)
            action(L"Докачать с сервера " + std::to_wstring(pick.serverOnly) + L" ч", false, [key] {
                if (stretchValid()) rwFetch(key, rwFrom, rwTo, false);
            });
    }
    std::wstring first = L"Отрезок не выбран";
    if (rwFrom < rwTo) {
        first = L"Выбрано: " + dayMonthText(rwFrom) + L", " + hms(rwFrom) + L" — ";
        // The end's date is added only when it differs from the start's, so a stretch inside one
        // day reads with a single date.
        if (dayMonthText(rwTo) != dayMonthText(rwFrom)) first += dayMonthText(rwTo) + L", ";
        first += hms(rwTo) + L" · " + retroLengthText(rwTo - rwFrom);
    }
    drawText(*w, first, {L + 12, y + 6, bx, y + 28}, th::text, uiText, alignLeading);
    // A running status takes the second line's place; the figures of the stretch come back when
    // the status text is empty.
    const std::wstring status = retroStatus();
    if (!status.empty()) {
        drawText(*w, L"☁ " + status, {L + 12, y + 28, bx, y + 50}, th::accent, smallText, alignLeading);
    } else if (rwFrom < rwTo) {
        std::wstring second;
        if (server) {
            second = fmt("примерно %.1f МБ · моих сделок %d · уже на компьютере %d ч", pick.mb, pick.deals, pick.here);
        } else {
            second = fmt("моих сделок %d · здесь %d ч", pick.deals, pick.here);
            if (pick.serverOnly > 0) second += L" · ещё " + std::to_wstring(pick.serverOnly) + L" ч есть на сервере";
        }
        drawText(*w, second, {L + 12, y + 28, bx, y + 50}, th::dim, smallText, alignLeading);
    }
    y = sel.bottom + 10;
    // 10. The coin's recordings.
    if (!server) drawRetroList(w, {L, y, R, pane.bottom - 6}, market, symbol);
}

bool retroGridPress(float x, float y) {
    // Refreshed at the press because retroGridDouble reads it and refuses while it is set. The
    // job's details are dropped; what counts is whether the hook reports one.
    rwVideoBusy = rwVideo.open || (retroWinHooks().vidJob && [] {
                      RetroVidJob j;
                      return retroWinHooks().vidJob(j);
                  }());
    return rwGridClick(x, y);
}

// Finds a recording of the coin for the day of the stretch's first or last second, preferring the
// first, and sets startMs to where playing can begin. Returns null when neither day has one, with
// startMs still at fromMs. The pointer leads into the index and is good only until that changes.
const RetroRec* retroStretchRec(const std::string& key, std::int64_t fromMs, std::int64_t toMs, std::int64_t& startMs) {
    startMs = fromMs;
    const std::wstring market = keyMarketW(key);
    const std::wstring symbol = key.find(':') == std::string::npos ? std::wstring() : keySymbolW(key);
    // hi is the last second inside the stretch, so an end exactly at midnight still counts as the
    // day before. The max keeps hi from falling below lo when the stretch is empty or reversed.
    std::int64_t lo = fromMs / 1000, hi = (std::max(toMs, fromMs + 1) - 1) / 1000;
    const std::wstring day = isoDateAt(lo, false), lastDay = isoDateAt(hi, false);
    const RetroRec* found = nullptr;
    for (const RetroRec& r : retroIndex()) {
        if (r.market != market || r.symbol != symbol || (r.day != day && r.day != lastDay)) continue;
        if (!found || r.day == day) found = &r;
    }
    if (found && found->day != day) {
        // The second day's first second: lo is on the first day, hi on the second.
        while (hi - lo > 1) {
            // Halves the seconds between the two days until lo and hi are neighbours, and then hi
            // is the day's first second. For 23:50:00 to 00:30:00 it starts 2399 s apart and ends
            // with hi at 00:00:00 after about a dozen steps. Asking for the date each time avoids
            // assuming how long a day is.
            const std::int64_t mid = lo + (hi - lo) / 2;
            (isoDateAt(mid, false) == lastDay ? hi : lo) = mid;
        }
        startMs = hi * 1000;
    }
    return found;
}

// Returns true only when the press was used. The grid must have been drawn by the last paint,
// since the hour is derived from its stored geometry.
bool retroGridDouble(float x, float y) {
    if (rwVideoBusy || rwSelKey.empty()) return false;
    const RwGrid& g = rwGrid;
    if (!g.shown || x < g.x0 || x >= g.x1 || y < g.y0 || y >= g.y1) return false;
    // With cells of 30 by 24, a point 95 right and 50 down from the corner gives column 3 and row
    // 2. The range check after it guards against a rounded division at the edges naming an eighth
    // row or a 25th hour.
    const int row = static_cast<int>((y - g.top) / g.cellH), col = static_cast<int>((x - g.left) / g.cellW);
    if (row < 0 || row > 6 || col < 0 || col > 23) return false;
    const std::int64_t h = dayHourMs(row, col);
    // Drops any drag in progress first, so that later mouse moves don't alter the hour set in the
    // next line.
    rwDrag = {};
    rwSetRange(h, h + hourMs);
    if (retroWinState().tab == 1) rwFetch(rwSelKey, h, h + hourMs, true);
    else if (retroWinHooks().openSegment) retroWinHooks().openSegment(rwSelKey, h);
    return true;
}

namespace {

// The window repaints every second, and most of those paints would draw what
// the one before drew. The computer tab keeps its last frame (its calls,
// clicks and table rows) with everything it was drawn from; a paint whose
// inputs all match draws the calls again and gives the clicks back, any
// other paints anew and keeps that. The other tabs, the video box and its
// finished bar, a focused field, a drag on the scale and colour picking
// always paint anew.
// Everything a paint of the computer tab is drawn from.
struct RwFrameInputs {
    const Win* win = nullptr;
    const void* target = nullptr;
    RectF client;
    const Win* hoverWin = nullptr;
    float hoverX = 0, hoverY = 0;
    int lang = 0;
    std::int64_t minute = 0, clockMinute = 0;   // of the window's clock and the system's
    bool toLate = false;                        // "«По» позже, чем сейчас"
    RwDataKey data;
    std::int64_t totalBytes = 0;
    bool recOn = false, recDeals = false;
    int recLimit = 0;
    std::uint32_t liveMarkets = 0;
    bool dealsOnly = false;
    int tableScroll = 0, listScroll = 0, weeksBack = 0;
    std::int64_t from = 0, to = 0;
    unsigned fonts = 0;
    std::string coinBase, coinQuote, selKey;
    std::wstring search, fromText, toText, periodError, status;
    RetroSpans spans;                           // of the chosen coin
    std::string hoursKey;                       // the server's hour list
    std::wstring hoursError;
    std::int64_t hoursLoad = 0;
    std::size_t hoursCount = 0;
    std::vector<std::int32_t> colours;          // the theme's, in slot order
    // The comparison covers all members, so whatever a paint of this tab newly draws from must get
    // a field here and a line in frameInputs. Otherwise the old frame would go on being shown
    // after that value changed.
    bool operator==(const RwFrameInputs&) const = default;
};

struct RwFrame {
    bool kept = false;
    RwFrameInputs inputs;
    // The unfolded recordings, compared where they are (a copy at every
    // paint would cost more than the rest of the inputs).
    std::set<std::wstring> expanded;
    // What the paint made.
    std::vector<DrawCall> calls;
    std::vector<ClickRegion> clicks;
    std::vector<RetroWinState::RecRow> recRows;
    RectF tableRect;
    RwGrid grid;
    RwStrip strip;
};

RwFrame& rwFrame() {
    static RwFrame f;
    return f;
}

// Names the states in which the computer tab may be replayed. It is asked before a paint and once
// more after it, because painting can itself change what it tests. Without a canvas there is
// nothing to record from, hence the first test.
bool frameKeepable(const Win* w) {
    const RetroWinHooks& h = retroWinHooks();
    RetroVidJob job;
    return w->cv && retroWinState().tab == 0 && !rwVideo.open && !(h.vidJob && h.vidJob(job)) && vidDonePath().empty() &&
           rwFocus == 0 && !(editState.focused && editState.owner == w) && rwDrag.mode == 0 && !colorPickMode;
}

// Fills an object that is used again from paint to paint, so each field must be assigned on every
// call, also when a hook is unset or no coin is chosen; a skipped one would keep its earlier value
// and make two different frames look equal.
void frameInputs(const Win* w, RwFrameInputs& s) {
    const RetroWinState& st = retroWinState();
    s.win = w;
    s.target = w->target;
    s.client = w->clientRect;
    s.hoverWin = hover.win;
    s.hoverX = hover.x;
    s.hoverY = hover.y;
    s.lang = settings::values.lang;
    const std::int64_t t = now();
    s.minute = t / 60000;
    s.clockMinute = nowMs() / 60000;
    s.toLate = rwFrom < rwTo && rwTo > t + 60000;
    s.data = dataKey();
    s.totalBytes = retroCounters().totalBytes.load();
    s.recOn = s.recDeals = false;
    s.recLimit = 20;
    if (retroWinHooks().recording) retroWinHooks().recording(s.recOn, s.recDeals, s.recLimit);
    s.liveMarkets = 0;
    // One bit for each live market. The limit of 32 keeps the shift inside the width of the
    // unsigned value.
    if (liveMarketHook)
        for (int m = 0; m < marketCount && m < 32; ++m)
            if (liveMarketHook(m)) s.liveMarkets |= 1u << m;
    s.dealsOnly = st.dealsOnly;
    s.tableScroll = st.tableScroll;
    s.listScroll = rwListScroll;
    s.weeksBack = rwWeeksBack;
    s.from = rwFrom;
    s.to = rwTo;
    s.fonts = fontsRebuilt;
    s.coinBase = st.coinBase;
    s.coinQuote = st.coinQuote;
    s.selKey = rwSelKey;
    s.search = rwSearchText;
    s.fromText = rwFromText;
    s.toText = rwToText;
    s.periodError = rwPeriodError;
    s.status = retroStatus();
    // Without a coin the spans are not asked for. With one, coinSpans may rebuild them here,
    // before the paint. An open deal's span ends at the moment of the build, so such a rebuild
    // changes the inputs and leads to a fresh paint.
    if (rwSelKey.empty())
        s.spans.clear();
    else
        s.spans = coinSpans();
    {
        std::lock_guard<std::mutex> lock(rwMutex);
        s.hoursKey = rwHours.key;
        s.hoursError = rwHours.error;
        s.hoursLoad = rwHours.loadMs;
        s.hoursCount = rwHours.hours.size();
    }
    const std::vector<ThemeSlot>& slots = themeSlots();
    s.colours.resize(slots.size());
    // A slot without a variable is recorded as -1, which keeps the list in step with the slots.
    for (std::size_t i = 0; i < slots.size(); ++i) s.colours[i] = slots[i].variable ? slots[i].variable->rgb : -1;
}

// Replayed frames register positions, not copies of the handlers, which spares copying every
// stored function at each paint. The position is checked because the stored list may have been
// replaced since the click was registered.
void keptClick(std::size_t i) {
    const RwFrame& f = rwFrame();
    if (i >= f.clicks.size()) return;
    const std::function<void()> run = f.clicks[i].handler;   // the click may paint a new frame
    if (run) run();
}

// The computer tab drawn again from the kept frame.
void drawKept(Win* w, const RwFrame& f) {
    RetroWinState& st = retroWinState();
    if (w->cv) replayCalls(f.calls, *w->cv);
    // Besides its picture a paint leaves clicks, row areas, the table's area, the scale and the
    // strip, and all of these must be put back, or the mouse would act on nothing. The click list
    // was emptied by the caller, so the order of registration, and with it the priority, is the
    // same as in the real paint.
    for (std::size_t i = 0; i < f.clicks.size(); ++i) tabClicks.push_back({f.clicks[i].rect, [i] { keptClick(i); }});
    st.recRows = f.recRows;
    st.tableRect = f.tableRect;
    rwGrid = f.grid;
    rwStrip = f.strip;
    rwVideoBusy = false;
}

// The tabs below the tab row, as they are.
void drawTabs(Win* w) {
    RetroWinState& st = retroWinState();
    const float width = w->clientRect.right, height = w->clientRect.bottom;
    tabRow(w, width);
    if (st.tab == 2) {
        // The settings tab has no scale or strip, so the earlier ones are withdrawn before the
        // early return.
        rwGrid.shown = false;
        rwStrip = {};
        settingsTab(w, width, height);
        return;
    }
    statusStrip(w, 48, width);
    const float top = 48 + 30;
    w->line(leftPaneWidth, top, leftPaneWidth, height, th::dim, 1, nullptr, 0.3f);
    rwDrawLeft(w, {0, top, leftPaneWidth, height});
    rwDrawRight(w, {leftPaneWidth, top, width, height});
    // Comes last, so that the video box lies over both panes.
    drawRetroVideo(w);
}

// Puts the window's canvas back however the paint ends.
struct CanvasSwap {
    Win* w;
    Canvas* was;
    CanvasSwap(Win* win, Canvas* by) : w(win), was(win->cv) { w->cv = by; }
    ~CanvasSwap() { w->cv = was; }
};

}  // namespace

void drawRetroWin(Win* w) {
    RetroWinState& st = retroWinState();
    // Emptied before either path, since a real paint and a replay both append to these lists.
    tabClicks.clear();
    st.recRows.clear();
    retroScanSoon();
    rwPaneMode = st.tab == 1 ? 1 : 0;
    RwFrame& f = rwFrame();
    if (!frameKeepable(w)) {
        // Once a frame was painted outside the cache, the kept one is given up, so returning to
        // the computer tab starts with a real paint.
        f.kept = false;
        drawTabs(w);
        return;
    }
    // Read into a spare, so that the strings and lists keep their room.
    static RwFrameInputs current;
    frameInputs(w, current);
    // The unfolded set is compared apart from the inputs, in place. Equality of both means that
    // the stored calls would come out the same, so nothing is laid out again.
    if (f.kept && current == f.inputs && st.expanded == f.expanded) {
        drawKept(w, f);
        return;
    }
    // Withdrawn before painting and set again only at the very end. A paint that is left early, by
    // the return below or by an exception, thus can't leave a half-filled frame marked as usable.
    f.kept = false;
    RecordingCanvas keep;
    // Calls are passed on to the real canvas while they are being recorded, so this paint reaches
    // the window without a replay afterwards.
    keep.forward = w->cv;
    keep.calls.reserve(f.calls.size() + 16);
    {
        // The block's end restores the real canvas before the checks below, which look at the
        // window's canvas again, and before keep goes out of scope.
        const CanvasSwap swap(w, &keep);
        drawTabs(w);
    }
    // What the paint read may have moved as it drew (a clamped scroll, the
    // spans built anew): the inputs are read once more after it.
    if (!frameKeepable(w) || keep.switchedAntialias) return;
    f.calls = std::move(keep.calls);
    // Copied, not moved: the window still needs its own list for presses on the frame just
    // painted. The recorded calls are not needed by anyone else and can be moved.
    f.clicks = tabClicks;
    f.recRows = st.recRows;
    f.tableRect = st.tableRect;
    f.grid = rwGrid;
    f.strip = rwStrip;
    frameInputs(w, f.inputs);
    f.expanded = st.expanded;
    f.kept = true;
}
