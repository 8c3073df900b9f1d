/*
 * Turns a market's bulk ticker reply into a map from symbol to last price, quote volume and UTC
 * day open. loadTickers24h fetches the market's TickerNet description, sends its request through
 * the caller's get or post and picks a row reader by the read kind. Every reader ends in addRow,
 * which decides whether a row is kept, and replyValue resolves the slash paths that the
 * description gives for rows and fields. Kraken rows take their names from a table that must be
 * filled first and that outlives the call.
 */
#include "marketdata/tickers.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <unordered_map>

#include "net/exchanges.h"
#include "net/hosts.h"

namespace {

// An empty altname means that no pair list has been loaded, so a failed load is tried again on the
// next call.
struct KrakenPairNames {
    std::mutex mu;
    std::unordered_map<std::string, std::string> altname;  // pair key -> altname
};
KrakenPairNames& krakenPairNames() {
    static KrakenPairNames names;
    return names;
}

bool isDigits(std::string_view s) {
    // std::stoull in replyValue would throw on an empty step, so that goes to the key lookup
    // instead.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

double dayOpenOf(const J& v) {
    const double open = v.num(NAN);
    // NaN > 0 is false, so an unreadable open ends as NaN just like a zero or negative one.
    return open > 0 ? open : NAN;
}

// One row into the map, unless it lacks a key or a positive last price.
void addRow(Tickers24& out, std::string key, const J& row, const TickerNet& t) {
    Tick24 tick;
    tick.last = replyValue(row, t.last).num(0);
    // The negated comparison also drops a NaN price, which last <= 0 would let through.
    if (!(tick.last > 0) || key.empty()) return;
    tick.quoteVol = replyValue(row, t.volume).num(0);
    if (t.volumeTimesLast) tick.quoteVol *= tick.last;
    tick.utcOpen = NAN;
    // An empty path means the market gives no open; replyValue would return the whole row for it.
    if (*t.dayOpen) {
        const J& open = replyValue(row, t.dayOpen);
        if (t.read == TickerRead::OpenFromChange) {
            const double change = open.num(NAN);
            // A change of -100 would divide by zero and a lower one would give a negative open.
            // Last 110 with change 10 gives 110 / 1.1 = 100.
            if (std::isfinite(change) && change > -100) {
                const double o = tick.last / (change / 100 + 1);
                if (o > 0) tick.utcOpen = o;
            }
        } else {
            tick.utcOpen = dayOpenOf(open);
        }
    }
    out[std::move(key)] = tick;
}

std::string keyOf(const J& row, const TickerNet& t) {
    const J& k = replyValue(row, t.key);
    if (t.read != TickerRead::IntegerKey) return k.str();
    long long id = 0;
    // An unreadable id gives an empty key, so addRows skips the row instead of filing it under 0.
    if (!k.readInt64(id).ok) return {};
    return std::to_string(id);
}

void addRows(Tickers24& out, const J& rows, const TickerNet& t, const std::string& prefix = {}) {
    if (rows.kind != J::arrKind) return;
    for (const J& row : rows.items) {
        std::string key = keyOf(row, t);
        // The bare key is tested here because prefix + key is not empty under a prefix, and addRow
        // could not catch it.
        if (!key.empty()) addRow(out, prefix + key, row, t);
    }
}

void fillPairNames(const ProtoGet& get, const std::string& host, const TickerNet& t) {
    KrakenPairNames& names = krakenPairNames();
    // Held across the request on purpose: concurrent first calls send one pair list at a time.
    std::lock_guard lock(names.mu);
    if (!names.altname.empty()) return;
    // For this read kind, variants holds the path of the pair list, not a list of product types.
    const J pairs = J::parse(get(host, t.variants));
    pairs.get("result").each([&](const std::string& key, const J& pair) {
        const std::string alt = pair.get("altname").str();
        names.altname[key] = alt.empty() ? key : alt;
    });
}

void addKraken(Tickers24& out, const J& reply, const TickerNet& t) {
    KrakenPairNames& names = krakenPairNames();
    // The mutex is not recursive: fillPairNames must have returned, and so released it, before
    // this runs.
    std::lock_guard lock(names.mu);
    replyValue(reply, t.rows).each([&](const std::string& key, const J& row) {
        if (key.empty()) return;
        const auto it = names.altname.find(key);
        addRow(out, it == names.altname.end() ? key : it->second, row, t);
    });
}

// Names and contexts belong together by index alone, so surplus entries of the longer list are
// dropped.
void addHyperPaired(Tickers24& out, const J& reply, const TickerNet& t) {
    const J& universe = reply.at(0).get("universe");
    const J& contexts = replyValue(reply, t.rows);
    const std::size_t n = std::min(universe.size(), contexts.size());
    for (std::size_t i = 0; i < n; ++i) addRow(out, replyValue(universe.at(i), t.key).str(), contexts.at(i), t);
}

int64_t wallMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// The result refers into v or to the shared null, so v must outlive it.
const J& replyValue(const J& v, std::string_view path) {
    const J* cur = &v;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view step = path.substr(0, slash);
        if (isDigits(step) && cur->kind == J::arrKind) {
            cur = &cur->at(static_cast<std::size_t>(std::stoull(std::string(step))));
        } else {
            cur = &cur->get(step);
        }
        // Without this break, npos + 1 would wrap to 0, nothing would be removed and the last step
        // would repeat forever.
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return *cur;
}

void resetKrakenPairNames() {
    KrakenPairNames& names = krakenPairNames();
    std::lock_guard lock(names.mu);
    names.altname.clear();
}

Tickers24 loadTickers24h(Exch market, const ProtoGet& get, const ProtoPost& post) {
    Tickers24 out;
    const TickerNet* t = tickerNet(market);
    if (!t) return out;
    const std::string host = exchangeHost(market, HostRole::PublicRest);
    switch (t->read) {
    case TickerRead::ProductTypes: {
        std::string_view types = t->variants;
        while (!types.empty()) {
            const std::size_t comma = types.find(',');
            const std::string type(types.substr(0, comma));
            const J reply = J::parse(get(host, t->path + type));
            // The type goes in front of the symbol so that equal symbols of two product types stay
            // apart.
            addRows(out, replyValue(reply, t->rows), *t, type + ":");
            if (comma == std::string_view::npos) break;
            types.remove_prefix(comma + 1);
        }
        return out;
    }
    case TickerRead::PairTable: {
        fillPairNames(get, host, *t);
        addKraken(out, J::parse(get(host, t->path)), *t);
        return out;
    }
    default:
        break;
    }
    std::string body;
    if (*t->postType) {
        body = post(host, t->path, std::string(R"({"type":)") + jsonQuote(t->postType) + "}");
    } else if (t->read == TickerRead::StampedQuery) {
        body = get(host, t->path + std::to_string(wallMs()));
    } else {
        body = get(host, t->path);
    }
    const J reply = J::parse(body);
    if (t->read == TickerRead::HyperPaired) {
        addHyperPaired(out, reply, *t);
    } else {
        addRows(out, replyValue(reply, t->rows), *t);
    }
    return out;
}
