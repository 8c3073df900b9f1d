// Proxy list, proxies.txt, route rules and the reconnect on a route change.
#include "net/proxies.h"

#include <cstdlib>
#include <set>

#include "core/data_folder.h"
#include "core/day_log.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/parsed.h"
#include "core/sealed.h"
#include "net/exchanges.h"
#include "net/port_text.h"
#include "net/socks_bridge.h"
#include "net/websocket.h"

ProxyChoiceSlot proxyChoiceHook;

// Guards the list, the market and server routes and the two row numbers below. The mutex is not
// recursive, and proxiesSave takes it again, so the setters close their locked block before
// saving. Where locks nest, the order is proxySaveMutex, proxyListMutex, routeRulesMutex.
std::mutex proxyListMutex;
std::vector<ProxyDef> proxyList;
std::map<Exch, MarketProxy> marketProxies;
std::map<Exch, ServerRoute> serverRoutes;
// A row of proxyList, or -1 for a direct way. It is an index, so deleteProxy has to renumber it.
int32_t updProxy = -1;
int32_t defaultProxy = -2;
// Guards routeRules alone. ruleLookup needs just this mutex, so choosing a route does not wait for
// someone who holds the list.
std::mutex routeRulesMutex;
std::vector<RouteRule> routeRules;
std::atomic<bool> proxyFirstRun{true};
int32_t proxyPageRow = -1;
// Read by proxiesLoad when proxies.txt gave no lines, so it has to be filled before the load.
LegacyProxy legacyProxySetting;
std::function<bool(const std::wstring& text)> proxyAskHook;
std::function<void(const std::string& text)> proxyJournalHook;
std::function<bool(const std::wstring& path, std::string_view bytes)> proxiesWriteHook;
std::function<void()> tgRouteSaveHook;

namespace {

// Writers of proxies.txt, one at a time; readers of the list never take it.
std::mutex proxySaveMutex;

// Counts up before handing out, so the first id is 1 and 0 is not given to a row until the counter
// wraps.
std::atomic<uint64_t> lastRowId{0};

// Stands in for the key store until one is installed: it keeps the names that
// proxies.txt lists, so a save writes them back.
class NamesOnly : public KeysInMemory {
public:
    std::vector<std::string> names() override {
        std::lock_guard<std::mutex> lock(mu_);
        return {names_.begin(), names_.end()};
    }
    void add(const std::vector<std::string>& names) override {
        std::lock_guard<std::mutex> lock(mu_);
        names_.insert(names.begin(), names.end());
    }
    bool contains(const std::string& connection) override {
        std::lock_guard<std::mutex> lock(mu_);
        return names_.count(connection) != 0;
    }
    // Works on the set of names only: true adds the connection and false removes it. Repeating a
    // call changes nothing, and the answer is true either way.
    bool keep(const std::string& connection, bool inMemory) override {
        std::lock_guard<std::mutex> lock(mu_);
        if (inMemory)
            names_.insert(connection);
        else
            names_.erase(connection);
        return true;
    }

private:
    std::mutex mu_;
    std::set<std::string> names_;
};

std::mutex keysInMemoryMutex;
std::shared_ptr<KeysInMemory> keysInMemoryStore = std::make_shared<NamesOnly>();

// Hands out a shared copy of the pointer. A caller can go on using its store after setKeysInMemory
// has put another in place, and no store method runs under keysInMemoryMutex.
std::shared_ptr<KeysInMemory> keysStore() {
    std::lock_guard<std::mutex> lock(keysInMemoryMutex);
    return keysInMemoryStore;
}

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Strict decimal integer of a whole token (sscanf-like "%d" reads the rest of
// the line as a failure anyway).
bool readInt(const std::string& tok, int32_t& out) {
    // An empty token needs its own check: strtoll would stop at once on the terminating zero, and
    // the test of end below would accept it as 0.
    if (tok.empty()) return false;
    char* end = nullptr;
    long long v = std::strtoll(tok.c_str(), &end, 10);
    // The value is read as 64 bits so that the 32-bit limits can be tested: 3000000000 is refused,
    // not wrapped. Longer digit runs are clamped by strtoll and fail the same test. On failure out
    // keeps its old value.
    if (*end != 0 || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

std::vector<std::string> splitBlanks(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
        // Blanks at the end of the text leave an empty piece, which is skipped. Runs of blanks
        // count as one separator, so " a \t b " gives "a" and "b".
        if (j > i) out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// A TAB or line break inside a field would split the record on the next read:
// such characters are written as blanks.
std::string fieldText(const std::wstring& w) {
    std::string s = toUtf8(w);
    for (char& c : s)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return s;
}

// A failed seal keeps the field that was read, so the stored password
// survives (and the failure is logged) instead of turning into "-". So does a
// field that did not unseal: it may unseal again for its own user.
std::string sealedField(const ProxyDef& d) {
    // An empty password has two meanings: none was set, written as "-", or the stored field did
    // not unseal, in which case that field goes back to the file unchanged.
    if (d.password.empty()) return d.sealedUnread && !d.sealed.empty() ? d.sealed : "-";
    return sealedTextOr(toUtf8(d.password), sealProxyDescription, d.sealed, "пароль прокси");
}

std::wstring unsealedField(std::string_view field) { return toWide(unsealedText(field)); }

Parsed notInt(std::string_view tok) { return {false, "«" + std::string(tok) + "» не целое число"}; }

// "P\t" rows: name, host, port, user, sealed password[, kind]. A row whose
// port does not read keeps its other fields (port 0), so that a save writes
// the name and the password back instead of losing them.
Parsed readProxyRow(std::string_view rest, ProxyDef& d, bool& keep) {
    std::vector<std::string_view> fields;
    for (;;) {
        std::size_t tab = rest.find('\t');
        // Unlike splitBlanks, this keeps empty fields, because the position tells which field it
        // is: "a\t\t80" gives "a", "" and "80". With no TAB left, substr takes the whole
        // remainder.
        fields.push_back(rest.substr(0, tab));
        if (tab == std::string_view::npos) break;
        rest.remove_prefix(tab + 1);
    }
    // The sixth field is optional, and a row of five reads as an HTTP proxy. keep is separate from
    // the returned result, so a row can be both kept and reported as a problem.
    keep = fields.size() >= 5;
    if (!keep) return {false, "меньше пяти полей"};
    d.name = fields[0] == "-" ? std::wstring() : toWide(fields[0]);
    d.host = toWide(fields[1]);
    d.user = fields[3] == "-" ? std::wstring() : toWide(fields[3]);
    d.password = unsealedField(fields[4]);
    d.sealed = std::string(fields[4]);
    // "-" is one character long and means no password, so it is not taken for a failed unseal. A
    // longer field that gave an empty password is.
    d.sealedUnread = d.password.empty() && d.sealed.size() >= 2;
    d.socks5 = fields.size() >= 6 && fields[5] == "socks5";
    const std::optional<int> port = readPort(fields[2]);
    d.port = port.value_or(0);
    if (!port) return {false, "порт «" + std::string(fields[2]) + "» не число 1..65535"};
    return {true, {}};
}

// "C " (market, row, orders, data) and "V " (market, clusters, book, ticks):
// a market code and three integers.
Parsed readMarketInts(std::string_view rest, Exch& m, int32_t (&v)[3]) {
    // Fields past the fourth are ignored. When the result is not ok, m and v may be unset or half
    // filled, so callers use them only after checking ok.
    const std::vector<std::string> t = splitBlanks(rest);
    if (t.size() < 4) return {false, "меньше четырёх полей"};
    if (!parseMarket(t[0], m)) return {false, "рынок «" + t[0] + "» неизвестен"};
    for (int i = 0; i < 3; ++i)
        if (!readInt(t[i + 1], v[i])) return notInt(t[i + 1]);
    return {true, {}};
}

// "D " and "U ": one row number.
Parsed readRowNumber(std::string_view rest, int32_t& out) {
    const std::string tok(rest);
    return readInt(tok, out) ? Parsed{true, {}} : notInt(tok);
}

void dayLine(const std::string& text) { DayLog::write(text, false); }

void journalError(const std::string& text) {
    if (proxyJournalHook) proxyJournalHook(text);
}

// Inserts an entry when the market has none, so even a plain query such as hasProxy needs
// proxyListMutex held.
MarketProxy& marketEntry(Exch m) { return marketProxies[m]; }   // creates {-3, true, true}

bool isListRow(int32_t row) { return row >= 0 && static_cast<std::size_t>(row) < proxyList.size(); }

std::wstring rowName(const ProxyDef& d) { return d.name.empty() ? d.host : d.name; }
std::wstring routeLabelOf(const ProxyDef& d) { return rowName(d) + (d.socks5 ? L", SOCKS5" : L", HTTP"); }

// proxyListMutex held.
ProxyPick routeOfProxyLocked(int32_t row) {
    ProxyPick p;
    if (row == proxyRowDirect) {
        p.direct = true;
        return p;
    }
    // The other special rows are negative and end here too, with neither direct nor proxy set.
    if (!isListRow(row)) return p;
    const ProxyDef& d = proxyList[static_cast<std::size_t>(row)];
    p.label = routeLabelOf(d);
    if (d.socks5) {
        // The socket is pointed at the bridge, with the bridge's own user and password. Those of
        // the SOCKS5 proxy go only into the bridgeRouteFor call.
        BridgeRoute b = bridgeRouteFor(d.host, d.port, d.user, d.password);
        if (b.proxy.empty()) {
            p.proxy = L"127.0.0.1:1";   // never direct: traffic meant for the proxy must not leak
        } else {
            p.proxy = b.proxy;
            p.user = b.user;
            p.password = b.password;
        }
    } else {
        p.proxy = d.host + L":" + std::to_wstring(d.port);
        p.user = d.user;
        p.password = d.password;
    }
    return p;
}

// Turns each rule into text that can be compared, keyed by pattern. With proxy "h:80", user "u"
// and both flags set it is "h:80|u|o|d", so switching orders off gives "h:80|u|d" and counts as a
// change.
std::map<std::string, std::string> signatures(const std::vector<RouteRule>& rules) {
    std::map<std::string, std::string> sig;
    for (const RouteRule& r : rules) {
        std::string s = toUtf8(r.route.proxy) + "|" + toUtf8(r.route.user);
        if (r.orders) s += "|o";
        if (r.data) s += "|d";
        if (r.route.direct) s += "|n";
        sig[r.pattern] = s;   // a later rule of the same pattern overwrites
    }
    return sig;
}

// proxyListMutex held. Rebuilds the rules; returns the patterns whose route
// changed (none on the first run).
std::vector<std::string> rebuildRoutes() {
    std::map<std::string, std::string> before, after;
    {
        // Held from the first signature to the last, so a lookup sees either the old rules or the
        // complete new ones, not a list being filled.
        std::lock_guard<std::mutex> lock(routeRulesMutex);
        before = signatures(routeRules);
        routeRules.clear();
        for (const auto& [m, mp] : marketProxies) {
            // A market with no row, or with both orders and data switched off, gets no rule at
            // all, and ruleLookup then finds nothing for it.
            if (mp.row == proxyRowNone || !(mp.orders || mp.data)) continue;
            // The size is cast to signed for the comparison. As unsigned, a negative special row
            // would become a huge number and be dropped here, but it has to reach
            // routeOfProxyLocked.
            if (mp.row >= static_cast<int32_t>(proxyList.size())) continue;
            routeRules.push_back({exchId(m), mp.orders, mp.data, routeOfProxyLocked(mp.row)});
        }
        after = signatures(routeRules);
    }
    stopUnusedBridges(bridgeKeysOf(proxyList));   // an edited SOCKS5 row must not leave its old bridge open
    proxySessionsDirect();
    // exchange clears the flag and tells whether it was set. On the first run the rules before
    // were merely empty, and every market with a rule would otherwise count as changed.
    if (proxyFirstRun.exchange(false)) return {};
    std::set<std::string> changed;
    // This pass finds rules that were removed or differ, and the next one finds rules that are
    // new. The set drops repeats.
    for (const auto& [k, v] : before) {
        auto it = after.find(k);
        if (it == after.end() || it->second != v) changed.insert(k);
    }
    for (const auto& [k, v] : after)
        if (!before.count(k)) changed.insert(k);
    return {changed.begin(), changed.end()};
}

// No proxy lock held: closes the open sockets of each changed exchange; their
// loops reconnect and ask the hook again.
void reconnectChanged(const std::vector<std::string>& patterns) {
    for (const std::string& p : patterns) {
        // exchId gives an empty text for an unknown market, and such a pattern names no exchange.
        if (p.empty()) continue;
        int n = closeLiveSockets(p);
        if (n > 0) dayLine("Прокси изменён: " + p + " — сокетов переподключается: " + std::to_string(n));
    }
}

// proxyListMutex held; the key names are the caller's (taken before it).
ProxyFile currentFile() {
    ProxyFile f;
    f.defaultProxy = defaultProxy;
    f.list = proxyList;
    f.markets = marketProxies;
    f.routes = serverRoutes;
    f.updProxy = updProxy;
    return f;
}

// Returns the route of the first rule whose pattern occurs in the host and which covers this kind
// of traffic. Rules stand in the order of the market map, so with two matching patterns the lower
// market wins. With no match it returns false and leaves out untouched.
bool ruleLookup(const std::wstring& host, bool orders, ProxyPick& out) {
    // Only the host is lowered, so a pattern with capital letters would not match.
    const std::string h = lowerAscii(toUtf8(host));
    std::lock_guard<std::mutex> lock(routeRulesMutex);
    for (const RouteRule& r : routeRules) {
        // find reports an empty pattern at position 0 of any host, so without this check one such
        // rule would catch all traffic.
        if (r.pattern.empty() || h.find(r.pattern) == std::string::npos) continue;
        if (!(orders ? r.orders : r.data)) continue;
        out = r.route;
        return true;
    }
    return false;
}

}  // namespace

ProxyChoiceSlot& ProxyChoiceSlot::operator=(const ProxyChoiceSlot& other) {
    if (this == &other) return *this;
    // current() locks the other slot and lets go before this slot is locked. The two mutexes are
    // not held together, so a = b and b = a on two threads cannot deadlock.
    std::shared_ptr<const ProxyChoiceFn> fn = other.current();
    std::lock_guard<std::mutex> lock(mu_);
    fn_.swap(fn);
    return *this;   // the old function goes when its last caller returns
}

// An empty function leaves the slot null, which switches the choice off. The swap moves the old
// function into next, declared before the lock, so it is released after the mutex is.
ProxyChoiceSlot& ProxyChoiceSlot::operator=(ProxyChoiceFn fn) {
    std::shared_ptr<const ProxyChoiceFn> next;
    if (fn) next = std::make_shared<const ProxyChoiceFn>(std::move(fn));
    std::lock_guard<std::mutex> lock(mu_);
    fn_.swap(next);
    return *this;
}

ProxyChoiceSlot::operator bool() const { return current() != nullptr; }

bool ProxyChoiceSlot::operator()(const std::wstring& host, bool orders, ProxyPick& out) const {
    // The copy keeps the function alive during the call, and the call runs unlocked, so the
    // function may be replaced meanwhile. A null slot answers false, so the slot may be emptied
    // between a caller's check and its call.
    const std::shared_ptr<const ProxyChoiceFn> fn = current();
    return fn && (*fn)(host, orders, out);
}

std::shared_ptr<const ProxyChoiceFn> ProxyChoiceSlot::current() const {
    std::lock_guard<std::mutex> lock(mu_);
    return fn_;
}

// Null puts back a fresh NamesOnly. proxiesLoad gives the names from the file to whichever store
// is in place then, so a store that needs them has to be installed before the load.
void setKeysInMemory(std::shared_ptr<KeysInMemory> store) {
    if (!store) store = std::make_shared<NamesOnly>();
    std::lock_guard<std::mutex> lock(keysInMemoryMutex);
    keysInMemoryStore = std::move(store);
}

uint64_t newProxyRowId() { return ++lastRowId; }

// Rows shift when one is deleted, so an id finds the row again. No lock is taken here: the caller
// holds proxyListMutex while it searches and for as long as it relies on the row number.
int32_t proxyRowOfId(uint64_t id) {
    for (std::size_t i = 0; i < proxyList.size(); ++i)
        if (proxyList[i].id == id) return static_cast<int32_t>(i);
    return -1;
}

std::string exchId(Exch market) {
    const ExchangeDesc* e = exchangeOf(market);
    return e ? e->proxyId : std::string();
}

ProxyFile parseProxiesText(std::string_view text) {
    ProxyFile f;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        std::string_view line = text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        // Jumping to the end when no line break is left ends the loop. A final line break opens no
        // further line: "a\nb" and "a\nb\n" both count two.
        pos = eol == std::string_view::npos ? text.size() : eol + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++f.lines;
        // The first two characters pick the record type. A line of an unknown type is counted and
        // passed over without a problem being noted, and a bad record does not stop the lines
        // after it from being read.
        const std::string_view kind = line.substr(0, 2), rest = line.size() > 2 ? line.substr(2) : "";
        Parsed r{true, {}};
        if (kind == "D ") {
            r = readRowNumber(rest, f.defaultProxy);   // read, then replaced by -2
        } else if (kind == "P\t") {
            ProxyDef d;
            bool keep = false;
            r = readProxyRow(rest, d, keep);
            if (keep) f.list.push_back(std::move(d));
        } else if (kind == "C ") {
            Exch m;
            int32_t v[3] = {};
            r = readMarketInts(rest, m, v);
            // A repeated market overwrites the earlier record. Flags are true for any number but
            // zero.
            if (r.ok) f.markets[m] = MarketProxy{v[0], v[1] != 0, v[2] != 0};
        } else if (kind == "S ") {
            // The whole remainder is the name, so blanks inside it survive.
            f.keysInMemory.emplace_back(rest);
        } else if (kind == "U ") {
            r = readRowNumber(rest, f.updProxy);
        } else if (kind == "V ") {
            Exch m;
            int32_t v[3] = {};
            r = readMarketInts(rest, m, v);
            if (r.ok) f.routes[m] = ServerRoute{v[0] != 0, false, false};
        }
        if (!r.ok) f.problems.push_back("строка " + std::to_string(f.lines) + ": " + r.why);
    }
    return f;
}

// Writes what parseProxiesText reads. Rows go out in list order, because the C and U records refer
// to them by position.
std::string proxiesText(const ProxyFile& f) {
    std::string out = "D " + std::to_string(f.defaultProxy) + "\r\n";
    for (const ProxyDef& d : f.list) {
        out += "P\t";
        // An empty name or user is written as "-", which readProxyRow turns back into an empty
        // one.
        out += d.name.empty() ? "-" : fieldText(d.name);
        out += "\t" + fieldText(d.host) + "\t" + std::to_string(d.port) + "\t";
        out += d.user.empty() ? "-" : fieldText(d.user);
        out += "\t" + sealedField(d) + "\t" + (d.socks5 ? "socks5" : "http") + "\r\n";
    }
    for (const auto& [m, mp] : f.markets) {
        // The market is an index into marketTable below, so a number outside it must not get that
        // far.
        if (m < 0 || m >= marketCount) continue;
        out += std::string("C ") + marketTable[m].code + " " + std::to_string(mp.row) + " " + (mp.orders ? "1" : "0") +
               " " + (mp.data ? "1" : "0") + "\r\n";
    }
    for (const std::string& name : f.keysInMemory) out += "S " + name + "\r\n";
    for (const auto& [m, r] : f.routes) {
        // A market whose three flags are all off is left out, so the file holds only routes that
        // are in use.
        if (m < 0 || m >= marketCount || !(r.clusters || r.book || r.ticks)) continue;
        out += std::string("V ") + marketTable[m].code + " " + (r.clusters ? "1" : "0") + " " + (r.book ? "1" : "0") +
               " " + (r.ticks ? "1" : "0") + "\r\n";
    }
    if (f.updProxy >= 0) out += "U " + std::to_string(f.updProxy) + "\r\n";
    return out;
}

std::wstring proxiesPath() { return dataDir() + L"\\proxies.txt"; }

void proxyInstall() { proxyChoiceHook = ruleLookup; }

// Reads the file, fills the key store and the shared state, then installs the hook and builds the
// rules. Parsing and unsealing happen before the lock, and sockets are closed after it.
void proxiesLoad() {
    ProxyFile f = parseProxiesText(loadStateFile(proxiesPath()).text);
    keysStore()->add(f.keysInMemory);
    // Has to come before the list is moved out of f below.
    for (const ProxyDef& d : f.list)
        if (d.sealedUnread)
            DayLog::write("Не удалось расшифровать пароль прокси «" + toUtf8(rowName(d)) +
                              "»: сохранён без изменений, введите пароль заново",
                          true);
    std::vector<std::string> changed;
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        proxyList = std::move(f.list);
        marketProxies = std::move(f.markets);
        serverRoutes = std::move(f.routes);
        updProxy = f.updProxy;
        // No lines means that the file was missing or empty. A file with even one line wins over
        // the old setting.
        if (f.lines == 0 && legacyProxySetting.mode == 2 && !legacyProxySetting.address.empty()) {
            const std::wstring& a = legacyProxySetting.address;
            ProxyDef d;
            d.name = L"Мой прокси";
            std::size_t colon = a.find(L':');
            d.host = a.substr(0, colon);
            // "myhost:3128" gives host "myhost" and port 3128, and "myhost" alone gets 8080. A
            // port that does not read becomes 0, and the row stays in the list.
            d.port = colon == std::wstring::npos ? 8080 : readPort(toUtf8(a.substr(colon + 1))).value_or(0);
            proxyList.insert(proxyList.begin(), std::move(d));
        }
        defaultProxy = -2;
        // Markets left on the Windows or direct row start with no row, and rebuildRoutes gives
        // them no rule. This must come before the rebuild.
        for (auto& [m, mp] : marketProxies)
            if (mp.row == proxyRowWindows || mp.row == proxyRowDirect) mp.row = proxyRowNone;
        proxyInstall();
        changed = rebuildRoutes();
    }
    reconnectChanged(changed);
}

void proxiesSave() {
    std::vector<std::string> changed;
    {
        // Sealing and the write run with the list unlocked; this mutex keeps
        // the writes in the order of the copies they write.
        std::lock_guard<std::mutex> saving(proxySaveMutex);
        // Asked for before proxyListMutex is taken, so the store's own lock is not waited for
        // while the list is held.
        std::vector<std::string> keyNames = keysStore()->names();
        ProxyFile f;
        {
            std::lock_guard<std::mutex> lock(proxyListMutex);
            // The copy and the rules are made under one lock, so the file and the live routes
            // describe the same state.
            f = currentFile();
            changed = rebuildRoutes();
        }
        f.keysInMemory = std::move(keyNames);
        const std::string text = proxiesText(f);
        if (proxiesWriteHook)
            proxiesWriteHook(proxiesPath(), text);
        else
            writeFileAtomic(proxiesPath(), text);
    }
    reconnectChanged(changed);
}

// Applies changed proxy settings to the live connections without writing the file. The caller must
// not hold proxyListMutex.
void proxyChanged() {
    std::vector<std::string> changed;
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        changed = rebuildRoutes();
    }
    reconnectChanged(changed);
}

ProxyPick routeOfProxy(int32_t row) {
    std::lock_guard<std::mutex> lock(proxyListMutex);
    return routeOfProxyLocked(row);
}

std::wstring proxyRouteLabel(int32_t row) {
    std::lock_guard<std::mutex> lock(proxyListMutex);
    if (!isListRow(row)) return {};
    return routeLabelOf(proxyList[static_cast<std::size_t>(row)]);
}

std::wstring proxyLabel(int32_t row) {
    // Special rows are answered without the lock. A number that is no longer in the list gives
    // "?", since a row may be deleted before its label is asked for.
    if (row == proxyRowNone || row == proxyRowDirect) return L"без прокси";
    if (row == proxyRowWindows) return L"как в Windows";
    std::lock_guard<std::mutex> lock(proxyListMutex);
    if (!isListRow(row)) return L"?";
    return rowName(proxyList[static_cast<std::size_t>(row)]);
}

bool hasProxy(Exch market) {
    std::lock_guard<std::mutex> lock(proxyListMutex);
    return isListRow(marketEntry(market).row);
}

// Asks the hook as for orders, so the label shows the way orders take. With no hook, or no
// matching rule, it says direct.
std::string routeLabel(const std::wstring& host) {
    ProxyPick p;
    const bool chosen = proxyChoiceHook && proxyChoiceHook(host, true, p);
    return toUtf8(routeLabelW(!chosen, p));
}

std::wstring routeLabelW(bool direct, const ProxyPick& route) {
    if (direct || route.direct || route.proxy.empty()) return L"напрямую";
    return L"через прокси «" + route.label + L"»";
}

void clearMarketProxy(Exch market) {
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        MarketProxy& mp = marketEntry(market);
        mp.row = proxyRowNone;
        mp.data = false;
    }
    proxiesSave();
}

void setMarketProxy(Exch market, int32_t row) {
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        marketEntry(market).row = row;
    }
    proxiesSave();
}

void toggleOrdersViaProxy(Exch market) {
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        MarketProxy& mp = marketEntry(market);
        mp.orders = !mp.orders;
    }
    proxiesSave();
}

void toggleKeysOnDisk(const std::string& connection) {
    const std::shared_ptr<KeysInMemory> keys = keysStore();
    const bool inMemory = keys->contains(connection);
    // Only the switch to memory is confirmed, and a refusal leaves everything as it was. Going
    // back to the disk is not asked about.
    if (!inMemory &&
        !proxyAsk(L"Не сохранять ключи этой биржи на диске? Они будут нужны снова после перезапуска программы."))
        return;
    // Must come before the save, which asks the store for its names.
    keys->keep(connection, !inMemory);
    proxiesSave();
}

void setDataRoute(Exch market, int kind, int way) {
    // Kinds 0 and 1 are the book and the ticks, and way 2 exists only for clusters, kind 2. The
    // request is dropped before anything changes.
    if ((kind == 0 || kind == 1) && way == 2) return;
    // hasProxy takes proxyListMutex itself, so it is called before the block below locks it.
    if (way == 1 && !hasProxy(market)) {
        journalError("Сначала выберите прокси этого подключения (строка «Прокси»)");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        if (kind == 2) {
            serverRoutes[market].clusters = way == 2;
        } else {
            ServerRoute& r = serverRoutes[market];
            (kind == 0 ? r.book : r.ticks) = false;
            // Asking for way 1 for the book therefore moves the ticks through the proxy as well,
            // and any other way takes both off it.
            marketEntry(market).data = way == 1;   // book and ticks share one connection
        }
    }
    proxiesSave();
}

void deleteProxy(int32_t row) {
    // The question comes before the lock, so the list stays usable while the user decides. It may
    // shrink meanwhile, which is why the range is checked after the answer.
    if (!proxyAsk(L"Удалить прокси «" + proxyLabel(row) + L"»?")) return;
    bool botMoved = false;
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        if (!isListRow(row)) return;
        proxyList.erase(proxyList.begin() + row);
        // With row 1 deleted, a reference to 3 becomes 2, a reference to 0 stays, and a reference
        // to 1 becomes gone. Special rows are negative and stay as they are. Each stored row
        // number has to pass through here, or it would point to a neighbour.
        auto renumber = [row](int32_t& r, int32_t gone) {
            if (r == row)
                r = gone;
            else if (r > row)
                --r;
        };
        renumber(defaultProxy, -1);
        renumber(updProxy, -1);
        for (auto& [m, mp] : marketProxies) renumber(mp.row, proxyRowNone);
        // The bot's token must not leave through a proxy the user never chose
        // for it: its own row gone, it goes direct only.
        const int32_t botRoute = tgState.route;
        renumber(tgState.route, -1);
        // True also when the bot's row only moved up by one, because the stored number is then out
        // of date too.
        botMoved = tgState.route != botRoute;
        proxyPageRow = -1;
    }
    proxiesSave();
    if (botMoved && tgRouteSaveHook) tgRouteSaveHook();
}

void setHomeProxy(int32_t row) {
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        updProxy = row;
    }
    proxiesSave();
    // proxyLabel locks the list itself, so the line is built after the block above has let go.
    dayLine("Сервер Вартена: через прокси «" + toUtf8(proxyLabel(row)) + "»");
}

void setHomeDirect() {
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        updProxy = -1;
    }
    proxiesSave();
    dayLine("Сервер Вартена: напрямую");
}

void setProxyType(int32_t row, bool socks5) {
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        if (!isListRow(row)) return;
        ProxyDef& d = proxyList[static_cast<std::size_t>(row)];
        d.socks5 = socks5;
        d.status.clear();
    }
    proxiesSave();
}

int32_t addProxy() {
    int32_t row;
    {
        std::lock_guard<std::mutex> lock(proxyListMutex);
        ProxyDef d;
        // The number is taken before the row is added: with two rows in the list the new one is
        // called "Прокси 3" and gets row 2. Its host is still empty.
        d.name = L"Прокси " + std::to_wstring(proxyList.size() + 1);
        d.port = 8080;
        proxyList.push_back(std::move(d));
        row = static_cast<int32_t>(proxyList.size()) - 1;
        proxyPageRow = row;
    }
    proxiesSave();
    return row;
}

bool proxyAsk(const std::wstring& text) { return proxyAskHook ? proxyAskHook(text) : proxyAskUser(text); }
