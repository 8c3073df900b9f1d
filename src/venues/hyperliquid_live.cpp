/*
 * Trades on Hyperliquid with signed actions and reads the account with unsigned info queries.
 * Orders, amends, cancels and leverage changes build a JSON action and pass through exchange(),
 * which paces it, takes a rising nonce, signs it and sends it over the post socket, or over REST
 * when the socket did not take it. Reads pass through info(), which uses a socket that is already
 * open and otherwise REST. Symbols become numeric asset ids through assetOf(), whose table is
 * loaded on first use. Short-lived caches keyed by dex serve repeated reads and are dropped once
 * an action is answered. The mutexes are not recursive, so exchange() must not be called with
 * venueMutex held: nextNonce() takes it.
 */
#include "venues/hyperliquid_live.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "core/format.h"
#include "core/markets.h"
#include "marketdata/exchange_helpers.h"
#include "net/clock.h"
#include "net/exchanges.h"
#include "net/hosts.h"
#include "net/http.h"
#include "net/secp256k1.h"
#include "net/wallet.h"
#include "net/order_pacer.h"
#include "net/ws_rpc.h"
#include "venues/hyperliquid_sign.h"
#include "venues/onchain_steps.h"

namespace {

// Goes both into the signed hash and into the sent action of approveAgent; the two must be the
// same text for the signature to match.
constexpr const char* agentName = "Vantrel Dovarin";
constexpr const char* noStatusText = "Hyperliquid: нет ответа по заявке";

// The -1 start value stays when the parser sets nothing, and spotOf treats any id outside the
// market table as not spot.
Exch hlMarket(const char* code) {
    Exch m = -1;
    parseMarket(code, m);
    return m;
}
Exch futuresMarket() {
    static const Exch m = hlMarket("HLF");
    return m;
}

bool spotOf(Exch market) { return market >= 0 && market < marketCount && marketTable[market].spot; }

std::string hostUrl(HostRole role, const char* scheme) {
    const Exch m = futuresMarket();
    const int port = exchangePort(m, role);
    return std::string(scheme) + exchangeHost(m, role) + (port != 443 ? ":" + std::to_string(port) : std::string());
}

std::string restPost(const std::string& path, const J& body) {
    return liveErrorOf("POST", hostUrl(HostRole::Rest, "https://") + path, {}, body.dump(), jsonContentType());
}

// A reason of the exchange: its text when it is a string, else its compact JSON.
std::string reasonOf(const J& v) { return v.kind == J::strKind ? v.text : v.dump(); }

// The reason of a reply whose status is not "ok": its "response", else the whole reply.
std::string refusalOf(const J& reply, const std::string& raw) {
    // The fallbacks go from most to least specific; a reply that is not an object is quoted from
    // its raw text, cut to 200 characters so that an HTML error page does not fill the message.
    if (reply.has("response")) return reasonOf(reply.get("response"));
    if (reply.kind == J::objKind) return reply.dump();
    return raw.substr(0, 200);
}

// Spot pairs are named by index, as in "@107", or as a pair with a slash, as in "PURR/USDC";
// futures names have neither. allOpenOrders splits its list by this.
bool isSpotName(const std::string& coin) {
    return !coin.empty() && (coin[0] == '@' || coin.find('/') != std::string::npos);
}

// A number or numeric text; def for anything else.
double numOr(const J& v, double def) {
    double d = 0;
    return v.readDouble(d).ok && std::isfinite(d) ? d : def;
}

// Truncates toward zero and turns NaN, infinities, zero, negatives and values from 1e9 up into 0,
// so the cast to int cannot overflow: 20.9 gives 20, 0.5 gives 0.
int intCut(double v) { return std::isfinite(v) && v > 0 && v < 1e9 ? static_cast<int>(v) : 0; }

std::int64_t oidOf(const std::string& id) {
    std::size_t used = 0;
    long long v = 0;
    try {
        v = std::stoll(id, &used, 10);
    } catch (const std::exception&) {
        used = 0;
    }
    // The whole text must be consumed: "12a" stops at 2 of 3 characters and is refused. An empty
    // id needs its own test, because used and size() are then both 0 and would look like a full
    // match. A number too large for stoll also ends here through the catch.
    if (id.empty() || used != id.size()) throw LiveError("Hyperliquid: номер заявки не число — " + id);
    return v;
}

// The text of statuses[i].resting.oid; empty when the order was filled at once.
std::string restingOid(const J& status) {
    const J& oid = status.get("resting").get("oid");
    return oid.kind == J::numKind || oid.kind == J::strKind ? oid.str() : std::string();
}

const J& statusesOf(const J& reply) { return reply.get("response").get("data").get("statuses"); }

// The per-item results of a batch: the new id, the exchange's error, or
// noStatusText for an item the reply gives no status for.
void itemResults(const J& reply, std::vector<std::string>& ids, std::vector<std::string>& errors) {
    // Statuses are matched to items by position, so the request must list its items in the same
    // order as ids and errors. Both vectors must already have one slot per item.
    const J& statuses = statusesOf(reply);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i >= statuses.size()) {
            errors[i] = noStatusText;
            continue;
        }
        const std::string err = statuses.at(i).get("error").str();
        if (!err.empty())
            errors[i] = "Hyperliquid: " + err;
        else
            ids[i] = restingOid(statuses.at(i));
    }
}

// Shared by openOrders and allOpenOrders. A trigger order reports its trigger price rather than
// its limit price, since the limit of a stop is only the bound for its execution.
UOrder orderOf(const J& o) {
    UOrder u;
    u.id = o.get("oid").str();
    u.buy = o.get("side").str() == "B";
    u.stop = o.get("isTrigger").kind == J::boolKind && o.get("isTrigger").flag;
    u.price = jNeed(o, u.stop ? "triggerPx" : "limitPx");
    u.qty = jNeed(o, "sz");
    return u;
}

J cancelEntry(int asset, const std::string& id) { return J::object({{"a", J(asset)}, {"o", J(static_cast<long long>(oidOf(id)))}}); }

}  // namespace

// Takes the trading key and the account address, the same pair that approveAgent returns. They
// belong to different accounts when an agent key signs for a main wallet.
HyperliquidLive::HyperliquidLive(const std::string& keyText, const std::string& addrText) {
    try {
        signKey = walletKey(keyText, 0);
    } catch (const std::exception& e) {
        throw LiveError(std::string("Hyperliquid: ") + e.what());
    }
    if (!hlKeyUsable(signKey)) throw LiveError(hlKeyUnusable);
    std::string a;
    std::size_t b = 0, e = addrText.size();
    while (b < e && std::isspace(static_cast<unsigned char>(addrText[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(addrText[e - 1]))) --e;
    // Copies the trimmed address in lower case, so the prefix test below accepts "0X" as well as
    // "0x".
    for (std::size_t i = b; i < e; ++i) a += static_cast<char>(std::tolower(static_cast<unsigned char>(addrText[i])));
    // Without a 42-character 0x address the account is taken to be the signing key's own. With an
    // agent key the real address has to be given, because reads ask for the positions of
    // userAddress, and the agent's own address holds none.
    userAddress = a.size() == 42 && a.compare(0, 2, "0x") == 0 ? a : ethAddress(signKey);
}

HyperliquidLive::~HyperliquidLive() = default;

// Registers an agent key for a wallet. The wallet key signs a user-type message here, not the L1
// action hash that signedBody uses, and the request goes straight to REST because no instance
// exists yet.
std::pair<std::string, std::string> HyperliquidLive::approveAgent(const Bytes& walletKey, const Bytes& agentKey) {
    if (!hlKeyUsable(walletKey) || !hlKeyUsable(agentKey)) throw LiveError(hlKeyUnusable);
    const std::string agentAddress = ethAddress(agentKey);
    // One nonce value is used in the hash, in the action and in the body; a second clock read
    // could differ by a millisecond and break the match.
    const std::uint64_t nonce = static_cast<std::uint64_t>(systemNowMs());
    const EcdsaSig sig = ecdsaSign(hlUserSignHash(agentAddress, agentName, nonce, true), walletKey);
    if (!sig.ok()) throw LiveError(hlKeyUnusable);
    J action = J::object({});
    action.set("type", J("approveAgent"));
    action.set("signatureChainId", J("0x66eee"));
    action.set("hyperliquidChain", J("Mainnet"));
    action.set("agentAddress", J(agentAddress));
    action.set("agentName", J(agentName));
    action.set("nonce", J(static_cast<unsigned long long>(nonce)));
    J body = J::object({});
    body.set("action", std::move(action));
    body.set("nonce", J(static_cast<unsigned long long>(nonce)));
    body.set("signature", hlSignatureJson(sig));
    body.set("vaultAddress", J());
    const std::string raw = restPost("/exchange", body);
    const J reply = J::parse(raw);
    if (reply.get("status").str() != "ok")
        throw LiveError("Hyperliquid: API-кошелёк не создан — " +
                        (reply.get("response").kind == J::strKind ? reply.get("response").text
                         : reply.kind == J::objKind               ? reply.dump()
                                                                  : raw.substr(0, 200)));
    // Returns the agent key first and the wallet's address second, ready for the constructor: the
    // agent signs while the wallet stays the account.
    return {"0x" + hexOf(agentKey), ethAddress(walletKey)};
}

std::int64_t HyperliquidLive::nextNonce() {
    const std::int64_t now = systemNowMs();
    std::lock_guard<std::mutex> lock(venueMutex);
    // Follows the clock but strictly rises even for calls in the same millisecond or after the
    // clock steps back: with lastNonce 1000 and now 1000 the result is 1001, and with now 990
    // after that it is 1002.
    lastNonce = std::max(now, lastNonce + 1);
    return lastNonce;
}

// The hash covers the action together with the nonce, so both must be sent exactly as signed.
// Hyperliquid hashes the serialized action, which makes the order of its fields part of the
// signature.
J HyperliquidLive::signedBody(const J& action, std::int64_t nonce, const Bytes& key) {
    const EcdsaSig sig = ecdsaSign(hlL1SignHash(hlConnectionId(action, static_cast<std::uint64_t>(nonce)), true), key);
    if (!sig.ok()) throw LiveError(hlKeyUnusable);
    J body = J::object({});
    body.set("action", action);
    body.set("nonce", J(static_cast<long long>(nonce)));
    body.set("signature", hlSignatureJson(sig));
    body.set("vaultAddress", J());
    return body;
}

long long HyperliquidLive::postId() {
    // The text may begin with zeros, which no JSON number keeps: the integer is sent.
    const std::string text = clientOrderId();
    long long v = 0;
    // Reads the text as decimal digits, so "0042" becomes 42. Callers use the same number, turned
    // back to text, as the key that matches the socket's reply.
    for (char c : text) v = v * 10 + (c - '0');
    return v;
}

// The one path for signed actions of an instance. With checkStatuses it raises on the first item
// error; batch calls pass false and sort the errors out per item, since an "ok" reply can still
// hold refused orders.
J HyperliquidLive::exchange(const J& action, bool checkStatuses) {
    // Paced before the nonce is taken, for the socket and REST alike.
    const PacedOrder paced("POST", hostUrl(HostRole::Rest, "https://") + "/exchange", "");
    const std::int64_t nonce = nextNonce();
    const auto t0 = std::chrono::steady_clock::now();
    J body = signedBody(action, nonce, signKey);
    reqTiming.signMs +=
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();

    J reply;
    std::string raw;
    bool answered = false;
    // The local shared_ptr keeps the channel alive for the length of the call, after socketMutex
    // has been released.
    if (const std::shared_ptr<lv::WsRpc> channel = wsFor()) {
        // The socket may have a pace of its own, applied on top of the one taken above.
        if (const OrderPace* pace = orderSocketPace(futuresMarket())) paceSend(*pace, "");
        const long long id = postId();
        J request = J::object({});
        request.set("method", J("post"));
        request.set("id", J(id));
        request.set("request", J::object({{"type", J("action")}, {"payload", body}}));
        // A request the channel took and lost raises here and is never sent
        // again over REST; an empty answer means it was not taken.
        raw = channel->call(std::to_string(id), request.dump(), actionTimeoutMs);
        if (!raw.empty()) {
            J msg = J::parse(raw);
            J response = std::move(msg).take("data").take("response");
            // The socket wraps the exchange's reply in its own envelope; an "error" type means the
            // request itself was refused, and there is no action result to unpack.
            if (response.get("type").str() == "error")
                throw LiveError("Hyperliquid: " + reasonOf(response.get("payload")));
            reply = std::move(response).take("payload");
            answered = true;
        }
    }
    // REST gets the same signed body with the same nonce. That is possible because the socket
    // reported that it had not taken the request.
    if (!answered) {
        raw = restPost("/exchange", body);
        reply = J::parse(raw);
    }
    {
        // Cleared before the status checks below, so a refused or unclear reply also makes the
        // next cached read of positions and orders ask the exchange again.
        std::lock_guard<std::mutex> lock(cacheMutex);
        stateCache.clear();
        ordersCache.clear();
    }
    // A reply that is no JSON object says nothing of what was done.
    if (reply.kind != J::objKind) throw OutcomeUnknown("Hyperliquid: " + refusalOf(reply, raw));
    if (reply.get("status").str() != "ok") throw LiveError("Hyperliquid: " + refusalOf(reply, raw));
    if (checkStatuses) {
        for (const J& st : statusesOf(reply).items) {
            const std::string err = st.get("error").str();
            if (!err.empty()) throw LiveError("Hyperliquid: " + err);
        }
    }
    return reply;
}

// Uses the socket only if one already exists and does not open it. A read changes nothing, so
// unlike an action it can be repeated over REST after any socket failure.
J HyperliquidLive::info(const J& payload) {
    std::shared_ptr<lv::WsRpc> channel;
    {
        std::lock_guard<std::mutex> lock(socketMutex);
        // The lock covers only the copy of the pointer; holding it during the call would make
        // other threads wait for the network.
        channel = postSocket;
    }
    if (channel) {
        try {
            const long long id = postId();
            J request = J::object({});
            request.set("method", J("post"));
            request.set("id", J(id));
            request.set("request", J::object({{"type", J("info")}, {"payload", payload}}));
            const std::string raw = channel->call(std::to_string(id), request.dump(), infoTimeoutMs);
            if (!raw.empty()) {
                J msg = J::parse(raw);
                J response = std::move(msg).take("data").take("response");
                if (response.get("type").str() == "info" && response.get("payload").has("data"))
                    return std::move(response).take("payload").take("data");
            }
        } catch (const std::exception&) {
            // A read falls back to REST.
        }
    }
    return J::parse(restPost("/info", payload));
}

J HyperliquidLive::userPayload(const char* type) const {
    return J::object({{"type", J(type)}, {"user", J(userAddress)}});
}

// Returns the cached reply for this dex while it is younger than cacheMs. The key is the dex
// alone, so each request type needs a cache of its own; the empty key is the main dex.
J HyperliquidLive::infoCached(Cache& cache, const char* type, const std::string& dex) {
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        auto it = cache.find(dex);
        if (it != cache.end() && systemNowMs() - it->second.second < cacheMs) return it->second.first;
    }
    // Called for its effect: it opens the socket, which info() would otherwise not find.
    wsFor();
    // The time is taken before the request, so the age of the entry includes the time spent
    // waiting for the reply and is never understated.
    const std::int64_t t = systemNowMs();
    J payload = userPayload(type);
    if (!dex.empty()) payload.set("dex", J(dex));
    J reply = info(payload);
    std::lock_guard<std::mutex> lock(cacheMutex);
    cache[dex] = {reply, t};
    return reply;
}

J HyperliquidLive::spotState() {
    {
        std::lock_guard<std::mutex> lock(spotMutex);
        // A spotReadAt of 0 means that nothing has been read yet.
        if (spotReadAt != 0 && systemNowMs() - spotReadAt < cacheMs) return spotCache;
    }
    const std::int64_t t = systemNowMs();
    J reply = info(userPayload("spotClearinghouseState"));
    std::lock_guard<std::mutex> lock(spotMutex);
    spotCache = reply;
    spotReadAt = t;
    return reply;
}

// Opens the socket on first use and then returns the same one. Null means that no socket factory
// is installed, and callers then go over REST.
std::shared_ptr<lv::WsRpc> HyperliquidLive::wsFor() {
    const WsRpcFactory& factory = wsRpcHooks();
    if (!factory) return nullptr;
    std::lock_guard<std::mutex> lock(socketMutex);
    if (!postSocket) {
        const MarketNet* net = marketNet(futuresMarket());
        const MarketNet::Private priv = net ? net->priv : MarketNet::Private{};
        WsRpcSpec socket;
        socket.url = hostUrl(HostRole::OrderSocket, "wss://") + priv.orderSocketPath;
        // Gives the id that pairs a message with its waiting call, in the same text form as the id
        // passed to call(). An empty text marks a message that answers no post request.
        socket.replyId = [](const J& msg) {
            return msg.get("channel").str() == "post" ? msg.get("data").get("id").str() : std::string();
        };
        socket.ping = priv.orderPingText;
        socket.pingMs = priv.orderPingEveryMs;
        socket.orders = true;
        postSocket = factory(socket);
    }
    return postSocket;
}

// Fills assetIds and spotCoins. The caller must hold venueMutex, as this method does not lock, and
// the lock stays held during the requests.
void HyperliquidLive::assets() {
    if (assetsLoaded) return;
    const J meta = info(J::object({{"type", J("meta")}}));
    const J& universe = meta.get("universe");
    for (std::size_t i = 0; i < universe.items.size(); ++i)
        assetIds[universe.items[i].get("name").str()] = static_cast<std::int32_t>(i);
    const J dexes = info(J::object({{"type", J("perpDexs")}}));
    // Starts at 1 because entry 0 stands for the main dex, already read above. Ids are 100000 +
    // 10000 * dex + index, so asset 3 of dex 1 is 110003. The limits on i and j keep the id ranges
    // of two dexes from overlapping; the highest possible id is 999999.
    for (std::size_t i = 1; i < dexes.items.size() && i < 90; ++i) {
        const std::string name = dexes.items[i].get("name").str();
        if (name.empty()) continue;
        try {
            const J dexMeta = info(J::object({{"type", J("meta")}, {"dex", J(name)}}));
            const J& list = dexMeta.get("universe");
            for (std::size_t j = 0; j < list.items.size() && j < 10000; ++j)
                assetIds[list.items[j].get("name").str()] = static_cast<std::int32_t>(100000 + 10000 * i + j);
        } catch (const std::exception&) {
            // A dex that does not read is skipped.
        }
    }
    const J spot = info(J::object({{"type", J("spotMeta")}}));
    std::map<long long, std::string> tokens;
    for (const J& t : spot.get("tokens").items) tokens[t.get("index").int64(-1)] = t.get("name").str();
    for (const J& u : spot.get("universe").items) {
        const std::string name = u.get("name").str();
        const long long k = u.get("index").int64(-1);
        // Spot ids are 10000 plus the pair's index, so index 107 gives 10107. The limit of 89999
        // keeps them at 99999 or less, below the ids of the other dexes.
        if (name.empty() || k < 0 || k > 89999) continue;
        // The prefix separates a spot pair from a futures asset of the same name; assetOf builds
        // the same key.
        assetIds["spot:" + name] = static_cast<std::int32_t>(10000 + k);
        // The first token of a pair is its base coin. Balances are listed by that coin's name and
        // not by the pair's, which is why position() needs this map.
        auto t = tokens.find(u.get("tokens").at(0).int64(-1));
        if (t != tokens.end()) spotCoins[name] = t->second;
    }
    // Set last, so a request that raises midway leaves the table marked as not loaded and the next
    // call reads it again.
    assetsLoaded = true;
}

int HyperliquidLive::assetOf(const SymbolInfo& s) {
    const std::string key = spotOf(s.market) ? "spot:" + s.symbol : s.symbol;
    std::lock_guard<std::mutex> lock(venueMutex);
    assets();
    auto it = assetIds.find(key);
    if (it == assetIds.end()) {
        const std::int64_t now = systemNowMs();
        // An unknown symbol may be newly listed, so the table is read again, but not more often
        // than assetReloadGapMs; otherwise a wrong symbol would cause a full reload on each call.
        if (now - assetsReloadAt > assetReloadGapMs) {
            assetsReloadAt = now;
            assetIds.clear();
            spotCoins.clear();
            assetsLoaded = false;
            assets();
            // The earlier iterator died with clear(), so the key has to be looked up afresh.
            it = assetIds.find(key);
        }
    }
    if (it == assetIds.end()) throw LiveError("Hyperliquid: нет актива " + s.symbol);
    return it->second;
}

// The part before the colon names the dex: "abc:XYZ" gives "abc", while "BTC" gives an empty text,
// meaning the main dex. Spot has no dex.
std::string HyperliquidLive::dexOf(const SymbolInfo& s) {
    if (spotOf(s.market)) return {};
    const std::size_t colon = s.symbol.find(':');
    return colon == std::string::npos ? std::string() : s.symbol.substr(0, colon);
}

// Tells when the cached orders were requested, or 0 when there are none, for example just after an
// action cleared the cache.
std::int64_t HyperliquidLive::ordersReadAt(const SymbolInfo& s) {
    std::lock_guard<std::mutex> lock(cacheMutex);
    auto it = ordersCache.find(dexOf(s));
    return it == ordersCache.end() ? 0 : it->second.second;
}

std::int64_t HyperliquidLive::balanceReadAt(const SymbolInfo& s) {
    if (spotOf(s.market)) {
        std::lock_guard<std::mutex> lock(spotMutex);
        return spotReadAt;
    }
    std::lock_guard<std::mutex> lock(cacheMutex);
    auto it = stateCache.find(dexOf(s));
    return it == stateCache.end() ? 0 : it->second.second;
}

// ---- orders ------------------------------------------------------------------

J HyperliquidLive::defaultTif() { return J::object({{"limit", J::object({{"tif", J("Gtc")}})}}); }

std::string HyperliquidLive::sizeText(const SymbolInfo& s, double qty) {
    const int d = stepDecimals(s.step);
    const double scale = std::pow(10.0, d);
    // Rounds down so that the order is never larger than asked. The small term repairs binary
    // error: 0.29 * 100 is 28.999999999999996, which would floor to 28 and lose a whole step; with
    // it the result is 29, so 0.29.
    const double size = std::floor(qty * scale + 1e-9) / scale;
    return fmtFixed(size, 1e-8);
}

// Builds one order in the exchange's short-key form, used for placing and amending alike. It may
// raise for an unknown symbol, and does so before anything is sent.
J HyperliquidLive::orderWire(const SymbolInfo& s, bool buy, const std::string& price, double qty, bool reduceOnly,
                             const J& type, const std::string& clientId) {
    J w = J::object({});
    w.set("a", J(assetOf(s)));
    w.set("b", J(buy));
    w.set("p", J(price));
    w.set("s", J(sizeText(s, qty)));
    w.set("r", J(reduceOnly));
    w.set("t", type);
    // The key is left out entirely when there is no client id, because an empty text is not a
    // valid one.
    if (!clientId.empty()) w.set("c", J(clientId));
    return w;
}

namespace {
J orderActionOf(J wires) {
    J a = J::object({});
    a.set("type", J("order"));
    a.set("orders", std::move(wires));
    a.set("grouping", J("na"));
    return a;
}
}  // namespace

J HyperliquidLive::orderAction(const SymbolInfo& s, bool buy, const std::string& price, double qty, bool reduceOnly,
                               const J& type, const std::string& clientId) {
    J reply = exchange(orderActionOf(J::array({orderWire(s, buy, price, qty, reduceOnly, type, clientId)})), true);
    // A reply without the order's status says neither that it rests nor that it filled.
    if (statusesOf(reply).size() < 1) throw LiveError(noStatusText);
    return reply;
}

void HyperliquidLive::limit(const SymbolInfo& s, bool buy, double price, double qty, bool reduceOnly) {
    const J reply = orderAction(s, buy, hlPxText(s, price), qty, reduceOnly, defaultTif(), nextClientId);
    // Stays empty when the order filled at once, as there is then no resting order to refer to.
    lastOrderId = restingOid(statusesOf(reply).at(0));
}

// Hyperliquid has no plain market order, so this sends an immediate-or-cancel limit 5% beyond the
// reference: with refPrice 100 a buy goes at 105 and a sell at 95. What cannot fill within that
// bound is dropped and does not rest.
void HyperliquidLive::market(const SymbolInfo& s, bool buy, double qty, bool reduceOnly, double refPrice) {
    const J ioc = J::object({{"limit", J::object({{"tif", J("Ioc")}})}});
    orderAction(s, buy, hlPxText(s, refPrice * (buy ? 1.05 : 0.95)), qty, reduceOnly, ioc, "");
}

// Returns false for spot without sending anything, so the caller learns that no stop was placed on
// the exchange.
bool HyperliquidLive::stop(const SymbolInfo& s, bool buy, double trigger, double qty, bool reduceOnly, double) {
    if (spotOf(s.market)) return false;
    J t = J::object({});
    t.set("isMarket", J(true));
    t.set("triggerPx", J(hlPxText(s, trigger)));
    t.set("tpsl", J("sl"));
    // The limit is the worst price accepted once triggered, 5% past the trigger: a sell stop at
    // 200 may fill down to 190, a buy stop up to 210.
    orderAction(s, buy, hlPxText(s, trigger * (buy ? 1.05 : 0.95)), qty, reduceOnly,
                J::object({{"trigger", std::move(t)}}), "");
    return true;
}

void HyperliquidLive::placeBatch(const SymbolInfo& s, const std::vector<BatchOrder>& items,
                                 std::vector<std::string>& ids, std::vector<std::string>& errors) {
    // One slot per item, set up before the request, as itemResults walks the length of ids. After
    // the call an item with both texts empty was filled at once.
    ids.assign(items.size(), std::string());
    errors.assign(items.size(), std::string());
    J wires = J::array({});
    for (const BatchOrder& it : items)
        wires.push(orderWire(s, it.buy, hlPxText(s, it.price), it.qty, it.reduceOnly, defaultTif(), it.clientId));
    const J reply = exchange(orderActionOf(std::move(wires)), false);
    itemResults(reply, ids, errors);
}

namespace {
J modifyOid(const std::string& orderId, const std::string& clientId) {
    // The client id wins when there is one; only without it must orderId be numeric, and oidOf
    // raises if it is not.
    return clientId.empty() ? J(static_cast<long long>(oidOf(orderId))) : J(clientId);
}
}  // namespace

void HyperliquidLive::amend(const SymbolInfo& s, const std::string& orderId, const std::string& clientId, bool buy,
                            double price, double qty, bool reduceOnly) {
    J a = J::object({});
    a.set("type", J("modify"));
    a.set("oid", modifyOid(orderId, clientId));
    a.set("order", orderWire(s, buy, hlPxText(s, price), qty, reduceOnly, defaultTif(), clientId));
    exchange(a, true);
}

void HyperliquidLive::amendBatch(const SymbolInfo& s, const std::vector<BatchAmend>& items,
                                 std::vector<std::string>& ids, std::vector<std::string>& errors) {
    // One item or none goes to the base class; only two or more are worth a batch request.
    if (items.size() <= 1) {
        Venue::amendBatch(s, items, ids, errors);
        return;
    }
    ids.assign(items.size(), std::string());
    errors.assign(items.size(), std::string());
    J modifies = J::array({});
    for (const BatchAmend& it : items) {
        J m = J::object({});
        m.set("oid", modifyOid(it.orderId, it.clientId));
        m.set("order", orderWire(s, it.buy, hlPxText(s, it.price), it.qty, it.reduceOnly, defaultTif(), it.clientId));
        modifies.push(std::move(m));
    }
    J a = J::object({});
    a.set("type", J("batchModify"));
    a.set("modifies", std::move(modifies));
    const J reply = exchange(a, false);
    // An item the reply gives no status for is reported, as placeBatch does.
    itemResults(reply, ids, errors);
}

void HyperliquidLive::cancel(const SymbolInfo& s, const UOrder& o) {
    J entry = cancelEntry(assetOf(s), o.id);
    exchange(J::object({{"type", J("cancel")}, {"cancels", J::array({std::move(entry)})}}), true);
}

void HyperliquidLive::cancelByClientId(const SymbolInfo& s, const std::string& clientId) {
    // This action spells its keys out as "asset" and "cloid", unlike the "a" and "o" that
    // cancelEntry writes for a cancel by number.
    J entry = J::object({{"asset", J(assetOf(s))}, {"cloid", J(clientId)}});
    exchange(J::object({{"type", J("cancelByCloid")}, {"cancels", J::array({std::move(entry)})}}), true);
}

void HyperliquidLive::cancelList(const SymbolInfo& s, const std::vector<UOrder>& list) {
    if (list.empty()) return;
    if (list.size() == 1) {
        cancel(s, list[0]);
        return;
    }
    J cancels = J::array({});
    for (const UOrder& o : list) cancels.push(cancelEntry(assetOf(s), o.id));
    // An error for one order, such as one already filled, raises here although the others in the
    // batch may have been cancelled.
    exchange(J::object({{"type", J("cancel")}, {"cancels", std::move(cancels)}}), true);
}

void HyperliquidLive::cancelAll(const SymbolInfo& s) {
    // The list is filtered by symbol and includes stops, so they are cancelled together with the
    // limit orders.
    const std::vector<UOrder> open = openOrders(s);
    if (open.empty()) return;
    J cancels = J::array({});
    const int asset = assetOf(s);
    for (const UOrder& o : open) cancels.push(cancelEntry(asset, o.id));
    exchange(J::object({{"type", J("cancel")}, {"cancels", std::move(cancels)}}), true);
}

void HyperliquidLive::setLeverage(const SymbolInfo& s, int leverage) {
    if (spotOf(s.market)) return;
    J a = J::object({});
    a.set("type", J("updateLeverage"));
    a.set("asset", J(assetOf(s)));
    // Cross margin is set on the main dex, isolated margin for a symbol of a named dex.
    a.set("isCross", J(dexOf(s).empty()));
    a.set("leverage", J(leverage));
    exchange(a, true);
}

// Makes a random 128-bit id written as 0x and 32 hex digits, the form Hyperliquid asks for. The
// generator is shared by the whole process and not thread-safe, hence the lock.
std::string HyperliquidLive::newClientId() {
    static std::mutex mu;
    static std::mt19937_64 gen;
    static bool seeded = false;
    std::lock_guard<std::mutex> lock(mu);
    if (!seeded) {
        std::random_device rd;
        // The clock is mixed in so that a random_device that repeats its values still gives
        // another seed at the next start.
        const std::uint64_t seed = (static_cast<std::uint64_t>(rd()) << 32 ^ rd()) ^
                                   static_cast<std::uint64_t>(systemNowMs());
        gen.seed(seed);
        seeded = true;
    }
    Bytes b(16);
    for (int half = 0; half < 2; ++half) {
        std::uint64_t v = gen();
        // Spreads each 64-bit draw over eight bytes, lowest first: the first draw fills b[0] to
        // b[7], the second b[8] to b[15].
        for (int i = 0; i < 8; ++i) b[half * 8 + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    return "0x" + hexOf(b);
}

// ---- reads -------------------------------------------------------------------

AccEquity HyperliquidLive::balance(Exch market) {
    AccEquity out;
    if (spotOf(market)) {
        const J state = spotState();
        for (const J& b : state.get("balances").items) {
            const std::string coin = b.get("coin").str();
            // Only stablecoins count toward spot equity, since they are added up at face value
            // with no price lookup.
            if (!isStable(coin) && coin != "BUSD") continue;
            const double total = jNeed(b, "total");
            out.equity += total;
            // The part held by open orders counts as equity but is not available: a total of 100
            // with 30 on hold adds 100 and 70.
            out.available += total - jOpt(b, "hold", 0);
        }
        return out;
    }
    // Read directly and not through the cache, and without a dex, so the figures are those of the
    // main dex.
    const J state = info(userPayload("clearinghouseState"));
    out.equity = jNeed(state.get("marginSummary"), "accountValue");
    out.available = jNeed(state, "withdrawable");
    return out;
}

VenuePos HyperliquidLive::position(const SymbolInfo& s) {
    VenuePos p;
    if (spotOf(s.market)) {
        // Called for its effect: it loads spotCoins, which is read below. It must come before the
        // lock, because it takes venueMutex itself.
        assetOf(s);
        std::string coin = s.base;
        {
            std::lock_guard<std::mutex> lock(venueMutex);
            auto it = spotCoins.find(s.symbol);
            if (it != spotCoins.end()) coin = it->second;
        }
        const J state = spotState();
        for (const J& b : state.get("balances").items)
            if (b.get("coin").str() == coin) {
                p.qty = jNeed(b, "total");
                break;
            }
        return p;
    }
    const J state = infoCached(stateCache, "clearinghouseState", dexOf(s));
    for (const J& e : state.get("assetPositions").items) {
        const J& pos = e.get("position");
        if (pos.get("coin").str() != s.symbol) continue;
        p.qty = jNeed(pos, "szi");
        // A flat position may come without an entry price, which then becomes NaN; an open one has
        // to have it.
        p.entry = p.qty == 0 ? jOpt(pos, "entryPx", NAN) : jNeed(pos, "entryPx");
        const double liq = numOr(pos.get("liquidationPx"), NAN);
        // NaN stands for no liquidation price, whether the field is null, unreadable or not
        // positive.
        p.liquidation = liq > 0 ? liq : NAN;
        break;
    }
    return p;
}

std::vector<UOrder> HyperliquidLive::openOrders(const SymbolInfo& s) {
    std::vector<UOrder> out;
    // The reply covers the whole dex, so one cached answer serves several symbols and the loop
    // below picks out the one asked for.
    const J orders = infoCached(ordersCache, "frontendOpenOrders", dexOf(s));
    for (const J& o : orders.items)
        if (o.get("coin").str() == s.symbol) out.push_back(orderOf(o));
    return out;
}

std::vector<PosRow> HyperliquidLive::positions(Exch market) {
    std::vector<PosRow> out;
    if (spotOf(market)) return out;
    const J state = info(userPayload("clearinghouseState"));
    for (const J& e : state.get("assetPositions").items) {
        const J& pos = e.get("position");
        // The size is signed, negative for a short, and is passed on with its sign.
        const double size = jNeed(pos, "szi");
        if (size == 0) continue;
        out.push_back({pos.get("coin").str(), size, jNeed(pos, "entryPx"), numOr(pos.get("unrealizedPnl"), 0)});
    }
    return out;
}

std::vector<OpenOrderRow> HyperliquidLive::allOpenOrders(Exch market, const std::vector<SymbolInfo>&) {
    std::vector<OpenOrderRow> out;
    const bool spot = spotOf(market);
    const J orders = info(userPayload("frontendOpenOrders"));
    for (const J& o : orders.items) {
        const std::string coin = o.get("coin").str();
        // One reply mixes spot and futures orders; an order is kept only when the kind of its name
        // matches the market asked for.
        if (isSpotName(coin) == spot) out.push_back({coin, orderOf(o)});
    }
    return out;
}

// Lists coins of every kind, not just the stablecoins that balance() adds up. Rows with a zero or
// unreadable total are left out.
std::vector<CoinBal> HyperliquidLive::coinBalances(Exch market) {
    std::vector<CoinBal> out;
    if (!spotOf(market)) return out;
    const J state = spotState();
    for (const J& b : state.get("balances").items) {
        const double total = numOr(b.get("total"), 0);
        if (total > 0) out.push_back({b.get("coin").str(), total, total - numOr(b.get("hold"), 0)});
    }
    return out;
}

// Returns 0 when there is no leverage to report: on spot, or when the reply has no usable number.
int HyperliquidLive::leverage(const SymbolInfo& s) {
    if (spotOf(s.market)) return 0;
    J payload = userPayload("activeAssetData");
    payload.set("coin", J(s.symbol));
    return intCut(numOr(info(payload).get("leverage").get("value"), 0));
}

// Searches the main dex's asset list by exact name and returns 0 when the symbol is not in it.
int HyperliquidLive::maxLeverage(const SymbolInfo& s) {
    if (spotOf(s.market)) return 0;
    const J meta = info(J::object({{"type", J("meta")}}));
    for (const J& u : meta.get("universe").items)
        if (u.get("name").kind == J::strKind && u.get("name").text == s.symbol)
            return intCut(numOr(u.get("maxLeverage"), 0));
    return 0;
}

// Puts this venue's functions into the shared step table, so code that works through the table
// needs no knowledge of HyperliquidLive. It has to run before those steps are used.
void installHyperliquidSteps() {
    OnChainSteps& steps = onChainSteps();
    steps.makeAgentKey = [] { return makeAgentKey(); };
    steps.approveAgent = [](const Bytes& wallet, const Bytes& agent) {
        return HyperliquidLive::approveAgent(wallet, agent);
    };
    steps.hyperliquid = [](const std::string& key, const std::string& address) -> std::unique_ptr<Venue> {
        return std::make_unique<HyperliquidLive>(key, address);
    };
}
