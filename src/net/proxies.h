// The user's proxy list, the per-market proxy choices kept in proxies.txt, and
// the route table that every HTTPS request and WebSocket connection consults
// through proxyChoiceHook. The list is changed on the UI thread (detection
// threads set a row's type and status), all under proxyListMutex; the rule
// lookup runs on any thread under routeRulesMutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/markets.h"

// The route of one host. An empty proxy with a clear direct flag means that no
// proxy was chosen: callers treat it like direct.
struct ProxyPick {
    std::wstring proxy;     // "host:port" of an HTTP proxy or "127.0.0.1:port" of a local bridge
    std::wstring user;      // for a bridge: the bridge's own login
    std::wstring password;
    bool direct = false;    // the caller must go direct
    std::wstring label;     // proxy name (or host) + ", SOCKS5" / ", HTTP"
};

// (host, orders traffic?, route out) -> a rule applied. Empty until
// proxiesLoad installs the rule lookup.
using ProxyChoiceFn = std::function<bool(const std::wstring& host, bool orders, ProxyPick& out)>;

// A ProxyChoiceFn that may be replaced while other threads call it: every
// load installs the lookup again. A call runs on its own reference to the
// function taken under the lock, so a replacement never destroys a function
// that is running; an empty slot answers "no rule".
class ProxyChoiceSlot {
public:
    ProxyChoiceSlot() = default;
    ProxyChoiceSlot(const ProxyChoiceSlot& other) : fn_(other.current()) {}
    ProxyChoiceSlot& operator=(const ProxyChoiceSlot& other);
    ProxyChoiceSlot& operator=(ProxyChoiceFn fn);
    explicit operator bool() const;
    bool operator()(const std::wstring& host, bool orders, ProxyPick& out) const;

private:
    std::shared_ptr<const ProxyChoiceFn> current() const;
    mutable std::mutex mu_;
    std::shared_ptr<const ProxyChoiceFn> fn_;   // null or a non-empty function
};
extern ProxyChoiceSlot proxyChoiceHook;

// The set of connections whose API keys stay in memory only. The key store
// (a higher layer) owns it and installs itself at start-up; proxies.txt
// stores the names ("S" lines). Called with no proxy lock held.
class KeysInMemory {
public:
    virtual ~KeysInMemory() = default;
    virtual std::vector<std::string> names() = 0;   // sorted
    virtual void add(const std::vector<std::string>& names) = 0;
    virtual bool contains(const std::string& connection) = 0;
    // Moves a connection's keys between the keys file and memory: the stored
    // keys are loaded first, so they are in memory before the file loses them.
    // False when the keys file could not be written.
    virtual bool keep(const std::string& connection, bool inMemory) = 0;
};
// nullptr puts back the stand-in, which only remembers the names (tests, and
// the names of proxies.txt survive a save without a store).
void setKeysInMemory(std::shared_ptr<KeysInMemory> store);

// ---- data ------------------------------------------------------------------

// A fresh id for a new row (never 0, never reused in this process).
uint64_t newProxyRowId();

struct ProxyDef {
    // Survives renumbering when another row is deleted, so threads that run
    // for seconds (detection, the test) find their row again; never stored.
    uint64_t id = newProxyRowId();
    std::wstring name;
    std::wstring host;
    std::wstring user;
    std::wstring password;   // clear in memory, sealed in the file
    std::string sealed;      // the sealed field as last read, kept when sealing fails
    // The sealed field could not be unsealed (another user or computer,
    // damage): password is empty and `sealed` is written back unchanged until
    // a new password is set (whoever sets one clears this flag).
    bool sealedUnread = false;
    int32_t port = 0;
    std::wstring status;     // shown beside the row; never stored
    bool socks5 = false;
};

// Special proxy rows; -2 and -1 appear only in old files.
constexpr int32_t proxyRowNone = -3;
constexpr int32_t proxyRowDirect = -2;
constexpr int32_t proxyRowWindows = -1;

struct MarketProxy {
    int32_t row = proxyRowNone;
    bool orders = true;      // order traffic of the market's exchange through the proxy
    bool data = true;        // market-data traffic through the proxy
};

// Data taken from the home server instead of the exchange; only clusters is in use.
struct ServerRoute {
    bool clusters = false;
    bool book = false;
    bool ticks = false;
};

struct RouteRule {
    std::string pattern;     // exchange id; empty for HTX and Poloniex (never matches)
    bool orders = false;
    bool data = false;
    ProxyPick route;
};

// proxyListMutex guards the list, both maps, updProxy and defaultProxy.
// Lock order: proxiesSave's own mutex, proxyListMutex, routeRulesMutex, the
// bridge registry; the WebSocket registry only with neither list mutex held.
extern std::mutex proxyListMutex;
extern std::vector<ProxyDef> proxyList;
extern std::map<Exch, MarketProxy> marketProxies;   // absent = {-3, true, true}
extern std::map<Exch, ServerRoute> serverRoutes;
extern int32_t updProxy;         // row chosen for updates and support ("U" line); -1 direct
extern int32_t defaultProxy;     // always -2 after proxiesLoad; still written
extern std::mutex routeRulesMutex;
extern std::vector<RouteRule> routeRules;
// Set at program start: the first proxyChanged only builds the rules.
extern std::atomic<bool> proxyFirstRun;
// Selected row of the proxy list on the settings page (-1 none): addProxy
// selects the new row, deleteProxy clears it. UI thread.
extern int32_t proxyPageRow;

// Lower-case exchange id of a market ("binance", ...); empty for HTX, Poloniex
// and unknown markets. It is the route pattern and picks the proxy test target.
std::string exchId(Exch market);

// ---- file ------------------------------------------------------------------

// Everything proxies.txt holds, without the side effects of loading it.
struct ProxyFile {
    int32_t defaultProxy = -2;
    std::vector<ProxyDef> list;
    std::map<Exch, MarketProxy> markets;
    std::vector<std::string> keysInMemory;   // in file order
    std::map<Exch, ServerRoute> routes;
    int32_t updProxy = -1;
    int lines = 0;                            // lines read, whatever their kind
    // "строка N: reason" of each line skipped or read in part, in file order.
    std::vector<std::string> problems;
};
ProxyFile parseProxiesText(std::string_view text);
std::string proxiesText(const ProxyFile& f);   // CR LF lines, UTF-8

// Data folder + "\proxies.txt".
std::wstring proxiesPath();

// The former single proxy of settings.txt ("proxy " + mode + " " + address),
// filled by the settings loader, read once by proxiesLoad; mode 2 with an
// address becomes the first row when proxies.txt yields no line.
struct LegacyProxy {
    int32_t mode = 0;
    std::wstring address;
};
extern LegacyProxy legacyProxySetting;

void proxiesLoad();
// Takes a copy under proxyListMutex, then seals and writes with it released.
// Saves run one at a time in the order of their copies, so an older copy
// never overwrites a newer one.
void proxiesSave();
// The write of proxies.txt; empty: writeFileAtomic. Tests replace it to see
// what runs around the write.
extern std::function<bool(const std::wstring& path, std::string_view bytes)> proxiesWriteHook;
void proxyChanged();
void proxyInstall();

// Index of the row with this id, or -1 when it is gone. proxyListMutex held.
int32_t proxyRowOfId(uint64_t id);

// ---- routes and labels -----------------------------------------------------

ProxyPick routeOfProxy(int32_t row);
std::wstring proxyLabel(int32_t row);
// The label routeOfProxy gives the row's route (the key of routeOrderLag),
// without building the route; empty for no such row.
std::wstring proxyRouteLabel(int32_t row);
bool hasProxy(Exch market);
std::string routeLabel(const std::wstring& host);   // UTF-8, for log and error lines
// "напрямую" for a direct route (the flag, or a route without a proxy), else
// "через прокси «" + the route's label + "»" (the Telegram client's log lines).
std::wstring routeLabelW(bool direct, const ProxyPick& route);

// ---- operations of the settings pages (UI thread) ---------------------------

void clearMarketProxy(Exch market);
void setMarketProxy(Exch market, int32_t row);
void toggleOrdersViaProxy(Exch market);
void toggleKeysOnDisk(const std::string& connection);
// kind 0 book, 1 ticks, 2 clusters; way 0 exchange, 1 through the proxy, 2 home server.
void setDataRoute(Exch market, int kind, int way);
// Asks first; on Yes removes the row and moves every reference to rows below
// it: the D and U lines and the Telegram bot's route (tgState) become -1 for
// the row itself, each market's choice -3; higher rows drop by one.
void deleteProxy(int32_t row);
// Writes the bot's state after deleteProxy moved its route (the bot's file
// belongs to a higher layer; start-up points it at tgSave). Empty: not written.
extern std::function<void()> tgRouteSaveHook;
void setHomeProxy(int32_t row);
void setHomeDirect();
void setProxyType(int32_t row, bool socks5);
// Appends a new row and selects it (proxyPageRow); returns its index.
int32_t addProxy();

// Yes/No question of these operations (message box owned by the foreground
// window). Tests answer through proxyAskHook; without it the platform asks.
extern std::function<bool(const std::wstring& text)> proxyAskHook;
bool proxyAsk(const std::wstring& text);
bool proxyAskUser(const std::wstring& text);   // platform file
// Journal errors of these operations (error flag set, not quiet, no symbol
// key); start-up points it at the event journal.
extern std::function<void(const std::string& text)> proxyJournalHook;
// Both shared client handles go direct (platform file; nothing on the host).
void proxySessionsDirect();
