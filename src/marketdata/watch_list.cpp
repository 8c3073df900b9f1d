#include "marketdata/watch_list.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/file_writer.h"
#include "core/format.h"
#include "core/json.h"
#include "core/market.h"
#include "core/markets.h"
#include "core/thread_guard.h"
#include "marketdata/candles_rest.h"
#include "marketdata/day_opens.h"
#include "marketdata/feed_day_open.h"

namespace {

std::mutex hooksMu;     // the hooks are installed on the UI thread and read by the poll thread
WatchUiHooks uiHooks;
WatchPollHooks pollHooks;
std::atomic<bool> watchPollBusy{false};

WatchUiHooks ui() {
    std::lock_guard lock(hooksMu);
    return uiHooks;
}

WatchPollHooks poll() {
    std::lock_guard lock(hooksMu);
    return pollHooks;
}

std::wstring watchPath() { return dataDir() + L"\\watch.txt"; }
std::wstring dayOpenPath() { return dataDir() + L"\\dayopen2.txt"; }

// The lines of a file read in text mode: split at LF, one CR before it dropped.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return out;
}

std::vector<std::string_view> wordsOf(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

bool wholeInt(std::string_view w, int& out) {
    if (!w.empty() && w.front() == '+') w.remove_prefix(1);
    const auto r = std::from_chars(w.data(), w.data() + w.size(), out);
    return r.ec == std::errc() && r.ptr == w.data() + w.size() && !w.empty();
}

// A number as a text stream writes it by default ("%g"); NaN as "nan".
std::string streamNum(double v) {
    if (std::isnan(v)) return "nan";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

double boundOf(const std::vector<std::string_view>& words, std::size_t i) {
    if (i >= words.size() || words[i] == "nan") return NAN;
    return decimalPrefix(words[i]);
}

// A typed bound: "," as decimal mark, an empty field no bound.
// A typed bound: ',' reads as '.', an empty field (or blanks) is no bound.
// False when the text is not one finite number as a whole.
bool typedBound(std::wstring text, double& out) {
    for (wchar_t& c : text)
        if (c == L',') c = L'.';
    const std::string t = toUtf8(text);
    const std::size_t first = t.find_first_not_of(" \t");
    if (first == std::string::npos) {
        out = NAN;
        return true;
    }
    const std::size_t last = t.find_last_not_of(" \t");
    const std::string word = t.substr(first, last - first + 1);
    const char* begin = word.c_str();
    char* end = nullptr;
    const bool digit = word.find_first_of("0123456789") != std::string::npos && word.find_first_of("xX") == std::string::npos;
    const double v = std::strtod(begin, &end);   // the C locale, which this program never changes
    if (!digit || end != begin + word.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

std::wstring boundText(double v) {
    if (std::isnan(v)) return {};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return toWide(buf);
}

void logBadLines(const char* file, const std::vector<std::size_t>& bad) {
    for (std::size_t n : bad)
        DayLog::write(std::string(file) + ": строка " + std::to_string(n) +
                          " не прочитана (неверное значение) — пропущена",
                      true);
    if (!bad.empty()) keepAsideBeforeWrite(dataDir() + L"\\" + toWide(file), "строки пропущены");
}

void repaint() {
    const WatchUiHooks h = ui();
    if (h.invalidateAll) h.invalidateAll();
}

}  // namespace

WatchFilter& watchFilter() {
    static WatchFilter f;
    return f;
}

void WatchEdit::close() {
    panel = 0;
    column = -1;
    field = 0;
    text0.clear();
    text1.clear();
}

WatchEdit& watchEdit() {
    static WatchEdit e;
    return e;
}

void setWatchUiHooks(WatchUiHooks h) {
    std::lock_guard lock(hooksMu);
    uiHooks = std::move(h);
}

WatchUiHooks watchUiHooks() { return ui(); }

WatchPollHooks watchPollHooks() { return poll(); }

void setWatchPollHooks(WatchPollHooks h) {
    std::lock_guard lock(hooksMu);
    pollHooks = std::move(h);
}

// ---- files -------------------------------------------------------------------

std::string watchText(const WatchFilter& f) {
    std::string out = "hidden";
    for (int m : f.hidden) out += " " + std::to_string(m);
    out += "\r\ncoin " + (f.coin.empty() ? std::string("-") : f.coin);
    out += "\r\nday " + streamNum(f.dayFrom) + " " + streamNum(f.dayTo) + "\r\n";
    return out;
}

std::vector<std::size_t> watchParse(std::string_view text, WatchFilter& f) {
    std::vector<std::size_t> bad;
    const auto lines = linesOf(text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const auto words = wordsOf(lines[n]);
        if (words.empty()) continue;
        if (words[0] == "hidden") {
            for (std::size_t i = 1; i < words.size(); ++i) {
                int m = 0;
                if (!wholeInt(words[i], m)) {
                    // The rest of the line is not read: the markets before
                    // the bad word stay hidden, the others show.
                    bad.push_back(n + 1);
                    break;
                }
                if (m >= 0 && m < marketCount) f.hidden.insert(m);
            }
        } else if (words[0] == "coin") {
            if (words.size() > 1) f.coin = words[1] == "-" ? std::string() : std::string(words[1]);
        } else if (words[0] == "day") {
            f.dayFrom = boundOf(words, 1);
            f.dayTo = boundOf(words, 2);
        }
    }
    return bad;
}

std::vector<std::size_t> dayOpenParse(std::string_view text, int64_t today, int64_t& dayNumber,
                                      std::unordered_map<std::string, double>& opens) {
    std::vector<std::size_t> bad;
    const auto lines = linesOf(text);
    if (lines.empty()) return bad;
    const auto first = wordsOf(lines[0]);
    long long day = 0;
    // A file of an earlier day (or without a day) is ignored whole; the next
    // save replaces it.
    if (first.size() != 1 || !readInt(first[0], day).ok || day != today) return bad;
    dayNumber = today;
    for (std::size_t n = 1; n < lines.size(); ++n) {
        const auto words = wordsOf(lines[n]);
        if (words.empty()) continue;
        double price = NAN;
        if (words.size() != 2 || words[0].find(':') == std::string_view::npos || !readNum(words[1], price).ok ||
            !std::isfinite(price) || price <= 0) {
            bad.push_back(n + 1);
            continue;
        }
        opens[std::string(words[0])] = price;
    }
    return bad;
}

void watchLoad() {
    logBadLines("watch.txt", watchParse(loadStateFile(watchPath()).text, watchFilter()));
    const std::string text = loadStateFile(dayOpenPath()).text;
    const int64_t today = dayOpenWallMs() / dayMs;
    std::vector<std::size_t> bad;
    {
        DayOpenState& s = dayOpenState();
        std::lock_guard lock(s.lock);
        bad = dayOpenParse(text, today, s.dayNumber, s.dayOpens);
    }
    logBadLines("dayopen2.txt", bad);
}

// Every click on the filter saves: the disk is the writer thread's business.
void watchSave() { queueFileWrite(watchPath(), watchText(watchFilter())); }

double decimalPrefix(std::string_view t) {
    std::size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    const std::size_t start = i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return 0;
    std::size_t end = i;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
        const std::size_t expStart = j;
        while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
        if (j > expStart) end = j;
    }
    // strtod follows the C locale, which this program never changes.
    const std::string s(t.substr(start, end - start));
    return std::strtod(s.c_str(), nullptr);
}

// ---- editor ------------------------------------------------------------------

void watchEditOpen(int panel, int column) {
    WatchEdit& e = watchEdit();
    const WatchFilter& f = watchFilter();
    e.close();
    e.panel = panel;
    e.column = column;
    if (column == 1) e.text0 = toWide(f.coin);
    if (column == 2) {
        e.text0 = boundText(f.dayFrom);
        e.text1 = boundText(f.dayTo);
    }
}

bool watchEditCommit() {
    WatchEdit& e = watchEdit();
    WatchFilter& f = watchFilter();
    if (e.column == 1) f.coin = toUtf8(e.text0);
    bool ok = true;
    if (e.column == 2) {
        std::wstring* texts[2] = {&e.text0, &e.text1};
        double* bounds[2] = {&f.dayFrom, &f.dayTo};
        for (int k = 0; k < 2; ++k) {
            double v = NAN;
            if (typedBound(*texts[k], v)) {
                *bounds[k] = v;
                continue;
            }
            // The bound stays as it was; the field shows it again.
            ok = false;
            DayLog::write("Фильтр «День»: «" + toUtf8(*texts[k]) + "» — не число, граница не изменена", true);
            *texts[k] = boundText(*bounds[k]);
        }
    }
    watchSave();
    return ok;
}

bool watchEditKey(int vk) {
    WatchEdit& e = watchEdit();
    if (e.panel == 0) return false;
    const WatchUiHooks h = ui();
    const bool hovered = h.hoverPanelId && h.hoverPanelId() == e.panel;
    if (e.column != 1 && e.column != 2) {
        // The market chips take no typing; hot keys stay with the ladders.
        if (vk != vkEscape || !hovered) return false;
        e.close();
        return true;
    }
    // A text cell is being edited: every key is the editor's, wherever the
    // mouse went ("O" would otherwise cancel every order). The characters
    // themselves arrive through the panel's character input.
    switch (vk) {
    case vkEscape:
        e.close();
        break;
    case vkEnter:
        watchEditCommit();
        e.close();
        break;
    case vkTab:
        if (e.column == 2) e.field ^= 1;   // the coin column has one field
        break;
    case vkBack:
        if (h.backspace) {
            h.backspace(e.focused());
        } else if (!e.focused().empty()) {
            e.focused().pop_back();
        }
        break;
    default:
        break;
    }
    return true;
}

bool watchKeyDown(int vk, const std::function<void(int vk)>& hotKey) {
    if (watchEditKey(vk)) {
        repaint();
        return true;
    }
    if (hotKey) hotKey(vk);
    return false;
}

void watchToggleMarket(int market) {
    WatchFilter& f = watchFilter();
    if (!f.hidden.erase(market)) f.hidden.insert(market);
    watchSave();
}

void watchResetColumn(int column) {
    WatchFilter& f = watchFilter();
    if (column == 0) f.hidden.clear();
    if (column == 1) f.coin.clear();
    if (column == 2) f.dayFrom = f.dayTo = NAN;
    watchSave();
}

void watchResetAll() {
    watchFilter() = WatchFilter{};
    watchEdit().close();
    watchSave();
}

// ---- rows of the list panel ---------------------------------------------------

namespace {

double changeOf(double price, double open) {
    if (!(price > 0) || !(open > 0) || !std::isfinite(price) || !std::isfinite(open)) return NAN;
    return (price / open - 1) * 100;
}

std::string upperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace

WatchChange watchRowChange(const SymbolInfo& s, Market* m) {
    const std::string key = s.key();
    double pct = NAN;
    if (m) {
        std::lock_guard mlock(m->mu);   // the market before the day-open lock
        double price = m->tape.empty() ? NAN : m->tape.back().price;
        if (!(price > 0) && !m->bids.empty() && !m->asks.empty())
            price = (m->bids.begin()->first + m->asks.begin()->first) / 2;
        double open = m->dayOpen;
        if (!(open > 0)) {
            DayOpenState& d = dayOpenState();
            std::lock_guard lock(d.lock);
            const auto it = d.dayOpens.find(key);
            if (it != d.dayOpens.end()) open = it->second;
        }
        pct = changeOf(price, open);
    }
    if (std::isnan(pct)) {
        DayOpenState& d = dayOpenState();
        std::lock_guard lock(d.lock);
        const auto p = d.lastPrices.find(key);
        const auto o = d.dayOpens.find(key);
        if (p != d.lastPrices.end() && o != d.dayOpens.end()) pct = changeOf(p->second, o->second);
    }
    if (!std::isnan(pct)) return {pct, true};
    if (std::isfinite(s.change24h) && s.change24h != 0) return {s.change24h, false};
    return {};
}

bool watchKeeps(const WatchFilter& f, const SymbolInfo& s, const WatchChange& c) {
    if (f.hidden.count(s.market)) return false;
    if (!f.coin.empty()) {
        const std::string coin = upperAscii(f.coin);
        if ((s.base + s.quote).find(coin) == std::string::npos &&
            (s.base + "/" + s.quote).find(coin) == std::string::npos)
            return false;
    }
    if (std::isnan(f.dayFrom) && std::isnan(f.dayTo)) return true;
    if (std::isnan(c.pct)) return false;
    if (!std::isnan(f.dayFrom) && c.pct < f.dayFrom) return false;
    if (!std::isnan(f.dayTo) && c.pct > f.dayTo) return false;
    return true;
}

double cachedDayOpen(const std::string& key) {
    DayOpenState& d = dayOpenState();
    std::lock_guard lock(d.lock);
    const auto it = d.dayOpens.find(key);
    return it == d.dayOpens.end() ? NAN : it->second;
}

// ---- poll --------------------------------------------------------------------

bool tickerHasDayOpen(int market) { return market >= 6 && market <= 9; }   // OKF OKS BGF BGS

bool watchPollRunning() { return watchPollBusy.load(); }

void watchPoll(bool askOpens) {
    if (watchPollBusy.exchange(true)) return;
    const WatchPollHooks h = poll();
    std::vector<int> markets = h.enabledMarkets ? h.enabledMarkets() : std::vector<int>{};
    try {
        startDetached([markets = std::move(markets), askOpens] {
            runGuarded("опрос списка наблюдения", [&] { watchPollRun(markets, askOpens); });
            watchPollBusy = false;
        });
    } catch (const std::exception&) {
        watchPollBusy = false;   // no thread: the next tick tries again
    }
}

void watchPollRun(const std::vector<int>& markets, bool askOpens) {
    const WatchPollHooks h = poll();
    DayOpenState& s = dayOpenState();
    for (int m : markets) {
        if (m < 0 || m >= marketCount || !h.tickers) continue;
        Tickers24 t;
        try {
            t = h.tickers(m);
        } catch (...) {
            continue;   // the next market follows
        }
        if (t.empty()) continue;
        const std::string prefix = std::string(marketTable[m].code) + ":";
        std::lock_guard lock(s.lock);
        watchDayRoll();
        for (const auto& [symbol, tick] : t) {
            const std::string key = prefix + symbol;
            s.lastPrices[key] = tick.last;
            if (tickerHasDayOpen(m) && tick.utcOpen > 0 && std::isfinite(tick.utcOpen)) s.dayOpens[key] = tick.utcOpen;
        }
    }
    if (!askOpens) return;
    const std::set<int> polled(markets.begin(), markets.end());
    std::vector<SymbolInfo> ask;
    {
        SymbolCatalogue& c = symbolCatalogue();
        std::lock_guard catLock(c.mu);   // the catalogue before the day-open lock
        std::lock_guard lock(s.lock);
        for (const SymbolInfo& row : c.rows) {
            if (!polled.count(row.market)) continue;
            const std::string key = row.key();
            if (s.dayOpens.count(key)) continue;
            if (!s.dayAsked.count(key) || s.dayFails.count(key)) ask.push_back(row);
        }
    }
    // askDayOpen applies the failure and retry rules.
    for (const SymbolInfo& row : ask) askDayOpen(row);
    dayOpenFlush();
}
