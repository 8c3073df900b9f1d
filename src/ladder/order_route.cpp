#include "ladder/order_route.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "accounts/conns.h"
#include "accounts/demo_acc.h"
#include "accounts/key_file.h"
#include "accounts/live_acc.h"
#include "accounts/retro_acc.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "core/mono_clock.h"
#include "core/texts.h"
#include "ladder/panel.h"
#include "marketdata/catalogue_lookups.h"
#include "settings/lad_cfg.h"
#include "settings/settings_values.h"
#include "venues/exchange_keys.h"

std::function<bool(const std::string&)> algoDemoHook;
std::function<std::int64_t()> orderRouteClock;
std::string lastCloseRequestKey;

namespace {
constexpr std::int64_t rateValidMs = 5000;
constexpr std::int64_t stepWarningEveryMs = 60000;
constexpr int leverageTable[] = {1, 2, 3, 5, 10, 20, 25, 50, 75, 100, 125, 150, 200};
constexpr std::array<int, 5> defaultLeverages = {1, 5, 10, 20, 50};

AccountSet accountsInUse;
bool liveAccountSwitched = false;   // tests: live without an account of their own

std::int64_t routeNowMs() { return orderRouteClock ? orderRouteClock() : uptimeMs(); }

bool usable(double v) { return std::isfinite(v) && v > 0; }

bool spotMarket(Exch m) { return m >= 0 && m < marketCount && marketTable[m].spot; }

// (market, quote) -> {when read, rate}; the UI thread and the workers ask.
struct RateCache {
    struct Entry {
        std::int64_t atMs = 0;
        double rate = 1;
    };
    std::mutex mu;
    std::map<std::pair<Exch, std::string>, Entry> entries;
};
RateCache& rateCache() {
    static RateCache c;
    return c;
}

// Symbol key -> dust threshold in quote money; written on the UI thread,
// read by the spot entry thread.
struct DustTable {
    std::mutex mu;
    std::map<std::string, double, std::less<>> byKey;
};
DustTable& dustTable() {
    static DustTable t;
    return t;
}

// Symbol key -> tick of its last step warning. UI thread.
std::map<std::string, std::int64_t> stepWarnedAt;
}  // namespace

bool liveAccountExists() { return liveAcc != nullptr || liveAccountSwitched; }
void setLiveAccountExists(bool exists) { liveAccountSwitched = exists; }

bool hasKeys(Exch market) {
    const KeySpec* row = keySpecFor(market);
    return row && keyFile().has(*row);
}

bool liveMarket(Exch market) {
    for (const Conn& c : conns)
        if (c.exch == market) return c.enabled && !c.demo && liveAccountExists() && hasKeys(market);
    return false;
}

bool anyLiveConnection() {
    return std::any_of(conns.begin(), conns.end(),
                       [](const Conn& c) { return c.enabled && liveMarket(c.exch); });
}

void setAccounts(const AccountSet& accounts) { accountsInUse = accounts; }

Acc& demoAccount() { return accountsInUse.demo ? *accountsInUse.demo : demoAcc; }

Acc& accountFor(Exch market) {
    if (liveMarket(market)) {
        if (accountsInUse.live) return *accountsInUse.live;
        if (liveAcc) return *liveAcc;
    }
    return demoAccount();
}

Acc& servingAccount(const SymbolInfo& s) {
    if (s.replay != 0) return accountsInUse.retro ? *accountsInUse.retro : retroAcc;
    return accountFor(s.market);
}

Acc& accountOfSymbol(const SymbolInfo& s) {
    if (algoDemoHook && algoDemoHook(s.key())) return demoAccount();
    return servingAccount(s);
}

double quoteUsdRate(const SymbolInfo& s) {
    if (isStable(s.quote)) return 1.0;
    RateCache& c = rateCache();
    const std::int64_t now = routeNowMs();
    auto key = std::make_pair(s.market, s.quote);
    {
        std::lock_guard lock(c.mu);
        const auto it = c.entries.find(key);
        if (it != c.entries.end() && now >= it->second.atMs && now - it->second.atMs < rateValidMs)
            return it->second.rate;
    }
    // Read outside the cache lock: coinUsd takes the catalogue's.
    double rate = coinUsd(s.market, s.quote);
    if (!(rate > 0)) rate = 1.0;
    std::lock_guard lock(c.mu);
    c.entries[std::move(key)] = {now, rate};
    return rate;
}

double dustThreshold(const SymbolInfo& s) {
    const double usd = displaySettings(s).dustUsd;
    const double rate = quoteUsdRate(s);
    DustTable& t = dustTable();
    std::lock_guard lock(t.mu);
    t.byKey[s.key()] = usd / std::max(rate, 1e-12);
    return usd;
}

double dustTableValue(const SymbolInfo& s) {
    if (!spotMarket(s.market)) return 0;
    DustTable& t = dustTable();
    {
        std::lock_guard lock(t.mu);
        const auto it = t.byKey.find(s.key());
        if (it != t.byKey.end()) return it->second;
    }
    return settings::values.dust;
}

bool isDust(const SymbolInfo& s, double qty, double price) {
    if (!spotMarket(s.market)) return false;
    if (std::fabs(qty) <= 1e-12 || !(price > 0)) return false;
    return dustThreshold(s) > price * std::fabs(qty) * quoteUsdRate(s);
}

bool dealsRemainderNegligible(const std::string& key, double qty, double price) {
    const SymbolInfo s = symbolByKey(key);
    // symbolByKey answers an unknown key with defaults, which have no coins.
    if (s.base.empty() && s.quote.empty()) return false;
    if (s.minQty > 0 && qty < s.minQty) return true;
    return isDust(s, qty, price);
}

double roundToStep(const SymbolInfo& s, double usd, double price) {
    const double rate = quoteUsdRate(s);
    const double step = s.step;
    // A row at or below 0 (a cheap coin at a high compression) or a broken
    // rate would give no quantity or an endless one: no order instead.
    if (!usable(price) || !usable(rate) || !usable(step)) return 0;
    const double n = std::floor(usd / (rate * price) / step + 1e-9);
    const double qty = n * step > step ? n * step : step;
    if (usd > 0 && price * qty * rate > 1.5 * usd) {
        const std::int64_t now = routeNowMs();
        const std::string key = s.key();
        const auto it = stepWarnedAt.find(key);
        if (it == stepWarnedAt.end() || now - it->second >= stepWarningEveryMs || now < it->second) {
            stepWarnedAt[key] = now;
            const double worth = std::round(price * qty * rate * 10) / 10;
            appJournal.add(symbolLabel(s) + ": объём " + numStr(usd) + " $ меньше шага биржи — заявка на " +
                               numStr(qty) + " " + s.base + " ≈ " + numStr(worth) + " $",
                           false, false, key);
        }
    }
    return qty;
}

double activeVolumeRounded(const SymbolInfo& s, const Panel& panel, double price) {
    const int i = std::clamp(panel.volumeIndex, 0, 4);
    return roundToStep(s, panel.volumes[i], price);
}

void autoMinVolume(Panel* panel) {
    if (!panel || !panel->market || panel->retro) return;
    Market& m = *panel->market;
    SymbolInfo s;
    double bid = 0, ask = 0;
    {
        std::lock_guard lock(m.mu);
        s = m.info;
        if (!m.bids.empty()) bid = m.bids.begin()->first;
        if (!m.asks.empty()) ask = m.asks.begin()->first;
    }
    if (!(ladSetting(s, "minAuto", 1) > 0)) return;
    double price = s.lastPrice;
    if (bid > 0 && ask > 0) price = (bid + ask) / 2;
    else if (bid > 0) price = bid;
    double minValue = 5;
    if (s.minValue > 0) minValue = s.minValue;
    else if (liveAccountExists() && liveAcc && liveAcc->minNotional) minValue = liveAcc->minNotional(s.market);
    const double unit = usable(price) ? price * std::max(s.step, s.minQty) : 0;
    const double v = std::ceil(std::max(unit, minValue) * quoteUsdRate(s) * 1.02 * 10 - 1e-9) / 10;
    if (std::isfinite(v) && v > 0) panel->volumes[4] = v;
}

void closeOrderRequest(Acc& acc, const SymbolInfo& s, double price) {
    if (!usable(price)) return;
    const double a = acc.position(s).qty;
    const double b = std::fabs(a);
    const double step = s.step;
    const std::string key = s.key();
    if (b < step / 2 || isDust(s, a, price)) {
        appJournal.add("Заявка на закрытие: нет позиции", false, false, key);
        return;
    }
    const bool buy = a < 0;
    const bool futures = !spotMarket(s.market);
    double covered = 0;
    for (const UOrder& o : acc.orders(s))
        if (!o.stop && o.buy == buy && (!futures || o.reduce)) covered += o.qty;
    const double rest = std::floor((b - covered) / step + 1e-9) * step;
    if (rest >= step / 2) {
        acc.limit(s, buy, price, rest, futures ? Reduce::Yes : Reduce::No);
        lastCloseRequestKey = key;
    } else if (b < step - 1e-12) {
        appJournal.add("Заявка на закрытие: остаток " + numStr(b) + " меньше шага биржи (" + numStr(step) +
                           ") — продать нельзя",
                       true, false, key);
    } else {
        appJournal.add("Заявка на закрытие: вся позиция уже выставлена заявками", false, false, key);
    }
}

std::array<int, 5> leveragePresets(std::int32_t panelId) {
    const Panel* p = panelOf(panelId);
    if (!p || !p->market) return defaultLeverages;
    SymbolInfo s;
    {
        std::lock_guard lock(p->market->mu);
        s = p->market->info;
    }
    if (s.replay == 0 && p->retro) s.replay = p->id;
    const int most = servingAccount(s).maxLeverage(s);
    if (most <= 0) return defaultLeverages;
    std::vector<int> v;
    for (int x : leverageTable)
        if (x < most) v.push_back(x);
    while (v.size() > 4) v.erase(v.begin() + (v.size() == 5 ? 0 : 1));
    v.push_back(most);
    while (v.size() <= 4) v.insert(v.begin(), v.front());
    return {v[0], v[1], v[2], v[3], v[4]};
}
