#include "app/hot_key_actions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "accounts/acc.h"
#include "accounts/conns.h"
#include "app/clipboard.h"
#include "app/hot_keys.h"
#include "app/layout_file.h"
#include "app/layout_tree.h"
#include "app/redraw.h"
#include "app/windows.h"
#include "core/day_log.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "core/markets.h"
#include "core/mono_clock.h"
#include "core/texts.h"
#include "ladder/order_route.h"
#include "ladder/panel.h"
#include "ladder/panel_lookups.h"
#include "ladder/panel_queries.h"
#include "marketdata/feed_starter.h"
#include "marketdata/proto.h"
#include "net/host_limits.h"
#include "settings/state_files.h"
#include "ui/win.h"

HotKeyHooks hotKeyHooks;

HotKeyState& hotKeyState() {
    static HotKeyState s;
    return s;
}

namespace {
constexpr int minCompression = 1, maxCompression = 100000;
constexpr std::int64_t resyncEveryMs = 3000;

// What an order may carry: a price or quantity that is not a number, not
// finite or not above 0 (a broken book row, a volume read as inf, a step of
// 0) never reaches an account.
bool usable(double v) { return std::isfinite(v) && v > 0; }

struct Book {
    double bid = NAN, ask = NAN;
    bool known() const { return usable(bid) && usable(ask); }
    double mid() const { return known() ? (ask + bid) / 2 : NAN; }
};

// The best price of one side, NaN for an empty side or one no order may use.
template <class Side>
double bestOf(const Side& side) {
    return !side.empty() && usable(side.begin()->first) ? side.begin()->first : NAN;
}

Book bookOf(Market& m) {
    Book b;
    std::lock_guard lock(m.mu);
    b.bid = bestOf(m.bids);
    b.ask = bestOf(m.asks);
    return b;
}

SymbolInfo infoOf(Market& m) {
    std::lock_guard lock(m.mu);
    return m.info;
}

enum class Cancel { Limits, Stops, All };

// Every symbol in use that holds orders, on the account that serves it: demo
// and replay symbols are cancelled on their own accounts, not only the live
// ones; a symbol without orders sends no cancel to its exchange.
void cancelEverywhere(Cancel what) {
    for (const SymbolInfo& s : symbolsWithOrders()) {
        Acc& acc = servingAccount(s);
        if (what == Cancel::Limits) acc.cancelLimits(s);
        else if (what == Cancel::Stops) acc.cancelStops(s);
        else acc.cancelAll(s);
    }
}



void placeLimit(Panel& panel, Acc& acc, const SymbolInfo& s, bool buy, double price) {
    if (!usable(price)) return;
    if (closeModeOk(panel.id, acc, s, buy)) {
        closeOrderRequest(acc, s, price);
        return;
    }
    const double qty = activeVolumeRounded(s, panel, price);
    if (usable(qty)) {
        acc.limit(s, buy, price, qty, Reduce::No);
        return;
    }
    // A step of 0 or a price far below the step: the catalogue row is broken.
    DayLog::write(symbolLabel(s) + ": заявка не отправлена — количество " + numStr(qty) + " (шаг " + numStr(s.step) +
                      ")",
                  true);
}

void toggleLevel(std::vector<double>& levels, double p, double closeBy) {
    for (auto it = levels.begin(); it != levels.end(); ++it)
        if (std::fabs(*it - p) < closeBy) {
            levels.erase(it);
            return;
        }
    levels.push_back(p);
}

void resync(Panel& panel, Market& m, const SymbolInfo& s, const Book& book, Acc& acc) {
    HotKeyState& st = hotKeyState();
    keepSyncMid(s.key(), book.bid, book.ask);
    const std::int64_t now = uptimeMs();
    auto it = st.lastResyncMs.find(panel.id);
    if (it == st.lastResyncMs.end() || now - it->second >= resyncEveryMs) {
        st.lastResyncMs[panel.id] = now;
        // The snapshot's address from a copy: the feed thread owns the market.
        std::string host;
        if (std::unique_ptr<Proto> proto = makeProto(s.market)) {
            Market copy(s);
            host = proto->snapshotUrl(copy).host;
        }
        const std::int64_t leftMs = host.empty() ? 0 : HostLimits::instance().pauseLeft(host);
        if (leftMs > 0) {
            appJournal.add(s.base + "/" + s.quote + ": биржа ограничила запросы — стакан обновится после паузы (" +
                               std::to_string((leftMs + 999) / 1000) + " с)",
                           true, false, s.key());
        } else {
            m.resubscribe.store(true);   // the feed reloads the order book
        }
    }
    if (hotKeyHooks.spotEntryReset) hotKeyHooks.spotEntryReset(s);
    acc.sync(s);
}

// Actions on the symbol of a panel that has a market.
void symbolAct(Win* w, Panel& panel, int action) {
    std::shared_ptr<Market> market = panel.market;
    SymbolInfo s = infoOf(*market);
    if (s.replay == 0) s.replay = replayOfKey(panel.key);
    Acc& acc = servingAccount(s);
    const Book book = bookOf(*market);
    if (hotKeyHooks.autoMinVolume) hotKeyHooks.autoMinVolume(&panel);
    const double t = s.tick;
    auto mousePrice = [&] {
        const double p = hotKeyHooks.priceUnderMouse ? hotKeyHooks.priceUnderMouse(w, panel) : NAN;
        return p > 0 ? p : NAN;
    };
    HotKeyState& st = hotKeyState();
    switch (action) {
        case 16: {
            const std::string text =
                hotKeyHooks.symbolCopyText ? hotKeyHooks.symbolCopyText(s) : defaultCopyText(s);
            if (text.empty()) break;
            if (hotKeyHooks.copyText) hotKeyHooks.copyText(w ? w->hwnd : nullptr, text);
            else copyToClipboard(w ? w->hwnd : nullptr, text);
            break;
        }
        case 21:
            if (hotKeyHooks.instrumentSearch) hotKeyHooks.instrumentSearch(panel);
            break;
        case 25:
            if (book.known()) placeLimit(panel, acc, s, true, book.bid);
            break;
        case 26:
            if (book.known()) placeLimit(panel, acc, s, true, joinBidPrice(book.bid, book.ask, t));
            break;
        case 27:
            if (book.known()) placeLimit(panel, acc, s, false, book.ask);
            break;
        case 28:
            if (book.known()) placeLimit(panel, acc, s, false, joinAskPrice(book.bid, book.ask, t));
            break;
        case 29: {
            const double q = acc.position(s).qty;
            if (std::fabs(q) >= 0.5 * s.step && usable(2 * std::fabs(q)) && book.known()) {
                const bool buy = q < 0;
                acc.market(s, buy, 2 * std::fabs(q), buy ? book.ask : book.bid, Reduce::No);
            }
            break;
        }
        case 35: acc.cancelLimits(s); break;
        case 36: acc.cancelStops(s); break;
        case 37: {
            const double p = mousePrice();
            if (!std::isnan(p)) toggleLevel(st.levels[panel.key], p, 0.5 * panel.compression * t);
            break;
        }
        case 40:
            if (st.rulerPanel == panel.id) {
                st.rulerPanel = 0;
                st.rulerPrice = NAN;
            } else if (const double p = mousePrice(); !std::isnan(p)) {
                st.rulerPanel = panel.id;
                st.rulerPrice = p;
            }
            break;
        case 41:
            panel.compression = nextCompression(panel.compression);
            layoutDirty = true;
            break;
        case 42: compressStep(panel, 10); break;
        case 43: compressStep(panel, -10); break;
        case 44: compressStep(panel, 100); break;
        case 45: compressStep(panel, -100); break;
        case 46: resync(panel, *market, s, book, acc); break;
        case 47:
            if (hotKeyHooks.spotEntryReset) hotKeyHooks.spotEntryReset(s);
            acc.hidePosition(s);
            break;
        case 55:
            // The price function holds the market: the account may call it
            // later, on its own thread.
            acc.close(s, [market](bool buy) {
                std::lock_guard lock(market->mu);
                return buy ? bestOf(market->asks) : bestOf(market->bids);
            });
            break;
        case 56: acc.breakEven(s, book.mid()); break;
        case 60:
            if (hotKeyHooks.marketPicker) hotKeyHooks.marketPicker(s.base, s.market, "");
            break;
        default: break;
    }
}

bool connectionOn(Exch m) {
    for (const Conn& c : conns)
        if (c.exch == m && c.enabled) return true;
    return false;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string exchangeKeyOf(Exch m) {
    std::string k = hotKeyHooks.exchangeKey ? hotKeyHooks.exchangeKey(m) : std::string();
    if (k.empty() && m >= 0 && m < marketCount) k = marketTable[m].code;
    return upper(k);
}

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool isAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void pasteTicker(Panel& panel) {
    if (!hotKeyHooks.clipboardText) return;
    const std::string text = hotKeyHooks.clipboardText();
    if (text.empty()) return;
    const int own = panel.market ? infoOf(*panel.market).market : -1;
    bool split = false;
    const std::string key = pastedSymbol(text, own, split);
    if (key.empty()) {
        if (split) appJournal.add("Вставка: " + text + " — подключение не включено или рынка нет", true, false, "");
        return;
    }
    if (hotKeyHooks.panelLeaveOk && !hotKeyHooks.panelLeaveOk(panel, key)) return;
    panelSetSymbol(panel, key);
    layoutDirty = true;
}

// Whether two coins of action 48 are the same coin under different names.
bool inOnePairGroup(const std::string& a, const std::string& b) {
    for (const std::string& line : comboPairs) {
        const std::vector<std::string> words = splitUpper(line);
        if (listHasUpper(words, a) && listHasUpper(words, b)) return true;
    }
    return false;
}

bool isSubsequence(const std::string& shorter, const std::string& longer) {
    std::size_t j = 0;
    for (char c : longer)
        if (j < shorter.size() && shorter[j] == c) ++j;
    return j == shorter.size();
}

std::string compareName(const SymbolInfo& s, const std::string& key) {
    if (comboExcluded.count(key)) return s.base;
    const bool hyperSpot = s.market == 5;
    return coinName(s.base, hyperSpot ? StripWrapped::Yes : StripWrapped::No, [](std::string_view coin) {
        SymbolCatalogue& cat = symbolCatalogue();
        std::lock_guard lock(cat.mu);
        for (const SymbolInfo& r : cat.rows)
            if (r.base == coin) return true;
        return false;
    });
}

bool sameCoin(const SymbolInfo& src, const std::string& srcKey, double u, const SymbolInfo& dst,
              const std::string& dstKey, double v) {
    if (inOnePairGroup(upper(src.base), upper(dst.base))) return true;
    const std::string a = compareName(src, srcKey), b = compareName(dst, dstKey);
    if (std::isnan(v)) v = 0;
    const bool both = u > 0 && v > 0;
    const double r = both ? std::fabs(v / u - 1) : 0;
    if (a == b) return !both || r <= 0.2;
    const std::string& shorter = a.size() <= b.size() ? a : b;
    const std::string& longer = a.size() <= b.size() ? b : a;
    if (shorter.size() < 3 || shorter.size() * 2 < longer.size() || shorter[0] != longer[0]) return false;
    return isSubsequence(shorter, longer) && both && r < 0.03;
}

void compressionToCoin(Panel& panel) {
    if (panel.kind != ladderPanel || !panel.market) return;
    const double u = panel.centre;
    if (!(u > 0)) return;
    const SymbolInfo src = infoOf(*panel.market);
    const double rowStep = panel.compression * src.tick;
    int matches = 0;
    for (auto& [id, other] : panelRegistry) {
        if (id == panel.id || other->kind != ladderPanel || !other->market) continue;
        const SymbolInfo dst = infoOf(*other->market);
        if (!(dst.tick > 0)) continue;
        if (!sameCoin(src, panel.key, u, dst, other->key, other->centre)) continue;
        const double w = other->centre > 0 ? other->centre : u;
        const long c = std::lround(rowStep / u * w / dst.tick);
        other->compression = static_cast<std::int32_t>(std::clamp<long>(c, minCompression, maxCompression));
        ++matches;
    }
    layoutDirty = true;
    appJournal.add("Сжатие: шаг " + priceText(src.tick, src.sigDigits, src.maxDecimals, rowStep) + " — на " +
                       std::to_string(matches + 1) + " стакан(ов) " + src.base,
                   false, false, panel.key);
}

// Takes the panel's coin out of a combination window; the window may be
// destroyed, so nothing touches it afterwards.
void excludeFromCombo(Win* w, Panel* panel) {
    if (!w || !w->combo || !panel || !panel->market) {
        appJournal.add("End — исключение работает над стаканом комбо-окна", false, false, "");
        return;
    }
    const std::string key = panel->key;
    comboExcluded.insert(key);
    comboExSave();
    std::vector<std::int32_t> ids;
    for (const auto& [id, p] : panelRegistry)
        if (p->key == key && findPanelLeaf(w->tree, id)) ids.push_back(id);
    for (std::int32_t id : ids) {
        w->removePanel(id);
        if (w->expandedPanel == id) w->expandedPanel = 0;
        if (panelCloseHook) panelCloseHook(id);
    }
    appJournal.add("Исключено из комбо: " + key + " (вернуть — Настройки → Комбо-окно)", false, false, "");
    invalidateAll();
    layoutDirty = true;
    if (layoutHasNoPanels(w->tree)) winOs().destroy(w->hwnd);
}

void toggleExpanded(Panel& panel) {
    for (Win* win : winList) {
        if (!win->tree || !findPanelLeaf(win->tree, panel.id)) continue;
        win->expandedPanel = win->expandedPanel == panel.id ? 0 : panel.id;
    }
    invalidateAll();
}

void emptyLadder(Win* w, Panel& panel) {
    if (panel.kind != ladderPanel || panel.key.empty()) return;
    Win* asker = w ? w : currentWin;
    if (hotKeyHooks.closeLadderAsk && !hotKeyHooks.closeLadderAsk(asker, {panel.id})) return;
    hotKeyState().keptSymbol[panel.id] = panel.key;
    panelSetSymbol(panel, "");
    layoutDirty = true;
    appJournal.add("Стакан очищен — Ctrl+Z вернёт монету", false, true, "");
}
}  // namespace

std::string defaultCopyText(const SymbolInfo& s) {
    if (s.market < 0 || s.market >= marketCount) return {};
    return std::string(marketTable[s.market].code) + ":" + (marketTable[s.market].spot ? "S" : "F") + ":" + s.base +
           s.quote;
}

bool restoreKeptSymbol(Panel& panel) {
    auto& kept = hotKeyState().keptSymbol;
    const auto it = kept.find(panel.id);
    if (it == kept.end()) return false;
    const std::string key = it->second;
    kept.erase(it);
    panelSetSymbol(panel, key);
    layoutDirty = true;
    return true;
}

std::string pastedSymbol(const std::string& text, int own, bool& split) {
    split = false;
    // Split form: "code:S|F:pair"; a third ':' stays in the pair.
    std::vector<std::string> tokens;
    std::string cur;
    for (unsigned char c : text) {
        if (isSpace(c)) continue;
        if (c == ':' && tokens.size() <= 1) {
            tokens.push_back(cur);
            cur.clear();
            continue;
        }
        cur += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    if (!cur.empty()) tokens.push_back(cur);
    SymbolCatalogue& cat = symbolCatalogue();
    if (tokens.size() == 3 && (tokens[1] == "S" || tokens[1] == "F")) {
        split = true;
        const bool spot = tokens[1] == "S";
        std::lock_guard lock(cat.mu);
        for (const SymbolInfo& s : cat.rows) {
            if (s.market < 0 || s.market >= marketCount || marketTable[s.market].spot != spot) continue;
            if (exchangeKeyOf(s.market) != tokens[0] || !connectionOn(s.market)) continue;
            if (upper(s.base + s.quote) == tokens[2] || upper(s.symbol) == tokens[2]) return s.key();
        }
        return {};
    }
    // Free form: the letters and digits up to the first break after some.
    std::string word;
    for (unsigned char c : text) {
        if (isAlnum(c)) word += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        else if (!word.empty() && (c == '\n' || c == '\r' || c == ' ' || c == '.')) break;
    }
    if (word.empty() || word.size() > 30) return {};
    auto matches = [&](const SymbolInfo& s) {
        const std::string label = upper(s.base + s.quote);
        return upper(s.symbol) == word || label == word || label == word + "USDT" || upper(s.base) == word;
    };
    std::lock_guard lock(cat.mu);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 0 && own < 0) continue;
        for (const SymbolInfo& s : cat.rows) {
            if (pass == 0 && s.market != own) continue;
            if (connectionOn(s.market) && matches(s)) return s.key();
        }
    }
    return {};
}

double joinBidPrice(double b, double a, double t) { return b + t < a - t / 2 ? b + t : b; }
double joinAskPrice(double b, double a, double t) { return b + t / 2 < a - t ? a - t : a; }

int nextCompression(int compression) {
    for (int c : {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000})
        if (c > compression) return c;
    return 1;
}

void compressStep(Panel& panel, int n) {
    if (n == 0) return;
    const long long c = std::llabs(n);
    const long long cur = panel.compression;
    long long next = n > 0 ? c * (cur / c + 1) : cur - ((cur + c - 1) % c) - 1;
    next = std::clamp<long long>(next, minCompression, maxCompression);
    panel.compression = static_cast<std::int32_t>(next);
    layoutDirty = true;
}

void doAct(Win* w, Panel* panel, int action) {
    switch (action) {
        case 0:
            for (auto& [id, p] : panelRegistry) p->centre = NAN;
            return;
        case 1: cancelEverywhere(Cancel::Limits); return;
        case 2: cancelEverywhere(Cancel::Stops); return;
        case 3: cancelEverywhere(Cancel::All); return;
        case 4:
        case 5:
        case 6:
        case 9: {
            const std::int32_t kind = action == 4 ? settingsWin : action == 5 ? finWin : action == 6 ? dealsWin : noticesWin;
            if (hotKeyHooks.toggleToolWin) hotKeyHooks.toggleToolWin(kind);
            return;
        }
        case 7:
            if (hotKeyHooks.newTradingWin) hotKeyHooks.newTradingWin();
            return;
        case 8:
        case 10:
            if (hotKeyHooks.listPanelWin) hotKeyHooks.listPanelWin(action == 8 ? watchPanel : screenerPanel);
            return;
        case 12:
            if (panel && panel->market && hotKeyHooks.openChartWin) hotKeyHooks.openChartWin(*panel);
            return;
        case 14:
        case 15: {
            if (!w || w->tabs.size() < 2) return;
            const int n = static_cast<int>(w->tabs.size());
            const int step = action == 14 ? 1 : -1;
            w->switchTab((n + (w->activeTab + step) % n) % n);
            layoutDirty = true;
            return;
        }
        case 62: excludeFromCombo(w, panel); return;
        case 39: {
            HotKeyState& st = hotKeyState();
            st.levels.clear();
            st.alertLevels.clear();
            st.rulerPanel = 0;
            st.rulerPrice = NAN;
            appJournal.add("Уровни стёрты", false, false, "");
            return;
        }
        default: break;
    }
    if (!panel) return;
    switch (action) {
        case 17: pasteTicker(*panel); return;
        case 18: emptyLadder(w, *panel); return;
        case 20: toggleExpanded(*panel); return;
        case 48: compressionToCoin(*panel); return;

        case 23:
            if (panel->market && hotKeyHooks.marketPicker)
                hotKeyHooks.marketPicker(infoOf(*panel->market).base, -1, panel->key);
            return;
        case 49:
        case 50:
        case 51:
        case 52:
        case 53:
            panel->volumeIndex = action - 49;
            panel->storeParamsIfKeyed();
            layoutDirty = true;
            return;
        default: break;
    }
    if (panel->market) symbolAct(w, *panel, action);
}
