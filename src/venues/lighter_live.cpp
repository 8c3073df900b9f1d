/*
 * Trades on one Lighter account: signed transactions for orders, leverage and cancels, plus reads
 * of balances, positions and open orders. A transaction starts as a small JSON request; the signer
 * reached through lighterCall turns it into transaction text, which is then posted as a form.
 * Transactions sent for an account object share one nonce counter under txLock_, with -1 meaning
 * it must be read again from the exchange. New orders are known first by a client id ("coi:" plus
 * a number), and the exchange's own order index is learned later from replies. installLighter
 * hooks the signer and the factory functions into the rest of the program.
 */
#include "venues/lighter_live.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/markets.h"
#include "core/symbols.h"
#include "marketdata/exchange_helpers.h"
#include "net/clock.h"
#include "net/exchanges.h"
#include "net/hosts.h"
#include "net/order_pacer.h"
#include "net/secp256k1.h"
#include "venues/onchain_steps.h"
#include "venues/signer_proc.h"

namespace {

constexpr int lighterChain = 304;

Exch lighterFutures() {
    // Starts at -1 so that the range checks in isSpot would reject it if parseMarket left it
    // untouched.
    Exch m = -1;
    parseMarket("LTF", m);
    return m;
}

// The range check comes before the table access, so a market of -1 counts as not spot instead of
// reading outside marketTable.
bool isSpot(const SymbolInfo& s) { return s.market >= 0 && s.market < marketCount && marketTable[s.market].spot; }
bool isSpot(Exch m) { return m >= 0 && m < marketCount && marketTable[m].spot; }

// The exchange symbol is the market id in decimal.
std::int64_t marketIdOf(const std::string& symbol) {
    std::int64_t v = 0;
    // The result of from_chars is not checked: text that does not begin with a number, or is too
    // large for 64 bits, gives 0. Order indices and the digits after "coi:" go through here too,
    // not just market ids.
    std::from_chars(symbol.data(), symbol.data() + symbol.size(), v);
    return v;
}

// A number read leniently (number, numeric text or true); def otherwise.
double numOr(const J& v, double def) {
    double d = 0;
    return v.readDouble(d).ok ? d : def;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

void sleepMs(std::int64_t ms) {
    // With restSleepHook set the hook gets the wait instead of the thread, so the retry and
    // polling loops here need not block in real time.
    if (restSleepHook)
        restSleepHook(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// "market" of a position entry as the exchange symbol text.
std::string marketText(const J& entry) { return std::to_string(entry.get("market_id").asInt64(0)); }

// The pointer leads into the account passed in, so the caller has to keep that J in a named
// variable while using it. The first matching entry wins; null means the account lists no position
// for the symbol.
const J* positionOf(const J& account, const std::string& symbol) {
    const J* found = nullptr;
    account.get("positions").each([&](const std::string&, const J& p) {
        if (!found && marketText(p) == symbol) found = &p;
    });
    return found;
}

bool refusedCode(const J& reply) {
    // A reply without a code field is not a refusal. The code sits in the body, so this can be
    // true even when the HTTP request itself succeeded.
    return reply.kind == J::objKind && reply.has("code") && reply.get("code").asInt64(0) != 200;
}

J parsed(const std::string& text) { return J::parse(text); }

J initRequest(const std::string& key, std::int64_t account, int slot) {
    return J::object({{"op", J("init")},
                      {"key", J(key)},
                      {"account", J(account)},
                      {"apiKey", J(slot)},
                      {"chain", J(lighterChain)}});
}

// The next nonce of an API key as the exchange counts it.
std::int64_t nonceOf(const std::string& base, std::int64_t account, int slot) {
    // The count is kept per account and API key slot, so both go into the query and another slot's
    // nonce would not do.
    const std::string url = base + "/nextNonce?account_index=" + std::to_string(account) +
                            "&api_key_index=" + std::to_string(slot);
    const std::int64_t nonce = J::parse(liveErrorOf("GET", url, {}, "", jsonContentType())).get("nonce").int64(-1);
    if (nonce < 0) throw LiveError("Lighter: биржа не назвала следующий nonce ключа");
    return nonce;
}

// The transaction text of a signing reply; a reply without one raises.
const std::string& txInfoOf(const J& reply) {
    const J& info = reply.get("txInfo");
    if (info.kind != J::strKind || info.text.empty() || !reply.has("txType"))
        throw LiveError("Lighter: подписчик Lighter не выдал транзакцию");
    // This is a reference into the reply, which must outlive its use.
    return info.text;
}

}  // namespace

std::string LighterLive::base() {
    const Exch m = lighterFutures();
    const MarketNet* net = marketNet(m);
    // A non-empty restBase from the market's network settings replaces the default path. The
    // endpoints are appended with their own leading slash.
    return "https://" + exchangeHost(m, HostRole::Rest) + (net && *net->priv.restBase ? net->priv.restBase : "/api/v1");
}

LighterLive::LighterLive(std::string apiKey, std::int64_t account, int apiIndex)
    : account_(account), apiIndex_(apiIndex), apiKey_(std::move(apiKey)) {}

LighterLive::~LighterLive() = default;

// ---- scaled integers ----------------------------------------------------------

std::int64_t LighterLive::scaled(double value, double step) {
    int d = 0;
    // Finds how many decimals the step has: the smallest power of ten that makes it whole. For
    // 0.01 the products are 0.01, 0.1 and 1, so d is 2 and a value of 1.234 becomes 123. For 0.25
    // they are 0.25, 2.5 and 25, so d is again 2. Steps of 1 or more, or not above 0, leave d at
    // 0.
    if (step > 0 && step < 1) {
        d = 12;
        double p = 1;
        for (int i = 0; i <= 11; ++i, p *= 10) {
            const double v = p * step;
            // The 0.5 floor stops tiny products from passing as whole, and the relative tolerance
            // absorbs binary rounding such as 0.1 times 10. If no power up to 11 fits, d stays 12.
            if (v >= 0.5 && std::fabs(v - std::round(v)) < 1e-6 * v) {
                d = i;
                break;
            }
        }
    }
    const double x = value * std::pow(10.0, d);
    // llround has no defined result outside the 64-bit range, so infinities, NaN and oversized
    // products become 0 here. For quantities scaledQty turns that 0 into an error.
    if (!std::isfinite(x) || std::fabs(x) > 9.2e18) return 0;
    return std::llround(x);
}

std::int64_t LighterLive::scaledQty(const SymbolInfo& s, double qty) const {
    // Rounding can wipe out a small quantity: 0.004 with a step of 0.01 scales to 0.4 and rounds
    // to 0. Raising here stops the order before it is signed.
    const std::int64_t base = scaled(qty, s.step);
    if (base <= 0) throw LiveError("объём слишком мал");
    return base;
}

// ---- the transaction path -------------------------------------------------------

void LighterLive::signerInit() { lighterCall(initRequest(apiKey_, account_, apiIndex_)); }

std::int64_t LighterLive::readNonce() { return nonceOf(base(), account_, apiIndex_); }

// The lock is held from choosing the nonce until the reply, so two threads cannot sign with the
// same nonce or post out of order. The pacing object is created before the lock is taken, so a
// wait there does not hold up other users of txLock_.
J LighterLive::signAndSend(J request) {
    // Paced before the transaction is signed.
    const PacedOrder paced("POST", base() + "/sendTx", "");
    std::lock_guard<std::recursive_mutex> lock(txLock_);
    // The signer is given this object's key before each transaction because others, such as
    // registerKey, may have loaded a different one into it.
    signerInit();
    if (nonce_ < 0) nonce_ = readNonce();
    request.set("nonce", J(nonce_));
    const J signedTx = lighterCall(request);   // a signer failure keeps the nonce
    try {
        const std::string& info = txInfoOf(signedTx);
        J reply = sendTx(signedTx.get("txType").int64(), info);
        // Moves on only after an accepted reply. Once signing has succeeded, any failure leaves it
        // unclear whether the exchange used the nonce, so the handler below drops the counter and
        // the next transaction reads it afresh.
        ++nonce_;
        return reply;
    } catch (...) {
        nonce_ = -1;
        throw;
    }
}

J LighterLive::sendTx(std::int64_t type, const std::string& text) {
    // The transaction text is JSON and travels as a form field, so it must be URL-encoded or its
    // own special characters would break the body.
    const std::string body = "tx_type=" + std::to_string(type) + "&tx_info=" + urlEncode(text);
    J reply = parsed(liveErrorOf("POST", base() + "/sendTx", {}, body, "application/x-www-form-urlencoded"));
    if (refusedCode(reply)) raiseAnswer(lighterFutures(), 200, reply.get("code").str(), keyReplaced(reply));
    return reply;
}

std::string LighterLive::keyReplaced(const J& reply) {
    const std::string message = reply.get("message").str();
    // Matching is done on a lowercase copy, while the text shown to the user keeps the exchange's
    // original wording.
    const std::string low = lower(message);
    if (low.find("signature") != std::string::npos || low.find("api key") != std::string::npos)
        return "Lighter: ключ API заменён другим приложением — введите сид-фразу в настройках Lighter заново (" +
               message + ")";
    return "Lighter " + reply.get("code").str() + ": " + message;
}

std::int64_t LighterLive::nextCoi() {
    std::lock_guard<std::recursive_mutex> lock(txLock_);
    // Milliseconds modulo 10^12 keep the id to twelve digits: 1700000000123 gives 700000000123. If
    // the clock has not moved past the last id, or the remainder has wrapped round, the next id is
    // the last one plus 1, so ids from this counter keep rising.
    std::int64_t coi = systemNowMs() % 1000000000000LL;
    if (coi <= lastCoi_) coi = lastCoi_ + 1;
    lastCoi_ = coi;
    return coi;
}

void LighterLive::orderTx(const SymbolInfo& s, bool buy, double qty, double price, int type, int tif,
                          bool reduceOnly, double trigger, std::int64_t expiry, std::int64_t coi) {
    signAndSend(orderRequest(s, buy, qty, price, type, tif, reduceOnly, trigger, expiry, coi));
}

J LighterLive::orderRequest(const SymbolInfo& s, bool buy, double qty, double price, int type, int tif,
                            bool reduceOnly, double trigger, std::int64_t expiry, std::int64_t coi) const {
    // Computed before the request is built, so a quantity that is too small raises without a
    // signature or a nonce being spent.
    const std::int64_t baseAmount = scaledQty(s, qty);
    return J::object({{"op", J("order")},
                      {"market", J(marketIdOf(s.symbol))},
                      {"coi", J(coi)},
                      {"base", J(baseAmount)},
                      {"price", J(scaled(price, s.tick))},
                      {"ask", J(buy ? 0 : 1)},
                      {"type", J(type)},
                      {"tif", J(tif)},
                      {"reduce", J(reduceOnly ? 1 : 0)},
                      {"trigger", J(trigger > 0 ? scaled(trigger, s.tick) : 0)},
                      {"expiry", J(expiry)}});
}

// Sends the order and returns its client id. If the exchange objects to the margin mode of a
// futures market, it switches the mode with a leverage transaction and tries exactly once more; a
// second failure goes to the caller.
std::int64_t LighterLive::placeOrder(const SymbolInfo& s, bool buy, double qty, double price, int type, int tif,
                                     bool reduceOnly, double trigger, std::int64_t expiry) {
    const std::int64_t coi = nextCoi();
    try {
        orderTx(s, buy, qty, price, type, tif, reduceOnly, trigger, expiry, coi);
        return coi;
    } catch (const LiveError& e) {
        // The decision rests on the wording of the error, so the exchange's message has to survive
        // in the exception text. Spot markets have no margin mode to switch and raise at once.
        if (std::string(e.what()).find("margin mode") == std::string::npos || isSpot(s)) throw;
    }
    int mode = 0, lev = 10;
    {
        std::lock_guard<std::recursive_mutex> lock(txLock_);
        auto m = marginMode_.find(s.symbol);
        // Picks the opposite of the remembered mode: 0 becomes 1 and 1 becomes 0. With nothing
        // remembered the mode is taken to have been 0, so 1 is tried.
        mode = m == marginMode_.end() || m->second == 0 ? 1 : 0;
        auto l = leverage_.find(s.symbol);
        if (l != leverage_.end()) lev = l->second;
    }
    signAndSend(J::object({{"op", J("leverage")},
                           {"market", J(marketIdOf(s.symbol))},
                           {"imf", J(10000 / std::max(lev, 1))},
                           {"mode", J(mode)}}));
    {
        std::lock_guard<std::recursive_mutex> lock(txLock_);
        // Recorded only after the exchange accepted the switch, so a failed one does not flip the
        // choice made next time.
        marginMode_[s.symbol] = mode;
    }
    // The retry uses the next client id, as the first went out with the refused order. Raising
    // lastCoi_ afterwards keeps nextCoi from handing that number out again.
    orderTx(s, buy, qty, price, type, tif, reduceOnly, trigger, expiry, coi + 1);
    std::lock_guard<std::recursive_mutex> lock(txLock_);
    lastCoi_ = std::max(lastCoi_, coi + 1);
    return coi + 1;
}

// ---- orders -------------------------------------------------------------------

void LighterLive::limit(const SymbolInfo& s, bool buy, double price, double qty, bool reduceOnly) {
    // The exchange's order index is not known yet, so the client id is stored with its prefix.
    // orderIndexOf resolves it when the order is amended or cancelled.
    lastOrderId = "coi:" + std::to_string(placeOrder(s, buy, qty, price, 0, 1, reduceOnly, 0, -1));
}

void LighterLive::market(const SymbolInfo& s, bool buy, double qty, bool reduceOnly, double refPrice) {
    // The price is the worst one accepted, 5% beyond the reference: at 100 a buy carries 105 and a
    // sell 95. refPrice must therefore be a real current price; with 0 the limit would be 0 as
    // well.
    placeOrder(s, buy, qty, refPrice * (buy ? 1.05 : 0.95), 1, 0, reduceOnly, 0, 0);
}

bool LighterLive::stop(const SymbolInfo& s, bool buy, double trigger, double qty, bool reduceOnly, double) {
    // The same 5% margin is measured from the trigger, so a buy stop at 200 may fill up to 210.
    placeOrder(s, buy, qty, trigger * (buy ? 1.05 : 0.95), 2, 0, reduceOnly, trigger, -1);
    return true;
}

bool LighterLive::canAmend() { return true; }
bool LighterLive::marketIsCapped() { return true; }
bool LighterLive::equityIncludesCoins() { return true; }

void LighterLive::amend(const SymbolInfo& s, const std::string& orderId, const std::string&, bool, double price,
                        double qty, bool) {
    // Resolving the index comes first and outside txLock_, so waiting for a fresh order's number
    // does not block other transactions.
    const std::string index = orderIndexOf(orderId);
    const std::int64_t baseAmount = scaledQty(s, qty);
    signAndSend(J::object({{"op", J("modify")},
                           {"market", J(marketIdOf(s.symbol))},
                           {"index", J(marketIdOf(index))},
                           {"base", J(baseAmount)},
                           {"price", J(scaled(price, s.tick))},
                           {"trigger", J(0)}}));
}

void LighterLive::cancel(const SymbolInfo& s, const UOrder& o) {
    const std::string index = orderIndexOf(o.id);
    signAndSend(J::object(
        {{"op", J("cancel")}, {"market", J(marketIdOf(s.symbol))}, {"index", J(marketIdOf(index))}}));
}

void LighterLive::placeBatch(const SymbolInfo& s, const std::vector<BatchOrder>& items, std::vector<std::string>& ids,
                             std::vector<std::string>& errors) {
    // Both vectors get one slot per item, so results can be matched by position: an accepted order
    // fills its id and a failed one its error.
    ids.assign(items.size(), {});
    errors.assign(items.size(), {});
    if (items.size() < 2) {
        Venue::placeBatch(s, items, ids, errors);
        return;
    }
    const PacedOrder paced("POST", base() + "/sendTxBatch", "");
    std::lock_guard<std::recursive_mutex> lock(txLock_);
    std::vector<std::int64_t> cois;
    std::string body;
    std::int64_t first = -1;   // the nonce of item 0
    try {
        signerInit();
        if (nonce_ < 0) nonce_ = readNonce();
        first = nonce_;
        J types = J::array({}), infos = J::array({});
        for (std::size_t i = 0; i < items.size(); ++i) {
            const BatchOrder& b = items[i];
            // nextCoi takes txLock_ again on the same thread, which works because the mutex is
            // recursive.
            const std::int64_t coi = nextCoi();
            cois.push_back(coi);
            J request = orderRequest(s, b.buy, b.qty, b.price, 0, 1, b.reduceOnly, 0, -1, coi);
            // Item i is signed with nonce_ + i, but the counter itself stays put until the batch
            // is accepted. Types and texts are pushed together, since the exchange pairs the two
            // arrays by position.
            const J r = lighterCall(request.set("nonce", J(nonce_ + static_cast<std::int64_t>(i))));
            infos.push(J(txInfoOf(r)));
            types.push(J(r.get("txType").int64()));
        }
        body = "tx_types=" + urlEncode(types.dump()) + "&tx_infos=" + urlEncode(infos.dump());
    } catch (const std::exception&) {
        // Nothing was posted: each item alone is no second order.
        nonce_ = -1;
        Venue::placeBatch(s, items, ids, errors);
        return;
    }
    std::string text;
    try {
        text = liveErrorOf("POST", base() + "/sendTxBatch", {}, body, "application/x-www-form-urlencoded");
    } catch (const std::exception& e) {
        // Without a reply the orders may or may not have been taken, so nothing is sent again:
        // every item gets an error and the nonce is read anew next time.
        nonce_ = -1;
        for (std::string& err : errors) err = std::string("Lighter: пачка без ответа — ") + e.what();
        return;
    }
    if (const J reply = parsed(text); refusedCode(reply)) {
        batchRefused(items.size(), first, cois, keyReplaced(reply), ids, errors);
        return;
    }
    nonce_ += static_cast<std::int64_t>(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) ids[i] = "coi:" + std::to_string(cois[i]);
}

void LighterLive::batchRefused(std::size_t count, std::int64_t first, const std::vector<std::int64_t>& cois,
                               const std::string& refusal, std::vector<std::string>& ids,
                               std::vector<std::string>& errors) {
    // The exchange carries out a batch's transactions in order and may stop
    // at a refused one: the nonce tells how many it took. Those orders rest
    // (or filled); sending them again would double them.
    nonce_ = -1;
    std::int64_t now = -1;
    std::string why;
    try {
        now = readNonce();
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (now < 0) {
        for (std::string& err : errors)
            err = "Lighter: пачка отклонена (" + refusal + "), а сколько заявок биржа приняла, не прочитано" +
                  (why.empty() ? std::string() : " — " + why) + ": проверьте заявки";
        return;
    }
    nonce_ = now;
    // Each order taken uses one nonce, so the difference counts them. With first 40, three items
    // and now 42, two were taken: items 0 and 1 get ids, item 2 gets the refusal. The clamp keeps
    // the count within the batch if the nonce moved for another reason.
    const std::int64_t taken = std::clamp<std::int64_t>(now - first, 0, static_cast<std::int64_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        if (static_cast<std::int64_t>(i) < taken)
            ids[i] = "coi:" + std::to_string(cois[i]);
        else
            errors[i] = refusal;
    }
}

void LighterLive::setLeverage(const SymbolInfo& s, int lev) {
    if (isSpot(s) || lev <= 0) return;
    int mode = -1;
    {
        std::lock_guard<std::recursive_mutex> lock(txLock_);
        auto m = marginMode_.find(s.symbol);
        if (m != marginMode_.end()) mode = m->second;
        // Remembered before anything is sent, because placeOrder needs this value when it has to
        // switch the margin mode.
        leverage_[s.symbol] = lev;
    }
    if (mode < 0) {
        mode = 0;
        try {
            // Only reached when no mode is remembered. The mode of the existing position is kept,
            // as the leverage transaction always carries one; with no position or a failed read it
            // is 0.
            const J account = accountInfo();
            if (const J* p = positionOf(account, s.symbol)) mode = static_cast<int>(p->get("margin_mode").asInt64(0));
        } catch (const std::exception&) {
            mode = 0;
        }
    }
    signAndSend(J::object({{"op", J("leverage")},
                           {"market", J(marketIdOf(s.symbol))},
                           {"imf", J(10000 / lev)},
                           {"mode", J(mode)}}));
}

// ---- order indices ------------------------------------------------------------

std::string LighterLive::orderIndexOf(const std::string& orderId) {
    // Ids without the prefix are already exchange indices and pass straight through. For the
    // others the map is polled up to 30 times with 50 ms pauses, about 1.5 seconds, before giving
    // up.
    if (orderId.rfind("coi:", 0) != 0) return orderId;
    const std::int64_t coi = marketIdOf(orderId.substr(4));
    for (int i = 0; i < 30; ++i) {
        {
            std::lock_guard<std::mutex> lock(coi_->mu);
            // The lock covers just the lookup and is released before the sleep, so noteOrderIndex
            // can add the awaited entry.
            auto it = coi_->map.find(coi);
            if (it != coi_->map.end()) return it->second;
        }
        sleepMs(50);
    }
    throw LiveError("Lighter: номер заявки ещё не пришёл");
}

// Walks a reply of any shape and records each object that holds both a client id and an order
// index, so callers need not know where orders sit in it.
void LighterLive::noteOrderIndex(const J& value, Coi& map) {
    if (value.kind == J::objKind && value.has("client_order_index") && value.has("order_index")) {
        double c = 0;
        // The client id is read as a double, which holds this code's twelve-digit ids exactly.
        // Missing, unreadable or huge values become 0 and are skipped below.
        const std::int64_t client =
            value.get("client_order_index").readDouble(c).ok && std::fabs(c) < 9e18 ? static_cast<std::int64_t>(c) : 0;
        const std::string index = value.get("order_index").str();
        if (client > 0 && !index.empty()) {
            // Held only for the insert and the trimming to coiKept entries. This mutex is not
            // recursive, so keeping it during the recursive walk below would deadlock.
            std::lock_guard<std::mutex> lock(map.mu);
            map.map[client] = index;
            while (map.map.size() > coiKept) map.map.erase(map.map.begin());
        }
    }
    value.each([&map](const std::string&, const J& v) {
        if (v.kind == J::objKind || v.kind == J::arrKind) noteOrderIndex(v, map);
    });
}

// ---- requests and the account record -------------------------------------------

std::string LighterLive::get(const std::string& url, const HttpHeaders& headers) {
    for (int failures = 0;; ++failures) {
        try {
            return liveErrorOf("GET", url, headers, "", jsonContentType());
        } catch (const LiveError& e) {
            // Only HTTP 405 is retried, after 300 ms and then 600 ms, so there are at most three
            // attempts. Reads can be repeated like this; the posts of transactions do not go
            // through here.
            if (failures >= 2 || std::string(e.what()).find("HTTP 405") == std::string::npos) throw;
        }
        sleepMs(failures == 0 ? 300 : 600);
    }
}

J LighterLive::accountInfo() {
    const std::int64_t now = systemNowMs();
    std::int64_t readAt = 0;
    {
        std::lock_guard<std::mutex> lock(accountMu_);
        readAt = accountReadAt_;
        // One record serves balance, positions and leverage, so a burst of calls within 2 seconds
        // costs a single request. A fill can therefore take up to that long to show. readAt of 0
        // means nothing was read yet.
        if (readAt > 0 && now - readAt < 2000) return accountRecord_;
    }
    try {
        const J reply = parsed(get(base() + "/account?by=index&value=" + std::to_string(account_), {}));
        const J& accounts = reply.get("accounts");
        if (accounts.kind != J::arrKind || accounts.size() == 0)
            throw LiveError("Lighter: аккаунт " + std::to_string(account_) + " не найден");
        std::lock_guard<std::mutex> lock(accountMu_);
        accountRecord_ = accounts.at(0);
        accountReadAt_ = systemNowMs();
        return accountRecord_;
    } catch (const LiveError& e) {
        // If the retries in get still end in 405, a record less than 30 seconds old is returned
        // instead of an error. Other failures, or an older record, raise.
        if (readAt > 0 && now - readAt <= 29999 && std::string(e.what()).find("405") != std::string::npos) {
            std::lock_guard<std::mutex> lock(accountMu_);
            return accountRecord_;
        }
        throw;
    }
}

// ---- account, key and token ---------------------------------------------------

std::int64_t LighterLive::accountByWallet(const std::string& address) {
    const J reply = parsed(liveErrorOf("GET", base() + "/accountsByL1Address?l1_address=" + address, {}, "",
                                       jsonContentType()));
    bool any = false;
    std::int64_t smallest = 0;
    reply.get("sub_accounts").each([&](const std::string&, const J& a) {
        const std::int64_t index = a.get("index").asInt64(0);
        // A wallet can own several accounts; the one with the lowest index is chosen whatever
        // order the reply lists them in.
        if (!any || index < smallest) smallest = index;
        any = true;
    });
    if (!any || smallest < 0) throw LiveError("Lighter: у кошелька " + address + " нет аккаунта");
    return smallest;
}

std::string LighterLive::personalSign(const std::string& message, const Bytes& walletKey) {
    // Ethereum's personal message form: the prefix and the message's length in bytes are hashed
    // along with the text. Changing any byte of it would make the signature recover to another
    // address.
    const Bytes hash = keccak256(
        bytesOf(std::string("\x19") + "Ethereum Signed Message:\n" + std::to_string(message.size()) + message));
    const EcdsaSig sig = ecdsaSign(hash, walletKey);
    if (!sig.ok()) throw LiveError("Lighter: ключ кошелька не подходит для подписи");
    static const char* hexDigits = "0123456789abcdef";
    std::string v;
    // The signature is r, s and v in hex, with v always two digits: 27 is written as 1b.
    v += hexDigits[(sig.v >> 4) & 15];
    v += hexDigits[sig.v & 15];
    return "0x" + hexOf(sig.r) + hexOf(sig.s) + v;
}

std::string LighterLive::registerKey(const Bytes& walletKey, std::int64_t account, int slot) {
    const J fresh = lighterCall(J::object({{"op", J("gen")}}));
    const std::string priv = fresh.get("str").str();
    const std::string pub = fresh.get("str2").str();
    if (priv.empty() || pub.empty()) throw LiveError("Lighter: подписчик Lighter не выдал ключ");
    // The signer must hold the new key before changeKey is requested, together with the account
    // and slot it is meant for. It still holds that key afterwards.
    lighterCall(initRequest(priv, account, slot));
    const std::int64_t nonce = nonceOf(base(), account, slot);
    const J change = lighterCall(J::object({{"op", J("changeKey")}, {"pubKey", J(pub)}, {"nonce", J(nonce)}}));
    J info = J::parse(change.get("txInfo").str());
    if (info.kind != J::objKind || !change.has("txType"))
        throw LiveError("Lighter: подписчик Lighter не выдал транзакцию");
    // The wallet's signature over the signer's message is added to the transaction, tying the new
    // API key to the wallet's owner.
    info.set("L1Sig", J(personalSign(change.get("msg").str(), walletKey)));
    // A refusal raises here, so the private key is returned only once the exchange has accepted
    // the change. It is not stored in this function; the caller has to keep it.
    sendTx(change.get("txType").int64(), info.dump());
    return priv;
}

std::string LighterLive::authToken(std::int64_t minLeftS) {
    std::lock_guard<std::recursive_mutex> lock(txLock_);
    const std::int64_t now = systemNowMs() / 1000;
    // A token is reused until fewer than minLeftS seconds remain. With minLeftS of 600, one issued
    // at time t is renewed after t + 3000. The lock keeps two threads from renewing at once.
    if (now > tokenDeadline_ - minLeftS) {
        signerInit();
        const J r = lighterCall(J::object({{"op", J("auth")}, {"deadline", J(now + 3600)}}));
        token_ = r.get("str").str();
        tokenDeadline_ = now + 3600;
    }
    return token_;
}

// ---- reads --------------------------------------------------------------------

AccEquity LighterLive::balance(Exch) {
    const J a = accountInfo();
    AccEquity out;
    // The total asset value is preferred, with collateral as the second choice.
    out.equity = jNeedAny(a, {"total_asset_value", "collateral"});
    out.available = jNeed(a, "available_balance");
    return out;
}

VenuePos LighterLive::position(const SymbolInfo& s) {
    const J a = accountInfo();
    VenuePos p;
    if (isSpot(s)) {
        a.get("assets").each([&](const std::string&, const J& e) {
            // Spot holdings are found by coin name rather than market id. A coin missing from the
            // account leaves the default position, which is not an error.
            if (e.get("symbol").str() == s.base) p.qty = jNeed(e, "balance");
        });
        return p;
    }
    if (const J* e = positionOf(a, s.symbol)) {
        const double size = jNeed(*e, "position");
        // Size and direction come in separate fields, so the sign is applied here: size 2 with
        // sign -1 becomes -2. An absent sign counts as long.
        p.qty = jOpt(*e, "sign", 1) < 0 ? -size : size;
        // The entry price is required only for an open position, since a closed one may still be
        // listed without it.
        p.entry = size == 0 ? jOpt(*e, "avg_entry_price", 0) : jNeed(*e, "avg_entry_price");
        const double liq = numOr(e->get("liquidation_price"), 0);
        // NAN marks that there is no liquidation price, so it cannot be mistaken for a price of 0.
        p.liquidation = liq > 0 ? liq : NAN;
    }
    return p;
}

std::vector<PosRow> LighterLive::positions(Exch market) {
    std::vector<PosRow> out;
    if (isSpot(market)) return out;
    accountInfo().get("positions").each([&](const std::string&, const J& e) {
        const double size = jNeed(e, "position");
        if (size == 0) return;
        PosRow r;
        r.symbol = marketText(e);
        r.qty = jOpt(e, "sign", 1) < 0 ? -size : size;
        r.entry = jNeed(e, "avg_entry_price");
        r.upnl = numOr(e.get("unrealized_pnl"), 0);
        out.push_back(std::move(r));
    });
    return out;
}

std::vector<CoinBal> LighterLive::coinBalances(Exch market) {
    std::vector<CoinBal> out;
    if (!isSpot(market)) return out;
    accountInfo().get("assets").each([&](const std::string&, const J& e) {
        const double total = numOr(e.get("balance"), 0);
        // Written as a negation so that NaN is dropped along with zero and negative balances.
        if (!(total > 0)) return;
        double locked = 0;
        const bool hasLocked = e.get("locked_balance").readDouble(locked).ok;
        // The third value is what can be spent: a balance of 5 with 2 locked gives 3. Without a
        // locked figure the whole balance counts as free.
        out.push_back({e.get("symbol").str(), total, hasLocked ? total - locked : total});
    });
    return out;
}

std::vector<UOrder> LighterLive::openOrders(const SymbolInfo& s) {
    const std::string token = authToken();
    const J reply = parsed(get(base() + "/accountActiveOrders?account_index=" + std::to_string(account_) +
                                   "&market_id=" + s.symbol,
                               {{"authorization", token}}));
    // Listing orders also teaches the map their indices, which lets a later cancel or amend of a
    // "coi:" id succeed.
    noteOrderIndex(reply, *coi_);
    if (refusedCode(reply)) throw LiveError(keyReplaced(reply));
    std::vector<UOrder> out;
    reply.get("orders").each([&](const std::string&, const J& e) {
        UOrder o;
        o.id = e.get("order_index").str();
        const J& ask = e.get("is_ask");
        // A missing side raises instead of defaulting, because a wrong guess would show a sell as
        // a buy.
        if (ask.kind != J::boolKind) throw BadNumber("is_ask", "нет стороны заявки");
        o.buy = !ask.flag;
        const double trigger = jOpt(e, "trigger_price", 0);
        o.stop = trigger > 0 && e.get("type").str().find("stop") != std::string::npos;
        // For a stop the trigger is reported as the price, as that is the level at which it acts;
        // its own limit price is left out.
        o.price = o.stop ? trigger : jNeed(e, "price");
        o.qty = jNeed(e, "remaining_base_amount");
        out.push_back(std::move(o));
    });
    return out;
}

std::vector<OpenOrderRow> LighterLive::allOpenOrders(Exch market, const std::vector<SymbolInfo>& instruments) {
    std::vector<SymbolInfo> list = instruments;
    const J a = accountInfo();
    a.get("positions").each([&](const std::string&, const J& e) {
        // Markets where the account has resting orders but which the caller did not list are
        // added, so their orders are not overlooked. A return inside this lambda skips just the
        // current entry.
        if (numOr(e.get("open_order_count"), 0) + numOr(e.get("pending_order_count"), 0) <= 0) return;
        const std::string symbol = marketText(e);
        for (const SymbolInfo& s : list)
            if (s.market == market && s.symbol == symbol) return;
        if (!symbolHook) return;
        SymbolInfo found = symbolHook(market, symbol);
        // The hook's answer is used only if it is for the very symbol and market asked for.
        if (found.symbol == symbol && found.market == market) list.push_back(std::move(found));
    });
    return Venue::allOpenOrders(market, list);
}

int LighterLive::leverage(const SymbolInfo& s) {
    if (isSpot(s)) return 0;
    const J a = accountInfo();
    const J* e = positionOf(a, s.symbol);
    if (!e) return 0;
    const double f = numOr(e->get("initial_margin_fraction"), 0);
    if (!(f > 0)) return 0;
    // Accepts the fraction in three scales: 500 in ten-thousandths, 5 in percent and 0.05 as a
    // plain ratio all give 20.
    const double lev = f > 100 ? 10000 / f : f > 1 ? 100 / f : 1 / f;
    return static_cast<int>(std::llround(lev));
}

int LighterLive::maxLeverage(const SymbolInfo& s) {
    if (isSpot(s)) return 0;
    const J reply = parsed(liveErrorOf("GET", base() + "/orderBookDetails?market_id=" + s.symbol, {}, "",
                                       jsonContentType()));
    const double f = numOr(reply.get("order_book_details").at(0).get("min_initial_margin_fraction"), 0);
    // Here the fraction is taken in ten-thousandths: 200 gives 50. A missing or zero value gives
    // 0.
    return f > 0 ? static_cast<int>(std::llround(10000 / f)) : 0;
}

// ---- start-up -----------------------------------------------------------------

void installLighter() {
    // Routes signing requests to the signer process. This and the steps below must be set before
    // wallet sign-up or a Lighter venue is used.
    signerHook = [](const J& request) { return signerProc().call(request); };
    OnChainSteps& steps = onChainSteps();
    steps.accountByWallet = LighterLive::accountByWallet;
    steps.registerKey = LighterLive::registerKey;
    steps.lighter = [](const std::string& apiKey, std::int64_t account, int apiIndex) -> std::unique_ptr<Venue> {
        auto v = std::make_unique<LighterLive>(apiKey, account, apiIndex);
        // Loading the key at once means a signer error shows up when the venue is created, and no
        // venue is returned, rather than at the first order.
        v->signerInit();
        return v;
    };
}
