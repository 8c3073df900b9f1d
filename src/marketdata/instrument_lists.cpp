#include "marketdata/instrument_lists.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "core/data_folder.h"
#include "core/format.h"
#include "core/thread_guard.h"
#include "net/http.h"

std::array<std::atomic<bool>, marketCount> listBusy{};
std::array<std::atomic<bool>, marketCount> listLoaded{};
std::array<std::atomic<int32_t>, marketCount> listCount{};
std::array<std::atomic<bool>, marketCount> listAnnounced{};
std::atomic<bool> listsChanged{false};

namespace {

ListDeps defaultDeps() {
    ListDeps d;
    d.get = [](const std::string& host, const std::string& path) { return winGet(host, path); };
    d.post = [](const std::string& host, const std::string& path, const std::string& body) {
        return winPost(host, path, body);
    };
    d.sleepMs = [](int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    d.load = [](Exch m, const ProtoGet& get, const ProtoPost& post) {
        return loadInstruments(m, get, post);
    };
    d.spawn = [](std::function<void()> body) { startDetached(std::move(body)); };
    return d;
}

std::mutex depsMu;
ListDeps& deps() {
    static ListDeps d = defaultDeps();
    return d;
}
ListDeps currentDeps() {
    std::lock_guard lk(depsMu);
    return deps();
}

bool validMarket(Exch m) { return m >= 0 && m < marketCount; }

// Under the catalogue mutex: the market's rows replaced, the whole catalogue
// sorted by volume, largest first.
void putRows(SymbolCatalogue& c, Exch m, const std::vector<SymbolInfo>& rows) {
    std::erase_if(c.rows, [m](const SymbolInfo& s) { return s.market == m; });
    c.rows.insert(c.rows.end(), rows.begin(), rows.end());
    std::stable_sort(c.rows.begin(), c.rows.end(), [](const SymbolInfo& a, const SymbolInfo& b) {
        return a.volume24h > b.volume24h;
    });
    ++c.gen;
}

int32_t countRows(const SymbolCatalogue& c, Exch m) {
    return static_cast<int32_t>(
        std::count_if(c.rows.begin(), c.rows.end(), [m](const SymbolInfo& s) { return s.market == m; }));
}

// The leading decimal number of a field ("12.5x" -> 12.5); 0 when it has none.
double leadingDouble(std::string_view f) {
    size_t i = 0;
    if (i < f.size() && (f[i] == '-' || f[i] == '+')) ++i;
    size_t digits = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i, ++digits;
    if (i < f.size() && f[i] == '.') {
        ++i;
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (i < f.size() && (f[i] == 'e' || f[i] == 'E')) {
        size_t j = i + 1;
        if (j < f.size() && (f[j] == '-' || f[j] == '+')) ++j;
        size_t expDigits = 0;
        while (j < f.size() && f[j] >= '0' && f[j] <= '9') ++j, ++expDigits;
        if (expDigits > 0) i = j;
    }
    size_t from = (f[0] == '+') ? 1 : 0;
    double v = 0;
    std::from_chars(f.data() + from, f.data() + i, v, std::chars_format::general);
    return v;
}

int32_t leadingInt(std::string_view f) {
    size_t i = 0;
    bool neg = false;
    if (i < f.size() && (f[i] == '-' || f[i] == '+')) neg = f[i++] == '-';
    long long v = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9' && v < 1'000'000'000) v = v * 10 + (f[i++] - '0');
    return static_cast<int32_t>(neg ? -v : v);
}

void putNumber(std::string& out, double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    out += buf;
}

}  // namespace

void setListDeps(ListDeps d) {
    std::lock_guard lk(depsMu);
    ListDeps base = defaultDeps();
    if (!d.get) d.get = base.get;
    if (!d.post) d.post = base.post;
    if (!d.sleepMs) d.sleepMs = base.sleepMs;
    if (!d.load) d.load = base.load;
    if (!d.spawn) d.spawn = base.spawn;
    deps() = std::move(d);
}

void resetListDeps() {
    std::lock_guard lk(depsMu);
    deps() = defaultDeps();
}

ListFetch loadInstruments(Exch m, const ProtoGet& get, const ProtoPost& post) {
    if (!validMarket(m)) return {};
    const std::string code = marketTable[m].code;
    const bool spot = marketTable[m].spot;
    const std::string ex = code.substr(0, 2);
    if (ex == "BN" || ex == "AS") return fetchBinance(m, get);
    if (ex == "BY") return fetchBybit(get, spot);
    if (ex == "HL") return fetchHyperliquid(post, spot);
    if (ex == "OK") return fetchOkx(get, spot);
    if (ex == "BG") return fetchBitget(get, spot);
    if (ex == "GT") return fetchGate(get, spot);
    if (ex == "MX") return fetchMexc(get, spot);
    if (ex == "BX") return fetchBingx(get, spot);
    if (ex == "KC") return fetchKucoin(get, spot);
    if (ex == "HX") return fetchHtx(get, spot);
    if (ex == "LT") return fetchLighter(get, spot);
    if (ex == "KR") return fetchKraken(get);
    if (ex == "PL") return fetchPoloniex(get);
    return {};
}

std::wstring marketsFilePath(Exch m) {
    std::wstring code = validMarket(m) ? toWide(marketTable[m].code) : L"";
    return dataDir() + L"\\markets_" + code + L".txt";
}

bool readMarketsLine(std::string_view line, Exch m, SymbolInfo& s) {
    std::vector<std::string_view> f;
    size_t from = 0;
    for (;;) {
        size_t tab = line.find('\t', from);
        f.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
        if (tab == std::string_view::npos) break;
        from = tab + 1;
    }
    if (f.size() < 11) return false;
    s = SymbolInfo{};
    s.market = m;
    s.symbol = std::string(f[0]);
    s.base = std::string(f[1]);
    s.quote = std::string(f[2]);
    s.tick = leadingDouble(f[3]);
    s.step = leadingDouble(f[4]);
    s.minValue = leadingDouble(f[5]);
    s.lastPrice = leadingDouble(f[6]);
    s.volume24h = leadingDouble(f[7]);
    s.multiplier = leadingDouble(f[8]);
    s.sigDigits = f[9] == "1";
    s.maxDecimals = leadingInt(f[10]);
    if (f.size() >= 12) s.st = f[11] == "1";
    if (f.size() >= 13) s.minQty = leadingDouble(f[12]);
    if (f.size() >= 14) s.status = f[13] == "-" ? std::string() : std::string(f[13]);
    return s.tick > 0 && s.step > 0;
}

std::vector<SymbolInfo> marketsFileLoad(Exch m) {
    std::vector<SymbolInfo> rows;
    if (!validMarket(m)) return rows;
    const std::string text = readFile(marketsFilePath(m));
    size_t from = 0;
    while (from < text.size()) {
        size_t nl = text.find('\n', from);
        std::string_view line(text.data() + from, (nl == std::string::npos ? text.size() : nl) - from);
        from = nl == std::string::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        SymbolInfo s;
        if (readMarketsLine(line, m, s)) rows.push_back(std::move(s));
    }
    return rows;
}

std::string marketsFileText(const std::vector<SymbolInfo>& rows) {
    std::string out;
    for (const SymbolInfo& s : rows) {
        out += s.symbol;
        out += '\t';
        out += s.base;
        out += '\t';
        out += s.quote;
        for (double v : {s.tick, s.step, s.minValue, s.lastPrice, s.volume24h, s.multiplier}) {
            out += '\t';
            putNumber(out, v);
        }
        out += s.sigDigits ? "\t1\t" : "\t0\t";
        out += std::to_string(s.maxDecimals);
        out += s.st ? "\t1\t" : "\t0\t";
        putNumber(out, s.minQty);
        out += '\t';
        out += s.status.empty() ? std::string("-") : s.status;
        out += "\r\n";
    }
    return out;
}

std::string listStatusText(Exch m) {
    const int32_t n = validMarket(m) ? listCount[m].load() : 0;
    if (n < 1) return "нет связи";
    return "Подключено — " + std::to_string(n) + " монет";
}

bool takeListAnnouncement(Exch m) {
    if (!validMarket(m) || !listLoaded[m].load()) return false;
    return !listAnnounced[m].exchange(true);
}

void runListThread(Exch m) {
    if (!validMarket(m)) return;
    const ListDeps d = currentDeps();
    SymbolCatalogue& c = symbolCatalogue();

    if (!listLoaded[m].load()) {
        std::vector<SymbolInfo> cached = marketsFileLoad(m);
        if (!cached.empty()) {
            std::lock_guard lk(c.mu);
            putRows(c, m, cached);
            listCount[m].exchange(static_cast<int32_t>(cached.size()));
            listLoaded[m].exchange(true);
            listsChanged.exchange(true);
        }
    }

    // A failed fetch (some page or pass missing) never replaces the rows:
    // a partial list would drop instruments from the catalogue and the cache.
    ListFetch fetched;
    for (int attempt = 0; attempt < listFetchAttempts; ++attempt) {
        fetched = d.load(m, d.get, d.post);
        if (fetched.ok && !fetched.rows.empty()) break;
        fetched = {};
        d.sleepMs(listRetryPauseMs);
    }
    for (SymbolInfo& s : fetched.rows) s.market = m;
    {
        std::lock_guard lk(c.mu);
        if (!fetched.rows.empty()) putRows(c, m, fetched.rows);
        listCount[m].exchange(countRows(c, m));
    }
    if (!fetched.rows.empty()) writeFileAtomic(marketsFilePath(m), marketsFileText(fetched.rows));

    listLoaded[m].exchange(true);
    listBusy[m].exchange(false);
    listsChanged.exchange(true);
}

void ensureList(Exch m, bool force, bool quiet) {
    if (!validMarket(m)) return;
    if (listBusy[m].load()) return;
    if (listLoaded[m].load() && !force) return;
    listBusy[m].exchange(true);
    if (!quiet) listAnnounced[m].exchange(false);
    const ListDeps d = currentDeps();
    d.spawn([m] {
        bool done = false;
        runGuarded("список инструментов", [&] {
            runListThread(m);
            done = true;
        });
        if (!done) listBusy[m].exchange(false);   // the next ensureList may try again
    });
}
