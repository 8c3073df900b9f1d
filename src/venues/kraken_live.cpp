/*
 * Reads and trades a Kraken account over signed REST calls, trying a trading socket first for
 * limit and market orders, amends and single cancels where a socket hook is installed. Apart from
 * the batch cancel, REST traffic runs through signedRead, which charges the call budget, paces,
 * takes a nonce and sends under callMu_, then turns the reply into a result or an exception. Open
 * orders and balances are shared through two short-lived caches, which every order action marks
 * stale before it sends. An action whose outcome is unknown is not repeated by another route,
 * since it may have been carried out.
 */
#include "venues/kraken_live.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "core/format.h"
#include "core/markets.h"
#include "marketdata/fetch_tools.h"
#include "net/clock.h"
#include "net/exchanges.h"
#include "net/hash.h"
#include "net/hosts.h"
#include "net/order_pacer.h"
#include "net/req_text.h"
#include "net/ws_rpc.h"

// One counter for all instances in the process, so ids made by two accounts in the same
// millisecond still end differently.
std::atomic<std::uint64_t> KrakenLive::clientIdCounter{0};

namespace {

Exch krsMarket() {
    static const Exch m = marketByCode("KRS");
    return m;
}

// A market without network settings gives a default Private, so callers need no null check. The
// reference points to static data or to the market's own settings.
const MarketNet::Private& privOf() {
    static const MarketNet::Private none{};
    const MarketNet* net = marketNet(krsMarket());
    return net ? net->priv : none;
}

std::string privatePath(std::string_view call) { return std::string(privOf().restBase) + "/" + std::string(call); }

// The call's name, used for its cost and in error texts: "AddOrder" for "/0/private/AddOrder". A
// path without a slash is its own name.
std::string_view lastSegment(std::string_view path) {
    const std::size_t cut = path.rfind('/');
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Kraken's error texts joined by ", "; empty when the reply reports none. An
// "error" that is a plain text (not the documented array) is that text, and
// any other value in its place its JSON, so no refusal passes as success.
std::string errorText(const JView& reply) {
    const JView error = reply.get("error");
    const std::int32_t kind = error.kind();
    if (kind == J::arrKind) {
        // The list as a tree: an accepted reply's is empty, and it is short.
        const J list = error.tree();
        std::string out;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i) out += ", ";
            out += list.at(i).str();
        }
        return out;
    }
    if (kind == J::nullKind) return {};
    if (kind == J::strKind) return error.str();
    return error.tree().dump();
}

// The first error of a reply: the code its description files.
std::string firstError(const JView& reply) {
    const JView error = reply.get("error");
    return (error.kind() == J::arrKind ? error.at(0) : error).str();
}

// Kraken's reply of a call: its body must be a JSON object. One that is not
// says nothing of what was done.
void checkObject(const JView& reply, const std::string& body, std::string_view path) {
    // Raised as OutcomeUnknown to keep it apart from a refusal, which callers may answer by trying
    // another route.
    if (reply.kind() != J::objKind)
        throw OutcomeUnknown("Kraken: ответ биржи не разобран (" + std::string(lastSegment(path)) + "): " +
                        body.substr(0, 120));
}

const char* sideOf(bool buy) { return buy ? "buy" : "sell"; }

// A JSON number written with exactly this text.
J numberOf(const std::string& text) {
    J n = J::parse(text);
    // A text that does not parse as a number travels as a JSON string instead.
    return n.kind == J::numKind ? n : J(text);
}

std::string qtyText(const SymbolInfo& s, double qty) { return fmtFixed(qty, s.step); }
std::string pxText(const SymbolInfo& s, double price) { return priceText(s.tick, s.sigDigits, s.maxDecimals, price); }

bool isKrakenStable(const std::string& coin) { return isStable(coin) || coin == "BUSD"; }

// The quantity is what is still to be filled: vol 2 with vol_exec 0.5 gives 1.5, and an absent
// vol_exec counts as 0. The stop flag goes by the start of the type, so "stop-loss" and
// "stop-loss-limit" both set it while "take-profit" does not.
UOrder orderOf(const std::string& id, const J& o) {
    UOrder u;
    u.id = id;
    const J& descr = o.get("descr");
    u.buy = descr.get("type").str() == "buy";
    u.price = jNeed(descr, "price");
    u.qty = jNeed(o, "vol") - jOpt(o, "vol_exec", 0);
    u.stop = descr.get("ordertype").str().rfind("stop", 0) == 0;
    return u;
}

}  // namespace

// signer_ is built from hmacKey_, so the class must declare hmacKey_ first: members are
// initialised in the order of their declaration, not of this list.
KrakenLive::KrakenLive(std::string key, std::string secret, Clock clock)
    : key_(std::move(key)),
      hmacKey_(secretKey(secret)),
      signer_(std::string_view(reinterpret_cast<const char*>(hmacKey_.data()), hmacKey_.size())),
      clock_(std::move(clock)) {}

KrakenLive::~KrakenLive() = default;

// Budget decay, cache ages, token age, nonces and client ids all read this clock, so an injected
// one moves them together.
std::int64_t KrakenLive::now() const { return clock_.nowMs ? clock_.nowMs() : systemNowMs(); }

void KrakenLive::sleepMs(std::int64_t ms) const {
    if (clock_.sleepMs)
        clock_.sleepMs(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ---- signing ------------------------------------------------------------------

Bytes KrakenLive::secretKey(std::string_view secret) {
    const std::string key = unbase64(secret);   // either alphabet; blanks and "=" skipped
    return Bytes(key.begin(), key.end());
}

std::string KrakenLive::apiSign(const Bytes& key, std::string_view path, std::string_view nonce,
                                std::string_view body) {
    return apiSign(HmacSha512(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())), path, nonce,
                   body);
}

std::string KrakenLive::apiSign(const HmacSha512& signer, std::string_view path, std::string_view nonce,
                                std::string_view body) {
    // A 64-byte MAC is 21 groups of three bytes and one byte over, which makes 22 base64 groups of
    // four characters: 88, the room apiSignInto needs at its out pointer.
    std::string out(88, '=');
    apiSignInto(signer, path, nonce, body, out.data());
    return out;
}

// Writes the base64 of HMAC-SHA512 over the path followed by the raw SHA-256 of nonce and body.
// The nonce is hashed in front of a body that carries it too, and both must be the same number.
// The path is the one requested, without the host.
void KrakenLive::apiSignInto(const HmacSha512& signer, std::string_view path, std::string_view nonce,
                             std::string_view body, char* out) {
    Bytes inner;
    inner.reserve(nonce.size() + body.size());
    inner.insert(inner.end(), nonce.begin(), nonce.end());
    inner.insert(inner.end(), body.begin(), body.end());
    const Bytes digest = sha256(inner);
    // The path and the digest side by side; a path of the documented form
    // fits on the stack.
    std::uint8_t room[160];
    Bytes longer;
    std::uint8_t* message = room;
    // The digest is 32 bytes, so paths of up to 128 bytes stay on the stack;
    // "/0/private/CancelOrderBatch" takes 27.
    const std::size_t size = path.size() + digest.size();
    if (size > sizeof room) {
        longer.resize(size);
        message = longer.data();
    }
    std::memcpy(message, path.data(), path.size());
    std::memcpy(message + path.size(), digest.data(), digest.size());
    std::uint8_t mac[64];
    signer.mac(message, size, mac);
    base64Into(out, mac, sizeof mac);
}

std::string KrakenLive::restUrl(const std::string& path) const {
    std::string url = "https://" + exchangeHost(krsMarket(), HostRole::Rest);
    const int port = exchangePort(krsMarket(), HostRole::Rest);
    if (port != 443) url += ":" + std::to_string(port);
    return url + path;
}

// ---- budget -------------------------------------------------------------------

int KrakenLive::callCost(std::string_view path) {
    const std::string_view call = lastSegment(path);
    for (std::string_view heavy : {"TradesHistory", "Ledgers", "QueryTrades", "QueryLedgers"})
        if (call == heavy) return 2;
    // Order calls are free, so signedRead neither charges them nor waits for the budget: a burst
    // of reads does not hold up an order. The socket token request is not among them and costs 1
    // like any unlisted call.
    for (std::string_view order : {"AddOrder", "AddOrderBatch", "CancelOrder", "CancelOrderBatch", "CancelAll",
                                   "EditOrder", "AmendOrder", "CancelAllOrdersAfter"})
        if (call == order) return 0;
    return 1;
}

// The caller holds budgetMu_. The level falls in proportion to the time since the last decay and
// stops at zero; the first call sets the starting time without lowering anything.
void KrakenLive::decayLocked(std::int64_t nowMs) {
    // A clock set back decays nothing (it never raises the level).
    if (budgetAt_ != 0 && nowMs > budgetAt_)
        level_ = std::max(0.0, level_ - static_cast<double>(nowMs - budgetAt_) * budgetDecayPerMs);
    // Moved back along with a clock that was set back, so that decay resumes from the new time
    // instead of waiting for the old one to be reached.
    budgetAt_ = nowMs;
}

// Charges the whole cost or nothing. A charge that brings the level exactly to budgetLimit is
// still accepted. A refused call has decayed the level all the same, so repeated tries with sleeps
// between them get through in time.
bool KrakenLive::tryCharge(int cost) {
    const std::int64_t t = now();
    std::lock_guard<std::mutex> lock(budgetMu_);
    decayLocked(t);
    if (cost + level_ > budgetLimit) return false;
    level_ += cost;
    return true;
}

double KrakenLive::budgetLevel() {
    std::lock_guard<std::mutex> lock(budgetMu_);
    return level_;
}

std::int64_t KrakenLive::nextNonce() {
    const std::int64_t t = now() * 1000;
    std::lock_guard<std::mutex> lock(stateMu_);
    // Strictly rising, whatever the clock does. Milliseconds are scaled by 1000, so two calls at 5
    // ms get 5000 and 5001; with the clock set back, the nonce goes on from the last one plus one.
    lastNonce_ = t > lastNonce_ ? t : lastNonce_ + 1;
    return lastNonce_;
}

// ---- the signed call ------------------------------------------------------------

J KrakenLive::signedCall(const std::string& path, const Fields& fields) {
    J out;
    // The tree is taken inside the callback because the reply text is a local of signedRead and is
    // gone once that returns.
    signedRead(path, fields, [&out](const JView& result) { out = result.tree(); });
    return out;
}

namespace {

// KrakenLive::restUrl appended to a request's text.
void addRestUrl(ReqText& out, std::string_view path) {
    out.add("https://").add(exchangeHostName(krsMarket(), HostRole::Rest));
    const int port = exchangePort(krsMarket(), HostRole::Rest);
    if (port != 443) out.add(':').addInt(port);
    out.add(path);
}

}  // namespace

void KrakenLive::signedRead(const std::string& path, const Fields& fields, const ResultRead& read) {
    // Made once: literals past the short-text room would make new texts on
    // every request.
    static const std::string post = "POST", formType = "application/x-www-form-urlencoded";
    // Charged once, ahead of the loop: the second attempt after a bad nonce is not counted again.
    const int cost = callCost(path);
    if (cost > 0) {
        // When the budget stays full for a minute the call goes uncounted.
        for (int i = 0; i < budgetTries && !tryCharge(cost); ++i) sleepMs(budgetStepMs);
    }
    ReqText url;
    addRestUrl(url, path);
    for (int attempt = 0;; ++attempt) {
        // Filled inside the scope below and parsed after it, so pacing and callMu_ are released
        // before the reply is read and a slow callback does not hold up the next call.
        std::string text;
        {
            // Paced before the nonce is taken: nonces are taken and sent in
            // one order under callMu_, and a wait never ages one.
            const PacedOrder paced(post, url.view(), key_);
            std::lock_guard<std::mutex> call(callMu_);
            const IntText nonce(nextNonce());
            // The nonce first, then the fields as the query writes them.
            ReqText body;
            body.add("nonce=").add(nonce);
            // A field with an empty value counts as absent, such as the price of a market order.
            // When all are empty the body ends after the nonce, without a trailing "&".
            const bool more =
                std::any_of(fields.begin(), fields.end(), [](const auto& f) { return !f.second.empty(); });
            if (more) body.add('&').addQuery(fields);
            char sign[88];
            // The signature covers exactly the bytes posted below, so nothing may be added to the
            // body after this line.
            apiSignInto(signer_, path, nonce, body.view(), sign);
            const ReqHeaders headers({{privOf().keyHeader, key_}, {"API-Sign", std::string_view(sign, sizeof sign)}});
            text = liveErrorOf(post, url.str(), headers.list(), body.str(), formType);
        }
        const JView reply(text);
        checkObject(reply, text, path);
        std::string error = errorText(reply);
        if (error.empty()) {
            if (read) read(reply.get("result"));
            return;
        }
        // A call refused for its nonce was not carried out, so sending it once more cannot double
        // an order. The second attempt takes a newer nonce; if that is refused too, the error is
        // raised.
        if (attempt == 0 && contains(error, "Invalid nonce")) continue;
        if (contains(error, "Rate limit")) {
            error += " — запрос ";
            error += lastSegment(path);
            const std::int64_t t = now();
            std::lock_guard<std::mutex> lock(budgetMu_);
            // Kraken's count is ahead of the one kept here. Setting the level to budgetFullLevel
            // makes the following charged calls wait for it to decay, whatever was counted so far.
            level_ = budgetFullLevel;
            budgetAt_ = t;
        }
        // Kraken reports refusals in the body of a reply with status 200. The bare first error
        // serves as the code, the joined texts as the message. The loop relies on this call not
        // returning; otherwise the request would be sent again.
        raiseAnswer(krsMarket(), 200, firstError(reply), "Kraken: " + error);
    }
}

// ---- shared reads -------------------------------------------------------------

void KrakenLive::markStale() {
    std::lock_guard<std::mutex> lock(stateMu_);
    // A zero time makes the answer too old for the next cachedRead. The value, its filled flag and
    // readAt stay, so the old answer can still be served when the budget is spent, and its true
    // age can still be asked.
    orders_.at = 0;
    balances_.at = 0;
}

// readMu is held across the request, so threads that arrive meanwhile wait and then find the fresh
// answer instead of asking again. stateMu_ must not be held across it: signedCall takes it in
// nextNonce, and a std::mutex locked twice by one thread deadlocks.
J KrakenLive::cachedRead(Cache& cache, std::mutex& readMu, const char* path) {
    std::lock_guard<std::mutex> read(readMu);
    bool filled = false;
    {
        std::lock_guard<std::mutex> lock(stateMu_);
        if (now() - cache.at < readCacheMs) return cache.value;
        filled = cache.filled;
    }
    if (filled) {
        // Nearly spent: an old answer now beats a wait for the budget.
        bool full = false;
        {
            const std::int64_t t = now();
            std::lock_guard<std::mutex> lock(budgetMu_);
            decayLocked(t);
            // The test of tryCharge for a call of cost 1, which both cached calls have, but
            // without charging: signedRead does that if the request is made.
            full = 1 + level_ > budgetLimit;
        }
        if (full) {
            std::lock_guard<std::mutex> lock(stateMu_);
            return cache.value;
        }
    }
    // Taken before the request, because the answer may show the account as it was at any moment
    // from here on. Timing it by its arrival could make it look newer than an order it does not
    // contain.
    const std::int64_t t0 = now();
    J result = signedCall(path, {});
    std::lock_guard<std::mutex> lock(stateMu_);
    cache.value = result;
    cache.at = t0;
    cache.readAt = t0;
    cache.filled = true;
    return result;
}

J KrakenLive::openOrdersCached() { return cachedRead(orders_, ordersReadMu_, "/0/private/OpenOrders"); }

std::map<std::string, double> KrakenLive::balanceEx() {
    const J assets = cachedRead(balances_, balancesReadMu_, "/0/private/BalanceEx");
    std::map<std::string, double> out;
    // Several Kraken asset names can fold into one coin, so amounts are added up: 1 of "XETH" and
    // 0.5 of "ETH.F" give 1.5.
    assets.each([&](const std::string& asset, const J& b) { out[coinOf(asset)] += jNeed(b, "balance"); });
    return out;
}

std::int64_t KrakenLive::ordersReadAt(const SymbolInfo&) {
    std::lock_guard<std::mutex> lock(stateMu_);
    return orders_.readAt;
}

std::int64_t KrakenLive::balanceReadAt(const SymbolInfo&) {
    std::lock_guard<std::mutex> lock(stateMu_);
    return balances_.readAt;
}

// Cuts the name at its first dot, then drops a leading X or Z from a name of four characters,
// before krakenCoin maps the rest: "XXBT" is looked up as "XBT", "ZUSD" as "USD", "ETH.F" as
// "ETH". The length test leaves "XTZ" whole.
std::string KrakenLive::coinOf(std::string_view asset) {
    asset = asset.substr(0, asset.find('.'));
    if (asset.size() == 4 && (asset[0] == 'X' || asset[0] == 'Z')) asset.remove_prefix(1);
    return krakenCoin(asset);
}

// ---- account reads ------------------------------------------------------------

AccEquity KrakenLive::balance(Exch) {
    AccEquity out;
    try {
        out.equity = jNeed(signedCall("/0/private/TradeBalance", {{"asset", "ZUSD"}}), "eb");
    } catch (const std::exception&) {
        // NaN marks the equity as unknown, and the coin balances are still read. A failure of
        // balanceEx below does reach the caller.
        out.equity = NAN;
    }
    for (const auto& [coin, total] : balanceEx())
        if (isKrakenStable(coin)) out.available += total;
    return out;
}

// The balance of the base coin stands for the position, including what is held in orders. A coin
// missing from the reply counts as zero.
VenuePos KrakenLive::position(const SymbolInfo& s) {
    VenuePos p;
    const std::map<std::string, double> totals = balanceEx();
    auto it = totals.find(s.base);
    p.qty = it == totals.end() ? 0 : it->second;
    return p;
}

std::vector<UOrder> KrakenLive::openOrders(const SymbolInfo& s) {
    std::vector<UOrder> out;
    const std::string joined = s.base + s.quote;
    openOrdersCached().get("open").each([&](const std::string& id, const J& o) {
        const std::string pair = o.get("descr").get("pair").str();
        if (pair == s.symbol || pair == joined) out.push_back(orderOf(id, o));
    });
    return out;
}

std::vector<OpenOrderRow> KrakenLive::allOpenOrders(Exch, const std::vector<SymbolInfo>&) {
    std::vector<OpenOrderRow> out;
    openOrdersCached().get("open").each([&](const std::string& id, const J& o) {
        // The pair goes out as Kraken writes it, without being matched to the symbols passed in.
        out.push_back({o.get("descr").get("pair").str(), orderOf(id, o)});
    });
    return out;
}

std::vector<CoinBal> KrakenLive::coinBalances(Exch) {
    // Called to refresh balances_ when that is due; its totals are dropped. The raw reply is read
    // instead because it also has hold_trade, needed for the free amount: 2 with 0.5 in orders
    // leaves 1.5.
    balanceEx();
    J assets;
    {
        std::lock_guard<std::mutex> lock(stateMu_);
        assets = balances_.value;
    }
    std::map<std::string, CoinBal> byName;
    assets.each([&](const std::string& asset, const J& b) {
        CoinBal& row = byName[coinOf(asset)];
        const double total = jNum(b, "balance");
        row.total += total;
        row.free += total - jNum(b, "hold_trade");
    });
    std::vector<CoinBal> out;
    for (auto& [name, row] : byName) {
        // Written as a negation so that a NaN total is skipped along with zero and negative ones.
        if (!(row.total > 0)) continue;
        row.coin = name;
        out.push_back(row);
    }
    return out;
}

// Describes the last balance reply without a new request, so it may be used while reporting an
// error. Each Kraken asset name of the coin gets its own part, unsummed; a coin that is not in the
// reply gives an empty note.
std::string KrakenLive::balanceNote(const SymbolInfo& s) {
    J assets;
    {
        std::lock_guard<std::mutex> lock(stateMu_);
        assets = balances_.value;
    }
    std::string parts;
    assets.each([&](const std::string& asset, const J& b) {
        if (coinOf(asset) != s.base) return;
        parts += " " + asset + ": всего " + b.get("balance").str() + ", в заявках " + b.get("hold_trade").str();
    });
    return parts.empty() ? std::string() : " (Kraken" + parts + ")";
}

KrakenLive::Trades KrakenLive::tradesHistory(std::int64_t startMs) {
    {
        std::lock_guard<std::mutex> lock(tradesMu_);
        // Rows read from an earlier start serve a later one too, so the result can begin before
        // startMs and the caller has to filter by time.
        if (tradesAt_ != 0 && now() - tradesAt_ <= tradesCacheMs && startMs >= tradesStart_) return trades_;
    }
    Trades rows;
    // Cut to whole seconds and moved one further back: 1700000000500 ms asks from 1699999999.
    const std::string start = std::to_string(startMs / 1000 - 1);
    // Goes on until a page comes back short. The last offset bounds the number of requests, each
    // of which costs 2 of the budget.
    for (int ofs = 0; ofs <= tradesLastOffset; ofs += tradesPageSize) {
        const J page = signedCall("/0/private/TradesHistory", {{"start", start}, {"ofs", std::to_string(ofs)}});
        int count = 0;
        page.get("trades").each([&](const std::string& id, const J& t) {
            rows.emplace_back(id, t);
            ++count;
        });
        if (count < tradesPageSize) break;
    }
    std::lock_guard<std::mutex> lock(tradesMu_);
    trades_ = rows;
    tradesStart_ = startMs;
    tradesAt_ = now();
    return rows;
}

// ---- the trading socket ---------------------------------------------------------

std::shared_ptr<lv::WsRpc> KrakenLive::wsFor() {
    const WsRpcFactory& factory = wsRpcHooks();
    if (!factory) return nullptr;
    std::lock_guard<std::mutex> lock(channelMu_);
    if (!channel_) {
        const MarketNet::Private& priv = privOf();
        WsRpcSpec socket;
        socket.url = "wss://" + exchangeHost(krsMarket(), HostRole::OrderSocket) + ":" +
                     std::to_string(exchangePort(krsMarket(), HostRole::OrderSocket)) + priv.orderSocketPath;
        // Gives the id by which a message is matched to the call waiting for it. An empty text
        // marks a message that answers no order request.
        socket.replyId = [](const J& m) {
            const std::string method = m.get("method").str();
            if (!m.has("req_id") ||
                (method != "add_order" && method != "cancel_order" && method != "amend_order"))
                return std::string();
            return m.get("req_id").str();
        };
        socket.ping = priv.orderPingText;
        socket.pingMs = priv.orderPingEveryMs;
        socket.orders = true;
        channel_ = factory(socket);
    }
    return channel_;
}

std::string KrakenLive::wsToken() {
    {
        std::lock_guard<std::mutex> lock(channelMu_);
        if (!token_.empty() && now() - tokenAt_ <= tokenLifeMs) return token_;
    }
    // Fetched without channelMu_, since the REST call may wait for the budget. Two threads may
    // each fetch a token; the one stored last is kept.
    const std::string token = signedCall("/0/private/GetWebSocketsToken", {}).get("token").str();
    if (token.empty()) throw LiveError("Kraken: биржа не выдала токен сокета заявок");
    std::lock_guard<std::mutex> lock(channelMu_);
    token_ = token;
    tokenAt_ = now();
    return token;
}

// True means the socket accepted the action and result is set; false sends the caller on to REST.
// An exception ends the action without a REST attempt.
bool KrakenLive::tradeSocket(const std::string& method, J params, J& result) {
    if (!wsRpcHooks()) return false;
    const std::shared_ptr<lv::WsRpc> channel = wsFor();
    if (!channel) return false;
    std::string token;
    try {
        token = wsToken();
    } catch (const std::exception& e) {
        // Without a token the order goes over REST; a token request that may
        // not have been answered ends the action as it is.
        if (!isRefusal(e)) throw;
        return false;
    }
    // Paced here because a socket request does not pass through signedRead, where PacedOrder does
    // this.
    if (const OrderPace* pace = orderSocketPace(krsMarket())) OrderPacer::instance().pass(*pace, key_);
    params.set("token", J(token));
    // The same number goes into the message as req_id and, as text, to channel->call, so that the
    // text replyId returns matches the waiting call.
    std::int64_t reqId = 0;
    plainInt(clientOrderId(), reqId);
    J request = J::object({});
    request.set("method", J(method));
    request.set("params", std::move(params));
    request.set("req_id", J(static_cast<long long>(reqId)));
    const std::string reply = channel->call(std::to_string(reqId), request.dump(), socketTimeoutMs);
    if (reply.empty()) return false;
    J r = J::parse(reply);
    if (r.get("success").truthy()) {
        result = std::move(r).take("result");
        return true;
    }
    const std::string error = r.get("error").str();
    // The next action then fetches a new token; this one is not repeated.
    if (contains(error, "token") || contains(error, "Token")) {
        std::lock_guard<std::mutex> lock(channelMu_);
        token_.clear();
    }
    raiseAnswer(krsMarket(), 200, error, "Kraken: " + (error.empty() ? reply : error));
}

// ---- orders -------------------------------------------------------------------

std::string KrakenLive::newClientId() {
    // The last eleven digits of the time, then a counter of at most five, keep the id within 17
    // characters: time 1712345678901 with counter 7 gives "f123456789017".
    std::int64_t ms = now() % 100000000000LL;
    if (ms < 0) ms += 100000000000LL;
    return "f" + std::to_string(ms) + std::to_string(clientIdCounter.fetch_add(1) % 100000);
}

// Returns the new order's id. Limit and market orders try the socket first, while other types such
// as "stop-loss" go straight to REST. The client id goes with limit orders on either route, so
// that cancelByClientId can name them.
std::string KrakenLive::addOrderBody(const SymbolInfo& s, bool buy, double qty, const std::string& type,
                                     const std::string& price, bool postOnly) {
    // Done before sending, so it holds even when the call throws and the order may still have been
    // placed.
    markStale();
    const bool isLimit = type == "limit";
    const std::string volume = qtyText(s, qty);
    // The socket's request is made only where a socket may take it.
    if ((isLimit || type == "market") && wsRpcHooks()) {
        J params = J::object({});
        params.set("order_type", J(type));
        params.set("side", J(sideOf(buy)));
        params.set("order_qty", numberOf(volume));
        params.set("symbol", J(s.base + "/" + s.quote));
        if (isLimit) params.set("limit_price", numberOf(price));
        if (postOnly) params.set("post_only", J(true));
        if (isLimit && !nextClientId.empty()) params.set("cl_ord_id", J(nextClientId));
        J result;
        if (tradeSocket("add_order", std::move(params), result)) return result.get("order_id").str();
    }
    Fields fields = {{"ordertype", type}, {"type", sideOf(buy)}, {"volume", volume}, {"pair", s.symbol},
                     {"price", price}};
    if (postOnly) fields.emplace_back("oflags", "post");
    if (isLimit && !nextClientId.empty()) fields.emplace_back("cl_ord_id", nextClientId);
    static const std::string addPath = privatePath("AddOrder");
    std::string id;
    signedRead(addPath, fields, [&id](const JView& result) { id = result.get("txid").at(0).str(); });
    return id;
}

// Sent first as a plain limit order, and once more as post-only when the refusal names post_only.
// lastOrderId takes the id of the accepted one and keeps its earlier value when both fail.
void KrakenLive::limit(const SymbolInfo& s, bool buy, double price, double qty, bool) {
    const std::string px = pxText(s, price);
    auto place = [&](bool postOnly) { lastOrderId = addOrderBody(s, buy, qty, "limit", px, postOnly); };
    try {
        place(false);
    } catch (const LiveError& e) {
        if (!isRefusal(e) || !contains(e.what(), "post_only")) throw;
        // A market in maker-only mode takes orders that rest in the book.
        try {
            place(true);
        } catch (const LiveError& again) {
            // An order that may rest unanswered keeps its own words.
            if (!isRefusal(again)) throw;
            throw LiveError(std::string("рынок Kraken в режиме «только мейкер»: встаёт только заявка в стакан, не "
                                        "через спред (") +
                            again.what() + ")");
        }
    }
}

void KrakenLive::market(const SymbolInfo& s, bool buy, double qty, bool, double) {
    addOrderBody(s, buy, qty, "market", "", false);
}

// The trigger travels as the order's price and no limit price is given, so the order executes at
// market once triggered.
bool KrakenLive::stop(const SymbolInfo& s, bool buy, double trigger, double qty, bool, double) {
    addOrderBody(s, buy, qty, "stop-loss", pxText(s, trigger), false);
    return true;
}

void KrakenLive::amend(const SymbolInfo& s, const std::string& orderId, const std::string& clientId, bool,
                       double price, double qty, bool) {
    markStale();
    const std::string volume = qtyText(s, qty);
    const std::string px = pxText(s, price);
    J params = J::object({});
    params.set("order_qty", numberOf(volume));
    params.set("limit_price", numberOf(px));
    // The order id wins when both ids are given. It is called "order_id" on the socket and "txid"
    // over REST, while the client id has one name on both.
    if (!orderId.empty())
        params.set("order_id", J(orderId));
    else
        params.set("cl_ord_id", J(clientId));
    J result;
    if (tradeSocket("amend_order", std::move(params), result)) return;
    Fields fields = {{"order_qty", volume}, {"limit_price", px}};
    if (!orderId.empty())
        fields.emplace_back("txid", orderId);
    else
        fields.emplace_back("cl_ord_id", clientId);
    signedCall(privatePath("AmendOrder"), fields);
}

// Takes a field name for each route because they differ for an order id; the socket also wants the
// id inside a list.
void KrakenLive::cancelOne(const char* socketField, const char* restField, const std::string& id) {
    markStale();
    // The socket's request is made only where a socket may take it.
    if (wsRpcHooks()) {
        J result;
        if (tradeSocket("cancel_order", J::object({{socketField, J::array({J(id)})}}), result)) return;
    }
    static const std::string cancelPath = privatePath("CancelOrder");
    // No callback, as an accepted cancel has nothing to read. Errors in the reply are still
    // raised.
    signedRead(cancelPath, {{restField, id}}, {});
}

void KrakenLive::cancel(const SymbolInfo&, const UOrder& o) { cancelOne("order_id", "txid", o.id); }

void KrakenLive::cancelByClientId(const SymbolInfo&, const std::string& clientId) {
    cancelOne("cl_ord_id", "cl_ord_id", clientId);
}

// Sends JSON with the nonce as a field, where signedRead writes a form, so it repeats that
// method's steps itself. A bad nonce is not retried here: cancelList answers a refusal by
// cancelling one by one.
void KrakenLive::cancelBatch(const std::vector<UOrder>& list) {
    const std::string path = privatePath("CancelOrderBatch");
    std::string reply;
    {
        // The same pace, nonce source and order as every signed call.
        const PacedOrder paced("POST", restUrl(path), key_);
        std::lock_guard<std::mutex> call(callMu_);
        const std::int64_t nonce = nextNonce();
        J ids = J::array({});
        for (const UOrder& o : list) ids.push(J(o.id));
        J body = J::object({});
        body.set("nonce", J(static_cast<long long>(nonce)));
        body.set("orders", std::move(ids));
        // Written out once, since the signature must cover the very bytes that are sent.
        const std::string text = body.dump();
        const std::string sign = apiSign(signer_, path, std::to_string(nonce), text);
        reply = liveErrorOf("POST", restUrl(path), {{privOf().keyHeader, key_}, {"API-Sign", sign}}, text,
                            jsonContentType());
    }
    const JView r(reply);
    checkObject(r, reply, path);
    const std::string error = errorText(r);
    if (!error.empty()) raiseAnswer(krsMarket(), 200, firstError(r), "Kraken: " + error);
}

void KrakenLive::cancelList(const SymbolInfo& s, const std::vector<UOrder>& list) {
    if (list.empty()) return;
    // A single order goes through cancel, which can use the socket; the batch call is REST alone.
    if (list.size() == 1) {
        cancel(s, list[0]);
        return;
    }
    markStale();
    try {
        cancelBatch(list);
        return;
    } catch (const std::exception& e) {
        // A batch that may have been carried out unanswered is not repeated.
        if (!isRefusal(e)) throw;
    }
    // After a refused batch each order is tried alone. A failure does not stop the rest, and the
    // text of the first one is thrown at the end.
    std::string firstError;
    for (const UOrder& o : list) {
        try {
            cancel(s, o);
        } catch (const std::exception& e) {
            if (contains(e.what(), "Unknown order")) continue;   // gone already
            if (firstError.empty()) firstError = e.what();
        }
    }
    if (!firstError.empty()) throw LiveError(firstError);
}
