/*
 * Turns trading calls for HTX spot and USDT swap into signed REST requests and reads the replies
 * into the program's own types. The trading operations branch on spotOf: spot work goes through
 * spotCallText, swap work through swapSend, and both wrap send in a clock retry. send builds the
 * URL in one buffer, signs parts of that buffer, makes the request and raises when the reply
 * reports an error. Callers take what they need either in a Read callback while the reply is
 * viewed, or from a parsed J tree afterwards. The spot account id and the leverage map are shared
 * under mu_; swap orders take their leverage from that map, which setLeverage and position fill.
 */
#include "venues/htx_live.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/dates.h"
#include "core/format.h"
#include "core/markets.h"
#include "net/clock.h"
#include "net/exchanges.h"
#include "net/hash.h"
#include "net/hosts.h"
#include "net/order_pacer.h"
#include "net/req_text.h"
#include "ui/shared_geometry.h"
#include "venues/json_body.h"

namespace {

// Starts from -1 so that a code parseMarket leaves unset is still an index spotOf rejects.
Exch marketCode(const char* code) {
    Exch m = -1;
    parseMarket(code, m);
    return m;
}

// The lookup runs on the first call, not during program start, and the language makes the
// initialization of a local static thread-safe.
Exch htxSpot() {
    static const Exch m = marketCode("HXS");
    return m;
}

Exch htxSwap() {
    static const Exch m = marketCode("HXF");
    return m;
}

// The bounds are tested before the table is indexed. A market outside the table counts as not
// spot, so callers take their swap branch for it.
bool spotOf(Exch market) { return market >= 0 && market < marketCount && marketTable[market].spot; }

// A number or a numeric text; 0 for anything else.
double numOrZero(const J& v) {
    double d = 0;
    return v.readDouble(d).ok ? d : 0;
}

// Changes ASCII letters only, independent of the locale; bytes of multi-byte UTF-8 text pass
// through unchanged.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Returned by reference, like noText, so that send can bind one const reference to either of them
// or to the caller's body without copying a string.
const std::string& emptyObject() {
    static const std::string text = "{}";
    return text;
}

const std::string& noText() {
    static const std::string text;
    return text;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string priceOf(const SymbolInfo& s, double price) {
    return priceText(s.tick, s.sigDigits, s.maxDecimals, price);
}

// Coins per contract; a multiplier not above 0 counts the quantity itself.
double contractSize(const SymbolInfo& s) { return s.multiplier > 0 ? s.multiplier : 1; }

// The leverage of a reply's "lever_rate": its whole part when a number above 0.
int leverageRead(const J& v) {
    // 0 means "no usable leverage", and position then keeps what the map holds. A value of 10.7
    // gives 10 and 0.5 gives 0; NaN fails the d >= 1 test, and the 1e9 limit keeps the cast within
    // int.
    double d = 0;
    if (!v.readDouble(d).ok || !(d >= 1) || d >= 1e9) return 0;
    return static_cast<int>(d);
}

// Builds a flat JSON object in the order given. Values are inserted as they stand, so a caller
// must pass text through quoted() and may pass numbers bare: {"lever_rate", "10"} becomes
// {"lever_rate":10}.
std::string body(std::initializer_list<std::pair<const char*, std::string>> members) {
    std::string out = "{";
    for (const auto& [k, v] : members) {
        // The opening brace alone has size 1, so a longer text means a member is already written
        // and needs a comma.
        if (out.size() > 1) out += ',';
        out += quoted(k);
        out += ':';
        out += v;
    }
    return out + "}";
}

// The order's id in a swap cancel reply's "errors", with its message.
bool refusedIn(const J& errors, const std::string& id, std::string& message) {
    // The first entry with this id decides, and the flag makes the later ones do nothing. The
    // message is left untouched when the id is not listed.
    bool found = false;
    errors.each([&](const std::string&, const J& e) {
        if (found || e.get("order_id").str() != id) return;
        found = true;
        message = e.get("err_msg").str();
    });
    return found;
}

// An order the exchange no longer has ("This order doesnt exist."): gone
// already, which is what a cancel-all wants.
bool alreadyGone(const std::string& message) {
    // Matches on wording, not on an error code. An empty message does not match, so firstRefusal
    // still reports such an entry.
    return lower(message).find("exist") != std::string::npos;
}

// The first refusal in a swap cancel-all reply's "errors" that is not of an
// order gone already; false when every order went.
bool firstRefusal(const J& errors, std::string& message) {
    // An entry without err_msg gets a message built from its order id and error code, so the
    // caller never raises a bare prefix.
    bool found = false;
    errors.each([&](const std::string&, const J& e) {
        if (found) return;
        const std::string text = e.get("err_msg").str();
        if (alreadyGone(text)) return;
        found = true;
        message = text.empty() ? "заявка " + e.get("order_id").str() + " не снята (код " +
                                     e.get("err_code").str() + ")"
                               : text;
    });
    return found;
}

}  // namespace

// Members initialize in the order the class declares them, so encodedKey_ and signer_ read key_
// and secret_ after those were filled. Declaring them in another order would make them read
// members not yet constructed.
HtxLive::HtxLive(std::string key, std::string secret)
    : key_(std::move(key)), encodedKey_(urlEncode(key_)), secret_(std::move(secret)), signer_(secret_) {}

HtxLive::~HtxLive() = default;

namespace {

// The seconds the Windows and the host conversions both take (1970 to the
// end of 3000): within them the fields are counted here, the same as theirs.
constexpr std::int64_t lastCountedSec = 32535215999;

// The UTC fields of whole seconds since 1970.
void utcOf(std::int64_t sec, std::tm& t) {
    // The arithmetic below relies on division of non-negative numbers; times before 1970 would
    // truncate the wrong way, so they are left to utcFields.
    if (sec < 0 || sec > lastCountedSec) {
        utcFields(sec, t);
        return;
    }
    // 719468 is the number of days from March 1st of year 0 to 1970-01-01, and 146097 is the
    // length of a 400-year cycle; doe is the day within that cycle.
    const std::int64_t days = sec / 86400, inDay = sec % 86400;
    // Days to a civil date, years counted from March 1st of year 0.
    const std::int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. For 2000-02-29, days is 11016, z is 730484,
    // era is 4 and doe is 146096, the last day of the cycle; yoe is then (146096 - 100 + 4 - 1) /
    // 365 = 399.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // With March as month 0 the leap day ends the year, and five months in a row span 153 days. In
    // the same example doy is 365 and mp is 11, which is February.
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    t = std::tm{};
    // January and February belong to the March-based year before, hence the added 1: 399 + 4 * 400
    // + 1 = 2000. The weekday and day of year stay 0 from the reset above.
    t.tm_year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0) - 1900);
    t.tm_mon = static_cast<int>(month - 1);
    t.tm_mday = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.tm_hour = static_cast<int>(inDay / 3600);
    t.tm_min = static_cast<int>(inDay / 60 % 60);
    t.tm_sec = static_cast<int>(inDay % 60);
}

// Writes the last two decimal digits, without a terminator, and returns the place after them; v
// must not be negative.
char* twoDigits(char* p, int v) {
    p[0] = static_cast<char>('0' + v / 10 % 10);
    p[1] = static_cast<char>('0' + v % 10);
    return p + 2;
}

// HtxLive::timeText into buf (32 bytes); returns its length.
std::size_t writeTime(std::int64_t ms, char* buf) {
    // Division drops the milliseconds: 1700000000999 gives 2023-11-14T22:13:20.
    std::tm t{};
    utcOf(ms / 1000, t);
    const int year = t.tm_year + 1900;
    // The year must have exactly four digits because it is written as two pairs, and the other
    // fields must fit two. Second 60 is let through for a leap second.
    const bool plain = year >= 1000 && year <= 9999 && t.tm_mon >= 0 && t.tm_mon < 12 && t.tm_mday >= 1 &&
                       t.tm_mday <= 31 && t.tm_hour >= 0 && t.tm_hour < 24 && t.tm_min >= 0 && t.tm_min < 60 &&
                       t.tm_sec >= 0 && t.tm_sec <= 60;
    // Other years, and a time the system could not convert, are strftime's
    // to write.
    if (!plain) return std::strftime(buf, 32, "%Y-%m-%dT%H:%M:%S", &t);
    char* p = twoDigits(buf, year / 100);
    p = twoDigits(p, year % 100);
    *p++ = '-';
    p = twoDigits(p, t.tm_mon + 1);
    *p++ = '-';
    p = twoDigits(p, t.tm_mday);
    *p++ = 'T';
    p = twoDigits(p, t.tm_hour);
    *p++ = ':';
    p = twoDigits(p, t.tm_min);
    *p++ = ':';
    p = twoDigits(p, t.tm_sec);
    // This path writes 19 characters and no terminating zero, so callers must go by the returned
    // length.
    return static_cast<std::size_t>(p - buf);
}

// The same text, and beside it in `encoded` (96 bytes) as a query holds
// it (urlEncode of it, the colons "%3A"); returns the encoded length.
std::size_t writeTimeTexts(std::int64_t ms, char* buf, std::size_t& length, char* encoded) {
    // The two lengths leave by different ways: the raw one through the reference, the encoded one
    // as the result. Percent-encoding at most triples a byte, so 96 bytes hold whatever fits the
    // 32-byte buffer.
    length = writeTime(ms, buf);
    return static_cast<std::size_t>(urlEncodeInto(encoded, std::string_view(buf, length)) - encoded);
}

// HtxLive::signedQuery written into out; `encodedKey` is the key as the
// query holds it (urlEncode of it).
void addQueryOf(ReqText& out, const HtxLive::Params& params, std::string_view key, std::string_view encodedKey,
                std::string_view time, std::string_view encodedTime) {
    // Sorted by the raw key and value; written with the value encoded (the
    // key's given so). Views on the stack unless the parameters are many.
    struct Pair {
        // The views point into the caller's parameters, key and time, which must stay alive until
        // the query is written. Comparison is by byte, so capitals come first: AccessKeyId,
        // SignatureMethod, SignatureVersion and Timestamp stand before account-id and symbol.
        std::string_view k, v, encoded;
        bool operator<(const Pair& o) const { return k != o.k ? k < o.k : v < o.v; }
    };
    // Room for the four authentication pairs and eight parameters; a ninth makes n 13 and moves
    // the array to the heap.
    constexpr std::size_t room = 12;
    Pair onStack[room];
    std::vector<Pair> onHeap;
    const std::size_t n = params.size() + 4;
    Pair* pairs = onStack;
    if (n > room) {
        onHeap.resize(n);
        pairs = onHeap.data();
    }
    std::size_t at = 0;
    // An empty third view marks a value that still has to be encoded when it is written.
    for (const auto& [k, v] : params) pairs[at++] = {k, v, {}};
    pairs[at++] = {"AccessKeyId", key, encodedKey};
    pairs[at++] = {"SignatureMethod", "HmacSHA256", "HmacSHA256"};
    pairs[at++] = {"SignatureVersion", "2", "2"};
    pairs[at++] = {"Timestamp", time, encodedTime};
    // The four of their own stand in order.
    if (!params.empty()) std::sort(pairs, pairs + n);
    bool first = true;
    for (std::size_t i = 0; i < n; ++i) {
        const Pair& p = pairs[i];
        // Skipping comes before the separator is handled, so an omitted pair leaves no stray "&"
        // behind, even at the front.
        if (p.v.empty()) continue;
        if (!first) out.add('&');
        first = false;
        out.add(p.k).add('=');
        if (p.encoded.empty()) out.addEncoded(p.v);
        else out.add(p.encoded);
    }
}

}  // namespace

std::string HtxLive::timeText(std::int64_t ms) {
    char buf[32];
    return std::string(buf, writeTime(ms, buf));
}

std::string HtxLive::signedQuery(const Params& params, std::string_view key, std::string_view time) {
    ReqText query;
    addQueryOf(query, params, key, urlEncode(key), time, urlEncode(time));
    return query.take();
}

std::string HtxLive::signText(std::string_view method, std::string_view host, std::string_view path,
                              std::string_view query) {
    // The three extra bytes are the newlines between the four parts; none follows the query. The
    // host is taken as given, so the caller must lower-case it to match what send signs.
    std::string text;
    text.reserve(method.size() + host.size() + path.size() + query.size() + 3);
    text += method;
    text += '\n';
    text += host;
    text += '\n';
    text += path;
    text += '\n';
    text += query;
    return text;
}

std::string HtxLive::signature(std::string_view text) const {
    // HMAC-SHA256 yields exactly 32 bytes, which the signer writes straight into this buffer.
    Bytes mac(32);
    signer_.mac(text.data(), text.size(), mac.data());
    return base64(mac);
}

std::string HtxLive::signedText(const std::string& host, const std::string& method, const std::string& path,
                                const Params& params, const std::string& body) {
    // Goes straight to send with an empty base, so the path must be complete, and without the
    // clock retry that spotCallText and swapSend add.
    return send(host, method, {}, path, params, body);
}

// Makes one attempt. The time is read anew on each call, so an attempt repeated by a clock retry
// carries a fresh timestamp and signature.
std::string HtxLive::send(std::string_view host, const std::string& method, std::string_view base,
                          std::string_view path, const Params& params, const std::string& body, const Read& read) {
    // One buffer: the host (in lower case) and the query are signed where
    // the URL holds them.
    ReqText url;
    url.add("https://");
    // Positions are kept as offsets, not views, because the buffer may move as it grows.
    const std::size_t hostAt = url.size();
    for (const char c : host) url.add(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    const std::size_t hostLength = url.size() - hostAt;
    url.add(base).add(path);
    // Built before the timestamp is taken, so time spent here does not age the signed time. It
    // sees the URL without the query and lives until send returns.
    const PacedOrder paced(method, url.view(), key_);
    char time[32], encodedTime[96];
    std::size_t timeLength = 0;
    const std::size_t encodedLength = writeTimeTexts(serverNowMs(), time, timeLength, encodedTime);
    url.add('?');
    const std::size_t queryAt = url.size();
    addQueryOf(url, params, key_, encodedKey_, std::string_view(time, timeLength),
               std::string_view(encodedTime, encodedLength));
    // The MAC of signText's parts, as they stand.
    const std::string_view written = url.view();
    // Base and path are passed as neighbours with no newline between them, so they hash as the
    // single path line of signText. Altering the host, path or query after this point would make
    // the signature wrong.
    std::uint8_t mac[32];
    signer_.mac({method, "\n", written.substr(hostAt, hostLength), "\n", base, path, "\n", written.substr(queryAt)},
                mac);
    // Base64 turns 32 bytes into 44 characters, padding included.
    char sign[44];
    base64Into(sign, mac, sizeof mac);
    // Added after signing, so it is neither sorted in nor covered by the MAC. It must be encoded
    // because Base64 may hold "+", "/" and "=", which have their own meaning in a query. The view
    // taken above must not be used past this append.
    url.add("&Signature=").addEncoded(std::string_view(sign, sizeof sign));
    // Only a POST carries a body; one given with another method is dropped.
    const std::string& sent = method == "POST" ? (body.empty() ? emptyObject() : body) : noText();
    std::string text = liveErrorOf(method, url.str(), {}, sent, jsonContentType());
    const JView reply(text);
    // Errors arrive in two shapes, a status text or a numeric code. A code that cannot be read as
    // a number falls back to 200 and passes.
    bool failed = reply.get("status").str() == "error";
    if (!failed && reply.has("code")) {
        const double code = reply.get("code").tree().num(200);
        failed = code != 200 && code != 0;
    }
    if (!failed) {
        // Runs only for a reply that passed. The view rests on the local text, so the callback
        // must copy out what it wants to keep.
        if (read) read(reply);
        return text;
    }
    // The tree is built only on failure. Message and code are each looked up under the hyphen,
    // underscore and plain spellings, in that order.
    const J whole = reply.tree();
    const J& msg = whole.has("err-msg") ? whole.get("err-msg") : whole.has("err_msg") ? whole.get("err_msg")
                                                                                    : whole.get("msg");
    const J& code = whole.has("err-code") ? whole.get("err-code") : whole.has("err_code") ? whole.get("err_code")
                                                                                       : whole.get("code");
    // The exchange's wording must stay in the raised message: cancelAll searches it for "No
    // orders".
    raiseAnswer(htxSwap(), 200, code.str(), "HTX: " + msg.str());
}

J HtxLive::signedCall(const std::string& host, const std::string& method, const std::string& path,
                      const Params& params, const std::string& body) {
    return J::parse(signedText(host, method, path, params, body));
}

J HtxLive::spotCall(const std::string& method, const std::string& path, const Params& params,
                    const std::string& body) {
    return J::parse(spotCallText(method, path, params, body, {}));
}

std::string HtxLive::spotCallText(const std::string& method, std::string_view path, const Params& params,
                                  const std::string& body, const Read& read) {
    // Without a network entry for the market the base is empty, and the path alone follows the
    // host. swapSend does the same.
    const MarketNet* net = marketNet(htxSpot());
    const std::string_view base = net ? net->priv.restBase : "";
    const std::string_view host = exchangeHostName(htxSpot(), HostRole::Rest);
    return withClockRetry(htxSpot(), [&] { return send(host, method, base, path, params, body, read); });
}

J HtxLive::swapPost(const std::string& path, const std::string& body) { return J::parse(swapPostText(path, body)); }

std::string HtxLive::swapPostText(const std::string& path, const std::string& body) {
    return swapSend(path, body, {});
}

std::string HtxLive::swapSend(std::string_view path, const std::string& body, const Read& read) {
    static const std::string post = "POST";
    const MarketNet* net = marketNet(htxSwap());
    const std::string_view base = net ? net->priv.restBase : "";
    const std::string_view host = exchangeHostName(htxSwap(), HostRole::Rest);
    return withClockRetry(htxSpot(), [&] { return send(host, post, base, path, {}, body, read); });
}

J HtxLive::spotGet(const std::string& path, const Params& params) { return spotCall("GET", path, params, ""); }

// ---- caches -------------------------------------------------------------------

std::int64_t HtxLive::spotAccountId() {
    {
        // The lock is released before the request, so two threads that both find 0 may each read
        // the list and store the result.
        std::lock_guard<std::mutex> lock(mu_);
        if (spotAccount_ != 0) return spotAccount_;
    }
    std::int64_t id = 0;
    spotGet("/account/accounts", {}).get("data").each([&](const std::string&, const J& e) {
        // If several accounts have the type "spot", the last one listed is used.
        if (e.get("type").str() == "spot") id = e.get("id").int64(0);
    });
    // Nothing is stored in this case, so the next call asks the exchange again.
    if (id == 0) throw LiveError("HTX: нет спот-счёта");
    std::lock_guard<std::mutex> lock(mu_);
    spotAccount_ = id;
    return id;
}

int HtxLive::leverageOf(const std::string& contract) {
    std::lock_guard<std::mutex> lock(mu_);
    // Looks up without inserting, so the default is never stored as if it had been read from the
    // exchange.
    auto it = leverage_.find(contract);
    return it == leverage_.end() ? defaultLeverage : it->second;
}

std::map<std::string, HtxLive::SpotBal> HtxLive::spotBalances() {
    std::map<std::string, SpotBal> out;
    const std::string path = "/account/accounts/" + std::to_string(spotAccountId()) + "/balance";
    spotGet(path, {}).get("data").get("list").each([&](const std::string&, const J& row) {
        const double amount = jNeed(row, "balance");
        // One coin can have several rows, which add up: a "trade" row of 10 and another row of 2
        // give total 12 and free 10. The key is upper-cased because position looks coins up that
        // way.
        SpotBal& b = out[upper(row.get("currency").str())];
        b.total += amount;
        if (row.get("type").str() == "trade") b.free += amount;
    });
    return out;
}

// ---- orders -------------------------------------------------------------------

std::string HtxLive::swapOrder(const SymbolInfo& s, bool buy, double qty, bool reduceOnly,
                               const std::string& priceType, double price) {
    // Rounds to the nearest contract, so the order can exceed the request: with a contract of
    // 0.01, a quantity of 0.026 becomes 3 contracts, while 0.004 becomes 0 and is refused. The
    // negated test also catches NaN.
    const double count = std::round(qty / contractSize(s));
    if (!(count >= 1)) throw LiveError("объём меньше 1 контракта");
    BodyText body;
    body.add("contract_code", s.symbol);
    ReqText n;
    // Below 1e15 the count fits a 64-bit integer exactly. Larger ones are printed without an
    // exponent; 400 bytes are enough for the largest finite double, which has 309 digits.
    if (count < 1e15) {
        n.addInt(static_cast<std::int64_t>(count));
    } else {
        char volume[400];
        std::snprintf(volume, sizeof volume, "%.0f", count);
        n.add(volume);
    }
    body.addRaw("volume", n.view());
    body.add({{"direction", buy ? "buy" : "sell"}, {"offset", "both"}});
    body.addRaw("reduce_only", reduceOnly ? "1" : "0");
    n.clear();
    // Comes from the local map, not from a request, so it is the default until position or
    // setLeverage has stored a value for this contract.
    n.addInt(leverageOf(s.symbol));
    body.addRaw("lever_rate", n.view());
    body.add("order_price_type", priceType);
    // market passes 0 here, and the member is then left out entirely.
    if (price > 0) body.addRaw("price", priceOf(s, price));
    std::string id;
    swapSend("/v1/swap_cross_order", body.str(),
             [&](const JView& reply) { id = reply.get("data").get("order_id_str").str(); });
    return id;
}

void HtxLive::limit(const SymbolInfo& s, bool buy, double price, double qty, bool reduceOnly) {
    if (!spotOf(s.market)) {
        // Assigned only once the order is accepted; a raised error leaves the previous id in
        // place. The spot branch keeps to this by moving a local id in at the end.
        lastOrderId = swapOrder(s, buy, qty, reduceOnly, "limit", price);
        return;
    }
    ReqText account;
    account.addInt(spotAccountId());
    BodyText body;
    body.add({{"account-id", account.view()},
              {"symbol", s.symbol},
              {"type", buy ? "buy-limit" : "sell-limit"},
              {"amount", fmtFixed(qty, s.step)},
              {"price", priceOf(s, price)}});
    static const std::string post = "POST";
    std::string id;
    spotCallText(post, "/order/orders/place", {}, body.str(),
                 [&](const JView& reply) { id = reply.get("data").str(); });
    lastOrderId = std::move(id);
}

void HtxLive::market(const SymbolInfo& s, bool buy, double qty, bool reduceOnly, double refPrice) {
    if (!spotOf(s.market)) {
        // The returned id is dropped, so a market order does not change lastOrderId.
        swapOrder(s, buy, qty, reduceOnly, "optimal_20_ioc", 0);
        return;
    }
    // A market buy spends quote money: 0.2 % above the reference value.
    const double ref = refPrice > 0 ? refPrice : 0;
    // Buys are sized in quote money and sells in coins: buying 0.5 at a reference of 2000 sends
    // 0.5 * 2000 * 1.002 = 1002, while selling sends 0.5 at the symbol's step.
    const std::string amount = buy ? fmtFixed(qty * ref * 1.002, 0.01) : fmtFixed(qty, s.step);
    const std::string text = body({{"account-id", quoted(std::to_string(spotAccountId()))},
                                   {"symbol", quoted(s.symbol)},
                                   {"type", quoted(buy ? "buy-market" : "sell-market")},
                                   {"amount", quoted(amount)}});
    spotCall("POST", "/order/orders/place", {}, text);
}

void HtxLive::cancel(const SymbolInfo& s, const UOrder& o) {
    if (spotOf(s.market)) {
        // The id is encoded because it becomes part of the path. The empty body goes out as "{}".
        spotCall("POST", "/order/orders/" + urlEncode(o.id) + "/submitcancel", {}, "");
        return;
    }
    BodyText text;
    text.add({{"order_id", o.id}, {"contract_code", s.symbol}});
    // A refused cancel comes back inside a reply whose status is "ok".
    std::string message;
    // The callback only records the refusal; it is raised after swapSend returns, outside the
    // clock retry.
    bool refused = false;
    swapSend("/v1/swap_cross_cancel", text.str(), [&](const JView& reply) {
        refused = refusedIn(reply.get("data").get("errors").tree(), o.id, message);
    });
    if (refused) throw LiveError("HTX: " + message);
}

void HtxLive::cancelAll(const SymbolInfo& s) {
    if (spotOf(s.market)) {
        const J reply =
            spotCall("POST", "/order/orders/batchCancelOpenOrders", {},
                     body({{"account-id", quoted(std::to_string(spotAccountId()))}, {"symbol", quoted(s.symbol)}}));
        // Orders the exchange did not cancel come back as a count inside an
        // "ok" reply.
        const double failed = numOrZero(reply.get("data").get("failed-count"));
        if (failed > 0) throw LiveError("HTX: не снято заявок: " + fmtFixed(failed, 1));
        return;
    }
    J reply;
    try {
        reply = swapPost("/v1/swap_cross_cancelall", body({{"contract_code", quoted(s.symbol)}}));
    } catch (const LiveError& e) {
        // Only this wording is taken as success; other errors are rethrown unchanged, with their
        // original type.
        if (std::string_view(e.what()).find("No orders") == std::string_view::npos) throw;
        return;
    }
    // Refused orders come back inside a reply whose status is "ok".
    std::string message;
    if (firstRefusal(reply.get("data").get("errors"), message)) throw LiveError("HTX: " + message);
}

void HtxLive::setLeverage(const SymbolInfo& s, int leverage) {
    if (spotOf(s.market)) return;
    // A refused switch raises here, so the map changes only after the exchange has accepted the
    // new leverage.
    swapPost("/v1/swap_cross_switch_lever_rate",
             body({{"contract_code", quoted(s.symbol)}, {"lever_rate", std::to_string(leverage)}}));
    std::lock_guard<std::mutex> lock(mu_);
    leverage_[s.symbol] = leverage;
}

int HtxLive::leverage(const SymbolInfo& s) {
    if (spotOf(s.market)) return 0;
    // Called for its side effect; the position itself is ignored. With no position open the map
    // keeps its earlier value, or the default applies.
    position(s);   // refreshes the leverage map from the position's "lever_rate"
    return leverageOf(s.symbol);
}

// ---- reads --------------------------------------------------------------------

AccEquity HtxLive::balance(Exch market) {
    AccEquity out;
    if (spotOf(market)) {
        for (const auto& [coin, b] : spotBalances()) {
            // Stable coins are added one to one, without conversion: 100 USDT and 50 BUSD give
            // 150. Other coins do not count towards the balance.
            if (!isStable(coin) && coin != "BUSD") continue;
            out.equity += b.total;
            out.available += b.free;
        }
        return out;
    }
    try {
        const J unified = swapPost("/v3/unified_account_info", "");
        bool found = false;
        unified.get("data").each([&](const std::string&, const J& e) {
            // The first USDT row is used. If there is none, the code goes on to the cross account
            // below, just as after a refusal.
            if (found || e.get("margin_asset").str() != "USDT") return;
            found = true;
            out.equity = jNeed(e, "margin_balance");
            out.available = jNeedAny(e, {"withdraw_available", "margin_static"});
        });
        if (found) return out;
    } catch (const std::exception& e) {
        // Only an account the unified read refused falls back to the cross account.
        if (!isRefusal(e)) throw;
    }
    const J data = swapPost("/v1/swap_cross_account_info", body({{"margin_account", quoted("USDT")}})).get("data");
    // NaN marks a balance that is unknown, as distinct from an account holding 0.
    if (data.kind != J::arrKind || data.size() == 0) return {NAN, NAN};
    out.equity = jNeed(data.at(0), "margin_balance");
    out.available = jNeed(data.at(0), "withdraw_available");
    return out;
}

VenuePos HtxLive::position(const SymbolInfo& s) {
    VenuePos p;
    if (spotOf(s.market)) {
        const auto all = spotBalances();
        auto it = all.find(upper(s.base));
        // Counts the whole holding, including what is not free; a coin that is not listed gives 0.
        p.qty = it == all.end() ? 0 : it->second.total;
        return p;
    }
    const J data = swapPost("/v1/swap_cross_position_info", body({{"contract_code", quoted(s.symbol)}})).get("data");
    const double size = contractSize(s);
    bool any = false;
    int lever = 0;
    data.each([&](const std::string&, const J& e) {
        any = true;
        const double qty = jNeed(e, "volume") * size;
        const double entry = jNeed(e, "cost_open");
        // Rows are netted with shorts negative: 3 contracts of 0.01 on the sell side add -0.03.
        // With several rows the entry price is that of the last one.
        p.qty += e.get("direction").str() == "sell" ? -qty : qty;
        p.entry = entry;
        const int read = leverageRead(e.get("lever_rate"));
        if (read > 0) lever = read;
    });
    // With no rows the quantity stays unchanged and the entry is NaN, so it cannot be taken for a
    // price of 0.
    if (!any) p.entry = NAN;
    if (lever > 0) {
        // Locked only after the reply has been read, so mu_ is not held during the request.
        std::lock_guard<std::mutex> lock(mu_);
        leverage_[s.symbol] = lever;
    }
    return p;
}

std::vector<UOrder> HtxLive::openOrders(const SymbolInfo& s) {
    std::vector<UOrder> out;
    if (spotOf(s.market)) {
        const J data =
            spotGet("/order/openOrders", {{"account-id", std::to_string(spotAccountId())}, {"symbol", s.symbol}})
                .get("data");
        data.each([&](const std::string&, const J& e) {
            UOrder o;
            o.id = e.get("id").str();
            // Tests whether the type begins with "buy", as in "buy-limit".
            o.buy = e.get("type").str().rfind("buy", 0) == 0;
            o.price = jNeed(e, "price");
            // Reports what is still open: an amount of 10 with 4 filled gives 6. A missing fill
            // counts as 0.
            o.qty = jNeed(e, "amount") - jOpt(e, "filled-amount", 0);
            out.push_back(std::move(o));
        });
        return out;
    }
    const double size = contractSize(s);
    const J data = swapPost("/v1/swap_cross_openorders",
                            body({{"contract_code", quoted(s.symbol)}, {"page_size", "50"}}))
                       .get("data");
    data.get("orders").each([&](const std::string&, const J& e) {
        UOrder o;
        // The same field swapOrder returns, so ids from the two can be compared and passed to
        // cancel.
        o.id = e.get("order_id_str").str();
        o.buy = e.get("direction").str() == "buy";
        o.price = jNeed(e, "price");
        // Contracts still open, turned into coins: (10 - 4) * 0.01 = 0.06.
        o.qty = (jNeed(e, "volume") - jOpt(e, "trade_volume", 0)) * size;
        out.push_back(std::move(o));
    });
    return out;
}

std::vector<PosRow> HtxLive::positions(Exch market) {
    std::vector<PosRow> out;
    if (spotOf(market)) return out;
    // Sent without a contract code, so the request is not limited to one symbol.
    swapPost("/v1/swap_cross_position_info", "").get("data").each([&](const std::string&, const J& e) {
        PosRow r;
        r.symbol = e.get("contract_code").str();
        const double volume = jNeed(e, "volume");
        double qty = volume * jOpt(e, "contract_size", 0);
        // The position list carries no contract size: the catalogue's then.
        if (qty == 0) qty = volume * symbolMultiplier(market, r.symbol);
        // Drops rows with no volume, and rows whose contract size is found neither in the reply
        // nor in the catalogue.
        if (qty == 0) return;
        r.qty = e.get("direction").str() == "sell" ? -qty : qty;
        r.entry = jNeed(e, "cost_open");
        // Read leniently: a missing profit shows as 0 instead of losing the row.
        r.upnl = numOrZero(e.get("profit_unreal"));
        out.push_back(std::move(r));
    });
    return out;
}

std::vector<CoinBal> HtxLive::coinBalances(Exch market) {
    std::vector<CoinBal> out;
    // The counterpart of positions: holdings exist here only for spot, and swap markets return an
    // empty list. Coins come out in the map's alphabetical order, without those whose total is 0.
    if (!spotOf(market)) return out;
    for (const auto& [coin, b] : spotBalances())
        if (b.total > 0) out.push_back({coin, b.total, b.free});
    return out;
}
