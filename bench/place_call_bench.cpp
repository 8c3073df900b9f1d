// The whole place and cancel calls of the connectors, from XxxLive::limit or
// cancel to the REST transport and back through the reply, beside a minimal
// client written in this file from the exchanges' documented request
// formats: the standard library and OpenSSL's HMAC (its keyed state copied
// from a template made once), buffers reused, the reply's code and order id
// read from its text. Both build the same order at the same timestamp; their
// requests (method, URL, headers, body) are compared byte for byte first. Prints both times, the
// ratio (target: at most 1.5x) and the byte check. A benchmark: it never
// fails on speed or on a difference. Times are the thread's CPU time.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/markets.h"
#include "core/symbols.h"
#include "core/uorder.h"
#include "net/clock.h"
#include "net/http.h"
#include "net/ws_rpc.h"
#include "okx_symbols.h"
#include "paired_timing.h"
#include "quick_pacer.h"
#include "venues/binance_live.h"
#include "venues/bitget_live.h"
#include "venues/bingx_live.h"
#include "venues/bybit_live.h"
#include "venues/gate_live.h"
#include "venues/htx_live.h"
#include "venues/kraken_live.h"
#include "venues/kucoin_live.h"
#include "venues/mexc_live.h"
#include "venues/okx_live.h"
#include "venues/poloniex_live.h"

namespace {

constexpr const char* apiKey = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A";
constexpr const char* apiSecret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
constexpr const char* passphrase = "bench-pass";
constexpr std::int64_t baseMs = 1704164645678;   // 2024-01-02T03:04:05.678Z
constexpr int callsPerRound = 2000;
constexpr const char* cancelId = "4611875134427365377";

// ---- the order of call i -----------------------------------------------------

bool buyOf(int i) { return (i & 1) == 0; }
// Tenths of a price unit: 100000.0 .. 100004.9.
std::int64_t priceTenthsOf(int i) { return 1000000 + i % 50; }
double priceOf(int i) { return static_cast<double>(priceTenthsOf(i)) / 10; }
std::int64_t tsOf(int i) { return baseMs + i; }

// ---- what reaches the transport -------------------------------------------

struct Request {
    std::string method, url, body, contentType;
    HttpHeaders headers;
};

// The request as one text, for the byte check.
std::string flat(const Request& r) {
    std::string t = r.method + " " + r.url + "\n";
    for (const auto& [k, v] : r.headers) t += k + ": " + v + "\n";
    t += "Content-Type: " + r.contentType + "\n\n" + r.body;
    return t;
}

// "bytes: same", or where the two first differ.
void printByteCheck(const Request& ours, const Request& ref) {
    const std::string a = flat(ours), b = flat(ref);
    if (a == b) {
        std::printf("  bytes: same (%zu)\n", a.size());
        return;
    }
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    const std::size_t from = at > 40 ? at - 40 : 0;
    std::printf("  bytes: DIFFER at %zu\n    connector: ...%s\n    reference: ...%s\n", at,
                a.substr(from, 100).c_str(), b.substr(from, 100).c_str());
    if (ours.body != ref.body)
        std::printf("    connector's body: %s\n    reference's body: %s\n", ours.body.c_str(), ref.body.c_str());
}

// The transport the connectors reach: answers with the reply of the
// exchange, and keeps the request while `keep` is set (the byte check; the
// timed calls hand their request over as the minimal client does, to no one).
struct Capture {
    Request last;
    std::string reply;
    // Replies of other requests a call makes (a position or an account read
    // before the order), by a part of their URL; the order's reply otherwise.
    std::vector<std::pair<std::string, std::string>> answers;
    bool keep = false;
    const std::string& replyTo(const std::string& url) const {
        for (const auto& [part, text] : answers)
            if (url.find(part) != std::string::npos) return text;
        return reply;
    }
    void install() {
        restHook = [this](const std::string& m, const std::string& u, const HttpHeaders& h, const std::string& b,
                          const std::string& ct) {
            if (!answers.empty() && !keep) return HttpReply{200, replyTo(u)};
            if (!keep) return HttpReply{200, reply};
            last.method.assign(m);
            last.url.assign(u);
            last.headers.resize(h.size());
            for (std::size_t i = 0; i < h.size(); ++i) {
                last.headers[i].first.assign(h[i].first);
                last.headers[i].second.assign(h[i].second);
            }
            last.body.assign(b);
            last.contentType.assign(ct);
            return HttpReply{200, replyTo(u)};
        };
    }
};

// The clock both sides read: the timestamp of call i.
std::int64_t clockNow = baseMs;
// The KuCoin connector's client order ids made so far (its count goes on
// over every order of the process).
std::uint64_t kucoinOids = 0;

// ---- the minimal client's parts --------------------------------------------

// HMAC-SHA256 whose keyed state is made once; each MAC starts from a copy.
class KeyedHmac {
public:
    explicit KeyedHmac(std::string_view key, const EVP_MD* md = EVP_sha256())
        : keyed_(HMAC_CTX_new()), work_(HMAC_CTX_new()) {
        HMAC_Init_ex(keyed_, key.data(), static_cast<int>(key.size()), md, nullptr);
    }
    ~KeyedHmac() {
        HMAC_CTX_free(keyed_);
        HMAC_CTX_free(work_);
    }
    KeyedHmac(const KeyedHmac&) = delete;
    KeyedHmac& operator=(const KeyedHmac&) = delete;
    void start() { HMAC_CTX_copy(work_, keyed_); }
    void add(std::string_view s) { HMAC_Update(work_, reinterpret_cast<const unsigned char*>(s.data()), s.size()); }
    void finish(unsigned char* out) {
        unsigned len = 0;
        HMAC_Final(work_, out, &len);
    }

private:
    HMAC_CTX* keyed_;
    HMAC_CTX* work_;
};

void appendHex(std::string& out, const unsigned char* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    const std::size_t at = out.size();
    out.resize(at + 2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        out[at + 2 * i] = digits[p[i] >> 4];
        out[at + 2 * i + 1] = digits[p[i] & 15];
    }
}

void appendInt(std::string& out, std::int64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// A number of tenths as the exchanges take it: "100000.1", "100000" for a
// whole number.
void appendTenths(std::string& out, std::int64_t tenths) {
    appendInt(out, tenths / 10);
    if (tenths % 10 != 0) {
        out += '.';
        out += static_cast<char>('0' + tenths % 10);
    }
}

// The text of a field between `"key":` and the next quote or comma.
std::string_view fieldText(std::string_view reply, std::string_view quotedKey) {
    std::size_t at = reply.find(quotedKey);
    if (at == std::string_view::npos) return {};
    at += quotedKey.size();
    while (at < reply.size() && (reply[at] == ':' || reply[at] == '"' || reply[at] == ' ')) ++at;
    std::size_t end = at;
    while (end < reply.size() && reply[end] != '"' && reply[end] != ',' && reply[end] != '}') ++end;
    return reply.substr(at, end - at);
}

// ---- Binance futures -----------------------------------------------------------

struct BinanceRef {
    KeyedHmac mac{apiSecret};
    Request req;
    std::string lastId, base;
    explicit BinanceRef(std::string host = "https://fapi.binance.com") : base(std::move(host)) {
        req.method = "POST";
        req.contentType = "application/json";
        req.headers = {{"X-MBX-APIKEY", apiKey}};
    }
    void place(int i, const std::string& reply) {
        req.method = "POST";
        std::string& u = req.url;
        u.assign(base).append("/fapi/v1/order?");
        const std::size_t query = u.size();
        u += "symbol=BTCUSDT&side=";
        u += buyOf(i) ? "BUY" : "SELL";
        u += "&type=LIMIT&timeInForce=GTC&quantity=0.5&price=";
        appendTenths(u, priceTenthsOf(i));
        u += "&recvWindow=10000&timestamp=";
        appendInt(u, tsOf(i));
        unsigned char sig[32];
        mac.start();
        mac.add(std::string_view(u).substr(query));
        mac.finish(sig);
        u += "&signature=";
        appendHex(u, sig, 32);
        lastId.assign(fieldText(reply, "\"orderId\""));
    }
    void cancel(int i) {
        req.method = "DELETE";
        std::string& u = req.url;
        u.assign(base).append("/fapi/v1/order?");
        const std::size_t query = u.size();
        u += "symbol=BTCUSDT&orderId=";
        u += cancelId;
        u += "&recvWindow=10000&timestamp=";
        appendInt(u, tsOf(i));
        unsigned char sig[32];
        mac.start();
        mac.add(std::string_view(u).substr(query));
        mac.finish(sig);
        u += "&signature=";
        appendHex(u, sig, 32);
    }
};

// The order over Binance's WebSocket API: the request text of order.place
// with its parameters sorted by name, the signature of their name=value
// text, the reply's status and order id read from its text.
struct BinanceSocketRef {
    KeyedHmac mac{apiSecret};
    std::string payload, text, lastId;
    std::uint64_t count = 0;
    // The connector's id form: system ms mod 1e8 as eight digits, a counter.
    void appendId(std::string& out, std::int64_t ms) {
        char d[8];
        std::int64_t m = ms % 100000000;
        for (int k = 7; k >= 0; --k, m /= 10) d[k] = static_cast<char>('0' + m % 10);
        out.append(d, 8);
        appendInt(out, static_cast<std::int64_t>(++count));
    }
    void place(int i, const std::string& reply) {
        std::string& p = payload;
        p.assign("apiKey=").append(apiKey).append("&price=");
        appendTenths(p, priceTenthsOf(i));
        p += "&quantity=0.5&recvWindow=10000&side=";
        p += buyOf(i) ? "BUY" : "SELL";
        p += "&symbol=BTCUSDT&timeInForce=GTC&timestamp=";
        appendInt(p, tsOf(i));
        p += "&type=LIMIT";
        unsigned char sig[32];
        mac.start();
        mac.add(p);
        mac.finish(sig);
        std::string& t = text;
        t.assign("{\"id\":\"");
        appendId(t, tsOf(i));
        t += "\",\"method\":\"order.place\",\"params\":{\"apiKey\":\"";
        t += apiKey;
        t += "\",\"price\":\"";
        appendTenths(t, priceTenthsOf(i));
        t += "\",\"quantity\":\"0.5\",\"recvWindow\":10000,\"side\":\"";
        t += buyOf(i) ? "BUY" : "SELL";
        t += "\",\"symbol\":\"BTCUSDT\",\"timeInForce\":\"GTC\",\"timestamp\":";
        appendInt(t, tsOf(i));
        t += ",\"type\":\"LIMIT\",\"signature\":\"";
        appendHex(t, sig, 32);
        t += "\"}}";
        if (fieldText(reply, "\"status\"") != "200") std::abort();
        const std::size_t result = reply.find("\"result\"");
        if (result == std::string::npos) std::abort();
        lastId.assign(fieldText(std::string_view(reply).substr(result), "\"orderId\""));
    }
};

// The order socket the connector reaches: answers every request with the
// exchange's reply, and keeps the request and its id while `keep` is set.
struct SocketCapture : lv::WsRpc {
    std::string reply, lastRequest, lastId;
    bool keep = false;
    std::string call(const std::string& id, const std::string& request, std::int32_t) override {
        if (keep) {
            lastRequest = request;
            lastId = id;
        }
        return reply;
    }
};

SymbolInfo binanceBtc() {
    SymbolInfo s;
    parseMarket("BNF", s.market);
    s.base = "BTC";
    s.quote = "USDT";
    s.symbol = "BTCUSDT";
    s.tick = 0.1;
    s.step = 0.001;
    return s;
}

// ---- Bybit linear ------------------------------------------------------------

struct BybitRef {
    KeyedHmac mac{apiSecret};
    Request req;
    std::string lastId, ts;
    BybitRef() {
        req.method = "POST";
        req.url = "https://api.bybit.com/v5/order/create";
        req.contentType = "application/json";
        req.headers = {{"X-BAPI-API-KEY", apiKey},
                       {"X-BAPI-TIMESTAMP", ""},
                       {"X-BAPI-RECV-WINDOW", "10000"},
                       {"X-BAPI-SIGN", ""}};
    }
    void place(int i, const std::string& reply) {
        req.url = "https://api.bybit.com/v5/order/create";
        std::string& b = req.body;
        b.assign("{\"category\":\"linear\",\"symbol\":\"BTCUSDT\",\"side\":\"");
        b += buyOf(i) ? "Buy" : "Sell";
        b += "\",\"qty\":\"0.5\",\"positionIdx\":0,\"orderType\":\"Limit\",\"price\":\"";
        appendTenths(b, priceTenthsOf(i));
        b += "\",\"timeInForce\":\"GTC\"}";
        sign(i);
        read(reply);
    }
    void cancel(int i, const std::string& reply) {
        req.url = "https://api.bybit.com/v5/order/cancel";
        std::string& b = req.body;
        b.assign("{\"category\":\"linear\",\"symbol\":\"BTCUSDT\",\"orderId\":\"");
        b += cancelId;
        b += "\"}";
        sign(i);
        read(reply);
    }
    void read(const std::string& reply) {
        if (fieldText(reply, "\"retCode\"") != "0") std::abort();
        lastId.assign(fieldText(reply, "\"orderId\""));
    }
    void sign(int i) {
        const std::string& b = req.body;
        std::string& t = req.headers[1].second;
        t.clear();
        appendInt(t, tsOf(i));
        unsigned char sig[32];
        mac.start();
        mac.add(t);
        mac.add(apiKey);
        mac.add("10000");
        mac.add(b);
        mac.finish(sig);
        req.headers[3].second.clear();
        appendHex(req.headers[3].second, sig, 32);
    }
};

SymbolInfo bybitBtc() {
    SymbolInfo s;
    parseMarket("BYF", s.market);
    s.base = "BTC";
    s.quote = "USDT";
    s.symbol = "BTCUSDT";
    s.tick = 0.1;
    s.step = 0.001;
    return s;
}

// ---- OKX swap -----------------------------------------------------------------

// "2024-01-02T03:04:05.678Z" of ms since 1970.
void appendIsoMs(std::string& out, std::int64_t ms) {
    using namespace std::chrono;
    const sys_days day = floor<days>(sys_time<milliseconds>(milliseconds(ms)));
    const year_month_day ymd(day);
    std::int64_t inDay = ms - duration_cast<milliseconds>(day.time_since_epoch()).count();
    char buf[32];
    auto two = [](char* p, unsigned v) {
        p[0] = static_cast<char>('0' + v / 10);
        p[1] = static_cast<char>('0' + v % 10);
    };
    const int y = static_cast<int>(ymd.year());
    buf[0] = static_cast<char>('0' + y / 1000);
    buf[1] = static_cast<char>('0' + y / 100 % 10);
    buf[2] = static_cast<char>('0' + y / 10 % 10);
    buf[3] = static_cast<char>('0' + y % 10);
    buf[4] = '-';
    two(buf + 5, static_cast<unsigned>(ymd.month()));
    buf[7] = '-';
    two(buf + 8, static_cast<unsigned>(ymd.day()));
    buf[10] = 'T';
    two(buf + 11, static_cast<unsigned>(inDay / 3600000));
    buf[13] = ':';
    two(buf + 14, static_cast<unsigned>(inDay / 60000 % 60));
    buf[16] = ':';
    two(buf + 17, static_cast<unsigned>(inDay / 1000 % 60));
    buf[19] = '.';
    const unsigned milli = static_cast<unsigned>(inDay % 1000);
    buf[20] = static_cast<char>('0' + milli / 100);
    two(buf + 21, milli % 100);
    buf[23] = 'Z';
    out.append(buf, 24);
}

struct OkxRef {
    KeyedHmac mac{apiSecret};
    Request req;
    std::string lastId;
    OkxRef() {
        req.method = "POST";
        req.url = "https://www.okx.com/api/v5/trade/order";
        req.contentType = "application/json";
        req.headers = {{"OK-ACCESS-KEY", apiKey},
                       {"OK-ACCESS-SIGN", ""},
                       {"OK-ACCESS-TIMESTAMP", ""},
                       {"OK-ACCESS-PASSPHRASE", passphrase}};
    }
    void place(int i, const std::string& reply) {
        req.url = "https://www.okx.com/api/v5/trade/order";
        std::string& b = req.body;
        b.assign("{\"instId\":\"BTC-USDT-SWAP\",\"tdMode\":\"cross\",\"side\":\"");
        b += buyOf(i) ? "buy" : "sell";
        b += "\",\"sz\":\"50\",\"ordType\":\"limit\",\"px\":\"";
        appendTenths(b, priceTenthsOf(i));
        b += "\"}";
        sign(i, "POST/api/v5/trade/order");
        read(reply);
    }
    void cancel(int i, const std::string& reply) {
        req.url = "https://www.okx.com/api/v5/trade/cancel-order";
        std::string& b = req.body;
        b.assign("{\"instId\":\"BTC-USDT-SWAP\",\"ordId\":\"");
        b += cancelId;
        b += "\"}";
        sign(i, "POST/api/v5/trade/cancel-order");
        read(reply);
    }
    void read(const std::string& reply) {
        if (fieldText(reply, "\"code\"") != "0" || fieldText(reply, "\"sCode\"") != "0") std::abort();
        lastId.assign(fieldText(reply, "\"ordId\""));
    }
    void sign(int i, std::string_view methodAndPath) {
        const std::string& b = req.body;
        std::string& t = req.headers[2].second;
        t.clear();
        appendIsoMs(t, tsOf(i));
        unsigned char sig[32];
        mac.start();
        mac.add(t);
        mac.add(methodAndPath);
        mac.add(b);
        mac.finish(sig);
        std::string& s = req.headers[1].second;
        s.resize(44);
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(s.data()), sig, 32);
    }
};

// ---- Bitget USDT futures ------------------------------------------------------

struct BitgetRef {
    KeyedHmac mac{apiSecret};
    Request req;
    std::string lastId;
    BitgetRef() {
        req.method = "POST";
        req.url = "https://api.bitget.com/api/v2/mix/order/place-order";
        req.contentType = "application/json";
        req.headers = {{"ACCESS-KEY", apiKey},
                       {"ACCESS-SIGN", ""},
                       {"ACCESS-TIMESTAMP", ""},
                       {"ACCESS-PASSPHRASE", passphrase},
                       {"locale", "en-US"}};
    }
    void place(int i, const std::string& reply) {
        req.url = "https://api.bitget.com/api/v2/mix/order/place-order";
        std::string& b = req.body;
        b.assign("{\"symbol\":\"BTCUSDT\",\"productType\":\"USDT-FUTURES\",\"marginMode\":\"crossed\",")
            .append("\"marginCoin\":\"USDT\",\"size\":\"0.5\",\"side\":\"");
        b += buyOf(i) ? "buy" : "sell";
        b += "\",\"orderType\":\"limit\",\"force\":\"gtc\",\"price\":\"";
        appendTenths(b, priceTenthsOf(i));
        b += "\"}";
        sign(i, "POST/api/v2/mix/order/place-order");
        read(reply);
    }
    void cancel(int i, const std::string& reply) {
        req.url = "https://api.bitget.com/api/v2/mix/order/cancel-order";
        std::string& b = req.body;
        b.assign("{\"symbol\":\"BTCUSDT\",\"productType\":\"USDT-FUTURES\",\"marginCoin\":\"USDT\",\"orderId\":\"");
        b += cancelId;
        b += "\"}";
        sign(i, "POST/api/v2/mix/order/cancel-order");
        read(reply);
    }
    void sign(int i, std::string_view methodAndPath) {
        std::string& t = req.headers[2].second;
        t.clear();
        appendInt(t, tsOf(i));
        unsigned char sig[32];
        mac.start();
        mac.add(t);
        mac.add(methodAndPath);
        mac.add(req.body);
        mac.finish(sig);
        std::string& s = req.headers[1].second;
        s.resize(44);
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(s.data()), sig, 32);
    }
    void read(const std::string& reply) {
        if (fieldText(reply, "\"code\"") != "00000") std::abort();
        lastId.assign(fieldText(reply, "\"orderId\""));
    }
};

SymbolInfo bitgetBtc() {
    SymbolInfo s;
    parseMarket("BGF", s.market);
    s.base = "BTC";
    s.quote = "USDT";
    s.symbol = "USDT-FUTURES:BTCUSDT";
    s.tick = 0.1;
    s.step = 0.001;
    return s;
}

// ---- BingX perpetual swap ------------------------------------------------------

struct BingxRef {
    KeyedHmac mac{apiSecret};
    Request req;
    std::string lastId;
    BingxRef() {
        req.method = "POST";
        req.contentType = "application/json";
        req.headers = {{"X-BX-APIKEY", apiKey}};
    }
    void sign(std::size_t query, int i) {
        std::string& u = req.url;
        u += "&timestamp=";
        appendInt(u, tsOf(i));
        u += "&recvWindow=10000";
        unsigned char sig[32];
        mac.start();
        mac.add(std::string_view(u).substr(query));
        mac.finish(sig);
        u += "&signature=";
        appendHex(u, sig, 32);
    }
    void read(const std::string& reply) {
        if (fieldText(reply, "\"code\"") != "0") std::abort();
        lastId.assign(fieldText(reply, "\"orderId\""));
    }
    void place(int i, const std::string& reply) {
        req.method = "POST";
        std::string& u = req.url;
        u.assign("https://open-api.bingx.com/openApi/swap/v2/trade/order?");
        const std::size_t query = u.size();
        u += "symbol=BTC-USDT&side=";
        u += buyOf(i) ? "BUY" : "SELL";
        u += "&positionSide=BOTH&quantity=0.5&type=LIMIT&price=";
        appendTenths(u, priceTenthsOf(i));
        u += "&timeInForce=GTC";
        sign(query, i);
        read(reply);
    }
    void cancel(int i, const std::string& reply) {
        req.method = "DELETE";
        std::string& u = req.url;
        u.assign("https://open-api.bingx.com/openApi/swap/v2/trade/order?");
        const std::size_t query = u.size();
        u += "symbol=BTC-USDT&orderId=";
        u += cancelId;
        sign(query, i);
        read(reply);
    }
};

SymbolInfo bingxBtc() {
    SymbolInfo s;
    parseMarket("BXF", s.market);
    s.base = "BTC";
    s.quote = "USDT";
    s.symbol = "BTC-USDT";
    s.tick = 0.1;
    s.step = 0.0001;
    return s;
}

// ---- Gate USDT futures -----------------------------------------------------------

struct GateRef {
    KeyedHmac mac{apiSecret, EVP_sha512()};
    EVP_MD_CTX* sha = EVP_MD_CTX_new();
    Request req;
    std::string lastId;
    GateRef() {
        req.method = "POST";
        req.contentType = "application/json";
        req.headers = {{"KEY", apiKey}, {"Timestamp", ""}, {"SIGN", ""}, {"Accept", "application/json"}};
    }
    ~GateRef() { EVP_MD_CTX_free(sha); }
    GateRef(const GateRef&) = delete;
    GateRef& operator=(const GateRef&) = delete;
    void sign(int i, std::string_view methodPath) {
        std::string& t = req.headers[1].second;
        t.clear();
        appendInt(t, tsOf(i) / 1000);
        unsigned char digest[64];
        unsigned len = 0;
        EVP_DigestInit_ex(sha, EVP_sha512(), nullptr);
        EVP_DigestUpdate(sha, req.body.data(), req.body.size());
        EVP_DigestFinal_ex(sha, digest, &len);
        char hexDigest[128];
        static const char digits[] = "0123456789abcdef";
        for (int k = 0; k < 64; ++k) {
            hexDigest[2 * k] = digits[digest[k] >> 4];
            hexDigest[2 * k + 1] = digits[digest[k] & 15];
        }
        unsigned char sig[64];
        mac.start();
        mac.add(methodPath);
        mac.add("\n\n");
        mac.add(std::string_view(hexDigest, 128));
        mac.add("\n");
        mac.add(t);
        mac.finish(sig);
        req.headers[2].second.clear();
        appendHex(req.headers[2].second, sig, 64);
    }
    void place(int i, const std::string& reply) {
        req.method = "POST";
        req.url = "https://api.gateio.ws/api/v4/futures/usdt/orders";
        std::string& b = req.body;
        b.assign("{\"contract\":\"BTC_USDT\",\"size\":");
        b += buyOf(i) ? "5000" : "-5000";
        b += ",\"price\":\"";
        appendTenths(b, priceTenthsOf(i));
        b += "\",\"tif\":\"gtc\",\"reduce_only\":false}";
        sign(i, "POST\n/api/v4/futures/usdt/orders");
        lastId.assign(fieldText(reply, "\"id\""));
    }
    // A spot order of a pair traded against one quote only (the pair's
    // trade quotes read once before).
    void placeSpot(int i, const std::string& reply) {
        req.method = "POST";
        req.url = "https://api.gateio.ws/api/v4/spot/orders";
        std::string& b = req.body;
        b.assign("{\"currency_pair\":\"BTC_USDT\",\"type\":\"limit\",\"side\":\"");
        b += buyOf(i) ? "buy" : "sell";
        b += "\",\"amount\":\"0.5\",\"price\":\"";
        appendTenths(b, priceTenthsOf(i));
        b += "\",\"time_in_force\":\"gtc\"}";
        sign(i, "POST\n/api/v4/spot/orders");
        lastId.assign(fieldText(reply, "\"id\""));
    }
    void cancel(int i) {
        req.method = "DELETE";
        req.url = "https://api.gateio.ws/api/v4/futures/usdt/orders/";
        req.url += cancelId;
        req.body.clear();
        std::string path = "DELETE\n/api/v4/futures/usdt/orders/";
        path += cancelId;
        sign(i, path);
    }
};

SymbolInfo gateSpotBtc() {
    SymbolInfo s;
    parseMarket("GTS", s.market);
    s.base = "BTC";
    s.quote = "USDT";
    s.symbol = "BTC_USDT";
    s.tick = 0.1;
    s.step = 0.0001;
    return s;
}

SymbolInfo gateBtc() {
    SymbolInfo s;
    parseMarket("GTF", s.market);
    s.base = "BTC";
    s.quote = "USDT";
    s.symbol = "BTC_USDT";
    s.tick = 0.1;
    s.step = 0.0001;
    s.multiplier = 0.0001;
    return s;
}

// ---- MEXC contracts ----------------------------------------------------------------

struct MexcRef {
    KeyedHmac mac{apiSecret};
    Request req;
    std::string lastId;
    MexcRef() {
        req.method = "POST";
        req.url = "https://contract.mexc.com/api/v1/private/order/submit";
        req.contentType = "application/json";
        req.headers = {{"ApiKey", apiKey}, {"Request-Time", ""}, {"Signature", ""}};
    }
    // The three headers of r, signed over the payload (the body, or the
    // query of a read).
    void sign(Request& r, int i, std::string_view payload) {
        std::string& t = r.headers[1].second;
        t.clear();
        appendInt(t, tsOf(i));
        unsigned char sig[32];
        mac.start();
        mac.add(apiKey);
        mac.add(t);
        mac.add(payload);
        mac.finish(sig);
        r.headers[2].second.clear();
        appendHex(r.headers[2].second, sig, 32);
    }
    static void check(const std::string& reply) {
        if (fieldText(reply, "\"success\"") != "true" || fieldText(reply, "\"code\"") != "0") std::abort();
    }
    // side: 2 or 4 close (reduce-only), 1 or 3 open.
    void submit(int i, const std::string& reply, bool reduceOnly) {
        req.url = "https://contract.mexc.com/api/v1/private/order/submit";
        std::string& b = req.body;
        b.assign("{\"symbol\":\"BTC_USDT\",\"price\":");
        appendTenths(b, priceTenthsOf(i));
        b += ",\"vol\":5000,\"side\":";
        b += buyOf(i) ? (reduceOnly ? "2" : "1") : (reduceOnly ? "4" : "3");
        b += ",\"type\":1,\"openType\":2,\"leverage\":10}";
        sign(req, i, b);
        check(reply);
        lastId.assign(fieldText(reply, "\"data\""));
    }
    void place(int i, const std::string& reply) { submit(i, reply, true); }
    // A normal order reads the position first (the side opens or closes
    // by it): here none, so the order opens.
    Request pos{"GET", "https://contract.mexc.com/api/v1/private/position/open_positions?symbol=BTC_USDT", "",
                "application/json", {{"ApiKey", apiKey}, {"Request-Time", ""}, {"Signature", ""}}};
    void placeOpen(int i, const std::string& posReply, const std::string& reply) {
        sign(pos, i, "symbol=BTC_USDT");
        check(posReply);
        if (posReply.find("\"data\":[]") == std::string::npos) std::abort();
        submit(i, reply, false);
    }
    void cancel(int i, const std::string& reply) {
        req.url = "https://contract.mexc.com/api/v1/private/order/cancel";
        std::string& b = req.body;
        b.assign("[");
        b += cancelId;
        b += ']';
        sign(req, i, b);
        check(reply);
        // The order's own result inside the successful reply.
        const std::size_t at = reply.find(cancelId);
        if (at == std::string::npos || fieldText(std::string_view(reply).substr(at), "\"errorCode\"") != "0")
            std::abort();
    }
};

SymbolInfo mexcBtc() {
    SymbolInfo s;
    parseMarket("MXF", s.market);
    s.base = "BTC";
    s.quote = "USDT";
    s.symbol = "BTC_USDT";
    s.tick = 0.1;
    s.step = 0.0001;
    s.multiplier = 0.0001;
    return s;
}

// ---- KuCoin spot ---------------------------------------------------------------------

struct KucoinRef {
    KeyedHmac mac{apiSecret};
    Request req;
    std::string lastId;
    std::uint64_t oids = 0;
    KucoinRef() {
        req.method = "POST";
        req.url = "https://api.kucoin.com/api/v1/hf/orders";
        req.contentType = "application/json";
        req.headers = {{"KC-API-KEY", apiKey},
                       {"KC-API-SIGN", ""},
                       {"KC-API-TIMESTAMP", ""},
                       {"KC-API-PASSPHRASE", ""},
                       {"KC-API-KEY-VERSION", "2"}};
        // The signed passphrase is the same on every request.
        unsigned char sig[32];
        mac.start();
        mac.add(passphrase);
        mac.finish(sig);
        std::string& p = req.headers[3].second;
        p.resize(44);
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(p.data()), sig, 32);
    }
    // The client's order id: 24 hex digits of the time and a count.
    void appendOid(std::string& out, std::int64_t ms) {
        const std::uint64_t n = ++oids;
        const std::uint64_t first = static_cast<std::uint64_t>(ms) * 0x5851F42D4C957F2DULL + n * 0x14057B7EF767814FULL;
        const std::uint32_t second = static_cast<std::uint32_t>(n) * 0x9E3779B1U;
        static const char digits[] = "0123456789abcdef";
        char buf[24];
        for (int k = 0; k < 16; ++k) buf[k] = digits[(first >> (60 - 4 * k)) & 15];
        for (int k = 0; k < 8; ++k) buf[16 + k] = digits[(second >> (28 - 4 * k)) & 15];
        out.append(buf, 24);
    }
    void place(int i, const std::string& reply) {
        std::string& b = req.body;
        b.assign("{\"clientOid\":\"");
        appendOid(b, tsOf(i));
        b += "\",\"symbol\":\"BTC-USDT\",\"side\":\"";
        b += buyOf(i) ? "buy" : "sell";
        b += "\",\"type\":\"limit\",\"size\":\"0.5\",\"price\":\"";
        appendTenths(b, priceTenthsOf(i));
        b += "\"}";
        sign(i, "POST", "/api/v1/hf/orders");
        read(reply);
    }
    void sign(int i, std::string_view method, std::string_view path) {
        std::string& t = req.headers[2].second;
        t.clear();
        appendInt(t, tsOf(i));
        unsigned char sig[32];
        mac.start();
        mac.add(t);
        mac.add(method);
        mac.add(path);
        mac.add(req.body);
        mac.finish(sig);
        std::string& s = req.headers[1].second;
        s.resize(44);
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(s.data()), sig, 32);
    }
    void read(const std::string& reply) {
        if (fieldText(reply, "\"code\"") != "200000") std::abort();
        lastId.assign(fieldText(reply, "\"orderId\""));
    }
    void cancel(int i, const std::string& reply) {
        req.method = "DELETE";
        std::string& u = req.url;
        u.assign("https://api.kucoin.com");
        const std::size_t path = u.size();
        u += "/api/v1/hf/orders/";
        u += cancelId;
        u += "?symbol=BTC-USDT";
        req.body.clear();
        sign(i, "DELETE", std::string_view(u).substr(path));
        read(reply);
    }
    // A futures order of whole lots, in the margin mode read once before.
    void placeFutures(int i, const std::string& reply) {
        req.method = "POST";
        req.url = "https://api-futures.kucoin.com/api/v1/orders";
        std::string& b = req.body;
        b.assign("{\"clientOid\":\"");
        appendOid(b, tsOf(i));
        b += "\",\"side\":\"";
        b += buyOf(i) ? "buy" : "sell";
        b += "\",\"symbol\":\"XBTUSDTM\",\"size\":500,\"leverage\":10,\"type\":\"limit\",\"price\":\"";
        appendTenths(b, priceTenthsOf(i));
        b += "\",\"marginMode\":\"CROSS\"}";
        sign(i, "POST", "/api/v1/orders");
        read(reply);
    }
};

SymbolInfo kucoinFutures() {
    SymbolInfo s;
    parseMarket("KCF", s.market);
    s.base = "XBT";
    s.quote = "USDT";
    s.symbol = "XBTUSDTM";
    s.tick = 0.1;
    s.step = 1;
    s.multiplier = 0.001;
    return s;
}

SymbolInfo kucoinBtc() {
    SymbolInfo s;
    parseMarket("KCS", s.market);
    s.base = "BTC";
    s.quote = "USDT";
    s.symbol = "BTC-USDT";
    s.tick = 0.1;
    s.step = 0.0001;
    return s;
}

// ---- HTX linear swap (cross margin) --------------------------------------------------

struct HtxRef {
    KeyedHmac mac{apiSecret};
    Request req;
    std::string lastId, query, iso;
    HtxRef() {
        req.method = "POST";
        req.contentType = "application/json";
    }
    void place(int i, const std::string& reply) {
        std::string& b = req.body;
        b.assign("{\"contract_code\":\"BTC-USDT\",\"volume\":5000,\"direction\":\"");
        b += buyOf(i) ? "buy" : "sell";
        b += "\",\"offset\":\"both\",\"reduce_only\":0,\"lever_rate\":5,\"order_price_type\":\"limit\",\"price\":";
        appendTenths(b, priceTenthsOf(i));
        b += '}';
        send(i, "api.hbdm.com", "/linear-swap-api/v1/swap_cross_order");
        if (fieldText(reply, "\"status\"") != "ok") std::abort();
        lastId.assign(fieldText(reply, "\"order_id_str\""));
    }
    // A refused cancel comes back in "errors" of an "ok" reply.
    void cancel(int i, const std::string& reply) {
        std::string& b = req.body;
        b.assign("{\"order_id\":\"");
        b += cancelId;
        b += "\",\"contract_code\":\"BTC-USDT\"}";
        send(i, "api.hbdm.com", "/linear-swap-api/v1/swap_cross_cancel");
        if (fieldText(reply, "\"status\"") != "ok" || reply.find("\"errors\":[]") == std::string::npos) std::abort();
    }
    // A spot order of the spot account (its id read once before).
    void placeSpot(int i, const std::string& reply) {
        std::string& b = req.body;
        b.assign("{\"account-id\":\"100009\",\"symbol\":\"btcusdt\",\"type\":\"");
        b += buyOf(i) ? "buy-limit" : "sell-limit";
        b += "\",\"amount\":\"0.5\",\"price\":\"";
        appendTenths(b, priceTenthsOf(i));
        b += "\"}";
        send(i, "api.huobi.pro", "/v1/order/orders/place");
        if (fieldText(reply, "\"status\"") != "ok") std::abort();
        lastId.assign(fieldText(reply, "\"data\""));
    }
    void send(int i, std::string_view host, std::string_view path) {
        // The query's pairs in the order of their names, the time's colons encoded.
        query.assign("AccessKeyId=");
        query += apiKey;
        query += "&SignatureMethod=HmacSHA256&SignatureVersion=2&Timestamp=";
        const std::int64_t ms = tsOf(i);
        iso.clear();
        appendIsoMs(iso, ms);
        query.append(iso, 0, 10);
        query += 'T';
        query.append(iso, 11, 2);
        query += "%3A";
        query.append(iso, 14, 2);
        query += "%3A";
        query.append(iso, 17, 2);
        unsigned char sig[32];
        mac.start();
        mac.add("POST\n");
        mac.add(host);
        mac.add("\n");
        mac.add(path);
        mac.add("\n");
        mac.add(query);
        mac.finish(sig);
        char b64[45];
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64), sig, 32);
        std::string& u = req.url;
        u.assign("https://");
        u += host;
        u += path;
        u += '?';
        u += query;
        u += "&Signature=";
        for (int k = 0; k < 44; ++k) {
            const char c = b64[k];
            if (c == '+') u += "%2B";
            else if (c == '/') u += "%2F";
            else if (c == '=') u += "%3D";
            else u += c;
        }
    }
};

SymbolInfo htxSpotBtc() {
    SymbolInfo s;
    parseMarket("HXS", s.market);
    s.base = "BTC";
    s.quote = "USDT";
    s.symbol = "btcusdt";
    s.tick = 0.1;
    s.step = 0.0001;
    return s;
}

SymbolInfo htxBtc() {
    SymbolInfo s;
    parseMarket("HXF", s.market);
    s.base = "BTC";
    s.quote = "USDT";
    s.symbol = "BTC-USDT";
    s.tick = 0.1;
    s.step = 0.0001;
    s.multiplier = 0.0001;
    return s;
}

// ---- Poloniex spot ----------------------------------------------------------------------

struct PoloniexRef {
    KeyedHmac mac{apiSecret};
    Request req;
    std::string lastId;
    PoloniexRef() {
        req.method = "POST";
        req.contentType = "application/json";
        req.headers = {{"key", apiKey},
                       {"signTimestamp", ""},
                       {"signature", ""},
                       {"signatureMethod", "hmacSHA256"},
                       {"signatureVersion", "2"}};
    }
    void sign(int i, std::string_view head) {
        std::string& t = req.headers[1].second;
        t.clear();
        appendInt(t, tsOf(i));
        unsigned char sig[32];
        mac.start();
        mac.add(head);
        if (!req.body.empty()) {
            mac.add("requestBody=");
            mac.add(req.body);
            mac.add("&");
        }
        mac.add("signTimestamp=");
        mac.add(t);
        mac.finish(sig);
        std::string& s = req.headers[2].second;
        s.resize(44);
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(s.data()), sig, 32);
    }
    void place(int i, const std::string& reply) {
        req.method = "POST";
        req.url = "https://api.poloniex.com/orders";
        std::string& b = req.body;
        b.assign("{\"symbol\":\"BTC_USDT\",\"side\":\"");
        b += buyOf(i) ? "BUY" : "SELL";
        b += "\",\"type\":\"LIMIT\",\"quantity\":\"0.5\",\"price\":\"";
        appendTenths(b, priceTenthsOf(i));
        b += "\",\"timeInForce\":\"GTC\"}";
        sign(i, "POST\n/orders\n");
        lastId.assign(fieldText(reply, "\"id\""));
    }
    void cancel(int i) {
        req.method = "DELETE";
        req.url = "https://api.poloniex.com/orders/";
        req.url += cancelId;
        req.body.clear();
        std::string head = "DELETE\n/orders/";
        head += cancelId;
        head += '\n';
        sign(i, head);
    }
};

SymbolInfo poloniexBtc() {
    SymbolInfo s;
    parseMarket("PLS", s.market);
    s.base = "BTC";
    s.quote = "USDT";
    s.symbol = "BTC_USDT";
    s.tick = 0.1;
    s.step = 0.0001;
    return s;
}

// ---- Kraken spot -----------------------------------------------------------------------

struct KrakenRef {
    std::string secret;   // the Base64 secret's bytes
    std::unique_ptr<KeyedHmac> mac;
    EVP_MD_CTX* sha = EVP_MD_CTX_new();
    Request req;
    std::string lastId, nonce;
    ~KrakenRef() { EVP_MD_CTX_free(sha); }
    KrakenRef(const KrakenRef&) = delete;
    KrakenRef& operator=(const KrakenRef&) = delete;
    KrakenRef() {
        unsigned char raw[64];
        const int n = EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(apiSecret),
                                      static_cast<int>(std::strlen(apiSecret)));
        secret.assign(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(n));
        mac = std::make_unique<KeyedHmac>(secret, EVP_sha512());
        req.method = "POST";
        req.url = "https://api.kraken.com/0/private/AddOrder";
        req.contentType = "application/x-www-form-urlencoded";
        req.headers = {{"API-Key", apiKey}, {"API-Sign", ""}};
    }
    void place(int i, const std::string& reply) {
        req.url = "https://api.kraken.com/0/private/AddOrder";
        nonce.clear();
        appendInt(nonce, tsOf(i) * 1000);
        std::string& b = req.body;
        b.assign("nonce=");
        b += nonce;
        b += "&ordertype=limit&type=";
        b += buyOf(i) ? "buy" : "sell";
        b += "&volume=0.5&pair=XBTUSD&price=";
        appendTenths(b, priceTenthsOf(i));
        sign("/0/private/AddOrder");
        read(reply);
        const std::size_t at = reply.find("\"txid\":[\"");
        if (at == std::string::npos) std::abort();
        const std::size_t from = at + 9;
        lastId.assign(reply, from, reply.find('"', from) - from);
    }
    void cancel(int i, const std::string& reply, std::string_view txid) {
        req.url = "https://api.kraken.com/0/private/CancelOrder";
        nonce.clear();
        appendInt(nonce, tsOf(i) * 1000);
        std::string& b = req.body;
        b.assign("nonce=");
        b += nonce;
        b += "&txid=";
        b += txid;
        sign("/0/private/CancelOrder");
        read(reply);
    }
    void read(const std::string& reply) {
        if (reply.find("\"error\":[]") == std::string::npos) std::abort();
    }
    // "API-Sign": HMAC-SHA512 under the secret's bytes of the path and the
    // SHA-256 of nonce and body.
    void sign(std::string_view path) {
        const std::string& b = req.body;
        unsigned char digest[32];
        unsigned len = 0;
        EVP_DigestInit_ex(sha, EVP_sha256(), nullptr);
        EVP_DigestUpdate(sha, nonce.data(), nonce.size());
        EVP_DigestUpdate(sha, b.data(), b.size());
        EVP_DigestFinal_ex(sha, digest, &len);
        unsigned char sig[64];
        mac->start();
        mac->add(path);
        mac->add(std::string_view(reinterpret_cast<const char*>(digest), 32));
        mac->finish(sig);
        std::string& s = req.headers[1].second;
        s.resize(88);
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(s.data()), sig, 64);
    }
};

SymbolInfo krakenBtc() {
    SymbolInfo s;
    parseMarket("KRS", s.market);
    s.base = "XBT";
    s.quote = "USD";
    s.symbol = "XBTUSD";
    s.tick = 0.1;
    s.step = 0.0001;
    return s;
}

// ---- the runs -------------------------------------------------------------------

// Checks the two requests of call 0 and their order ids (when the call
// gives one), then times both.
template <class Ours, class Ref>
void compare(const char* name, Ours&& ours, Ref&& ref, const Request& refReq, const std::string* ourId,
             const std::string* refId, Capture& cap) {
    clockNow = tsOf(0);
    cap.keep = true;
    ours(0);
    cap.keep = false;
    ref(0);
    std::printf("%s\n", name);
    printByteCheck(cap.last, refReq);
    if (ourId && refId && *ourId != *refId)
        std::printf("  order id: DIFFER (connector %s, reference %s)\n", ourId->c_str(), refId->c_str());
    const Paired t = timePaired(
        [&](int i) {
            clockNow = tsOf(i);
            ref(i);
        },
        [&](int i) {
            clockNow = tsOf(i);
            ours(i);
        },
        callsPerRound);
    std::printf("  minimal client (OpenSSL, buffers reused) %8.0f ns\n", t.base);
    std::printf("  %-40s %8.0f ns  ratio %5.2fx  (target <= 1.5x: %s)\n", name, t.work, t.ratio,
                t.ratio <= 1.5 ? "met" : "MISSED");
}

}  // namespace

// An argument ("binance", "binance-socket", "bybit", "okx", "bitget", "aster", "bingx", "gate",
// "mexc", "kucoin", "htx", "poloniex", "kraken") runs that connector alone (for a
// profile).
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    auto runs = [&](const char* name) { return only.empty() || only == name; };
    QuickPacer pacer;
    clockOffsetMs = 0;
    systemMsHook = [] { return clockNow; };
    Capture cap;
    cap.install();
    if (runs("binance")) {
        cap.reply =
            R"({"orderId":4611875134427365377,"symbol":"BTCUSDT","status":"NEW","clientOrderId":"x-1","price":"100000.1",)"
            R"("avgPrice":"0.00","origQty":"0.500","executedQty":"0","cumQty":"0","cumQuote":"0","timeInForce":"GTC",)"
            R"("type":"LIMIT","reduceOnly":false,"closePosition":false,"side":"BUY","positionSide":"BOTH",)"
            R"("stopPrice":"0","workingType":"CONTRACT_PRICE","priceProtect":false,"origType":"LIMIT",)"
            R"("priceMatch":"NONE","selfTradePreventionMode":"NONE","goodTillDate":0,"updateTime":1704164645678})";
        BinanceLive venue(apiKey, apiSecret, false);
        BinanceRef ref;
        const SymbolInfo s = binanceBtc();
        compare(
            "BinanceLive::limit (futures)", [&](int i) { venue.limit(s, buyOf(i), priceOf(i), 0.5, false); },
            [&](int i) { ref.place(i, cap.reply); }, ref.req, &venue.lastOrderId, &ref.lastId, cap);
        UOrder o;
        o.id = cancelId;
        compare(
            "BinanceLive::cancel (futures)", [&](int) { venue.cancel(s, o); }, [&](int i) { ref.cancel(i); }, ref.req,
            nullptr, nullptr, cap);
    }
    if (runs("binance-socket")) {
        // Binance's documented order.place answer of the futures API, compact.
        auto socket = std::make_shared<SocketCapture>();
        socket->reply =
            R"({"id":"1","status":200,"result":{"orderId":325078477,"symbol":"BTCUSDT","status":"NEW",)"
            R"("clientOrderId":"iCXL1BywlBaf2sesNUrVl3","price":"43187.00","avgPrice":"0.00","origQty":"0.100",)"
            R"("executedQty":"0.000","cumQty":"0.000","cumQuote":"0.00000","timeInForce":"GTC","type":"LIMIT",)"
            R"("reduceOnly":false,"closePosition":false,"side":"BUY","positionSide":"BOTH","stopPrice":"0.00",)"
            R"("workingType":"CONTRACT_PRICE","priceProtect":false,"origType":"LIMIT","priceMatch":"NONE",)"
            R"("selfTradePreventionMode":"NONE","goodTillDate":0,"updateTime":1702555534435},)"
            R"("rateLimits":[{"rateLimitType":"ORDERS","interval":"SECOND","intervalNum":10,"limit":300,"count":1},)"
            R"({"rateLimitType":"ORDERS","interval":"MINUTE","intervalNum":1,"limit":1200,"count":1},)"
            R"({"rateLimitType":"REQUEST_WEIGHT","interval":"MINUTE","intervalNum":1,"limit":2400,"count":1}]})";
        wsRpcHooks() = [socket](const WsRpcSpec&) { return socket; };
        BinanceLive venue(apiKey, apiSecret, false);
        BinanceSocketRef ref;
        const SymbolInfo s = binanceBtc();
        const char* name = "BinanceLive::limit (futures, order socket)";
        clockNow = tsOf(0);
        socket->keep = true;
        venue.limit(s, buyOf(0), priceOf(0), 0.5, false);
        socket->keep = false;
        // The reference's id counter starts where the connector's stood.
        const std::string& id = socket->lastId;
        ref.count = id.size() > 8 ? std::strtoull(id.c_str() + 8, nullptr, 10) - 1 : 0;
        ref.place(0, socket->reply);
        std::printf("%s\n", name);
        if (socket->lastRequest == ref.text) {
            std::printf("  bytes: same (%zu)\n", ref.text.size());
        } else {
            const std::string& a = socket->lastRequest;
            const std::string& b = ref.text;
            std::size_t at = 0;
            while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
            const std::size_t from = at > 40 ? at - 40 : 0;
            std::printf("  bytes: DIFFER at %zu\n    connector: ...%s\n    reference: ...%s\n", at,
                        a.substr(from, 100).c_str(), b.substr(from, 100).c_str());
        }
        if (venue.lastOrderId != ref.lastId)
            std::printf("  order id: DIFFER (connector %s, reference %s)\n", venue.lastOrderId.c_str(),
                        ref.lastId.c_str());
        const Paired t = timePaired(
            [&](int i) {
                clockNow = tsOf(i);
                ref.place(i, socket->reply);
            },
            [&](int i) {
                clockNow = tsOf(i);
                venue.limit(s, buyOf(i), priceOf(i), 0.5, false);
            },
            callsPerRound);
        std::printf("  minimal client (OpenSSL, buffers reused) %8.0f ns\n", t.base);
        std::printf("  %-40s %8.0f ns  ratio %5.2fx  (target <= 1.5x: %s)\n", name, t.work, t.ratio,
                    t.ratio <= 1.5 ? "met" : "MISSED");
        wsRpcHooks() = nullptr;
    }
    if (runs("bybit")) {
        cap.reply = R"({"retCode":0,"retMsg":"OK","result":{"orderId":"1321003749386327552","orderLinkId":""},)"
                    R"("retExtInfo":{},"time":1704164645690})";
        BybitLive venue(apiKey, apiSecret);
        BybitRef ref;
        const SymbolInfo s = bybitBtc();
        compare(
            "BybitLive::limit (linear)", [&](int i) { venue.limit(s, buyOf(i), priceOf(i), 0.5, false); },
            [&](int i) { ref.place(i, cap.reply); }, ref.req, &venue.lastOrderId, &ref.lastId, cap);
        UOrder o;
        o.id = cancelId;
        compare(
            "BybitLive::cancel (linear)", [&](int) { venue.cancel(s, o); }, [&](int i) { ref.cancel(i, cap.reply); },
            ref.req, nullptr, nullptr, cap);
    }
    if (runs("okx")) {
        cap.reply = R"({"code":"0","msg":"","data":[{"clOrdId":"","ordId":"312269865356374016","tag":"",)"
                    R"("ts":"1704164645690","sCode":"0","sMsg":"Order placed"}],"inTime":"1704164645689000",)"
                    R"("outTime":"1704164645691000"})";
        OkxLive venue(apiKey, apiSecret, passphrase);
        OkxRef ref;
        const SymbolInfo s = okxSwap();
        compare(
            "OkxLive::limit (swap)", [&](int i) { venue.limit(s, buyOf(i), priceOf(i), 0.5, false); },
            [&](int i) { ref.place(i, cap.reply); }, ref.req, &venue.lastOrderId, &ref.lastId, cap);
        UOrder o;
        o.id = cancelId;
        compare(
            "OkxLive::cancel (swap)", [&](int) { venue.cancel(s, o); }, [&](int i) { ref.cancel(i, cap.reply); },
            ref.req, nullptr, nullptr, cap);
    }
    if (runs("bitget")) {
        cap.reply = R"({"code":"00000","msg":"success","requestTime":1704164645690,)"
                    R"("data":{"clientOid":"121211212122","orderId":"121211212122"}})";
        BitgetLive venue(apiKey, apiSecret, passphrase);
        BitgetRef ref;
        const SymbolInfo s = bitgetBtc();
        compare(
            "BitgetLive::limit (USDT futures)", [&](int i) { venue.limit(s, buyOf(i), priceOf(i), 0.5, false); },
            [&](int i) { ref.place(i, cap.reply); }, ref.req, &venue.lastOrderId, &ref.lastId, cap);
        UOrder o;
        o.id = cancelId;
        compare(
            "BitgetLive::cancel (USDT futures)", [&](int) { venue.cancel(s, o); },
            [&](int i) { ref.cancel(i, cap.reply); }, ref.req, nullptr, nullptr, cap);
    }
    if (runs("aster")) {
        cap.reply =
            R"({"orderId":4611875134427365377,"symbol":"BTCUSDT","status":"NEW","clientOrderId":"x-1","price":"100000.1",)"
            R"("avgPrice":"0.00","origQty":"0.500","executedQty":"0","cumQty":"0","cumQuote":"0","timeInForce":"GTC",)"
            R"("type":"LIMIT","reduceOnly":false,"closePosition":false,"side":"BUY","positionSide":"BOTH",)"
            R"("stopPrice":"0","workingType":"CONTRACT_PRICE","priceProtect":false,"origType":"LIMIT",)"
            R"("priceMatch":"NONE","selfTradePreventionMode":"NONE","goodTillDate":0,"updateTime":1704164645678})";
        BinanceLive venue(apiKey, apiSecret, true);
        BinanceRef ref("https://fapi.asterdex.com");
        SymbolInfo s = binanceBtc();
        parseMarket("ASF", s.market);
        compare(
            "BinanceLive::limit (Aster futures)", [&](int i) { venue.limit(s, buyOf(i), priceOf(i), 0.5, false); },
            [&](int i) { ref.place(i, cap.reply); }, ref.req, &venue.lastOrderId, &ref.lastId, cap);
    }
    if (runs("bingx")) {
        cap.reply = R"({"code":0,"msg":"","data":{"order":{"symbol":"BTC-USDT","orderId":1736012449498123456,)"
                    R"("side":"BUY","positionSide":"BOTH","type":"LIMIT","clientOrderId":"","workingType":"MARK_PRICE"}}})";
        BingxLive venue(apiKey, apiSecret);
        BingxRef ref;
        const SymbolInfo s = bingxBtc();
        compare(
            "BingxLive::limit (swap)", [&](int i) { venue.limit(s, buyOf(i), priceOf(i), 0.5, false); },
            [&](int i) { ref.place(i, cap.reply); }, ref.req, &venue.lastOrderId, &ref.lastId, cap);
        UOrder o;
        o.id = cancelId;
        compare(
            "BingxLive::cancel (swap)", [&](int) { venue.cancel(s, o); }, [&](int i) { ref.cancel(i, cap.reply); },
            ref.req, nullptr, nullptr, cap);
    }
    if (runs("gate")) {
        cap.reply = R"({"id":15675394,"user":100000,"contract":"BTC_USDT","create_time":1704164645.678,"size":5000,)"
                    R"("iceberg":0,"left":5000,"price":"100000.1","fill_price":"0","mkfr":"-0.00025","tkfr":"0.00075",)"
                    R"("tif":"gtc","refu":0,"is_reduce_only":false,"is_close":false,"is_liq":false,"text":"api",)"
                    R"("status":"open","finish_time":1704164645.678,"finish_as":"","stp_id":0,"stp_act":"-","amend_text":"-"})";
        GateLive venue(apiKey, apiSecret);
        GateRef ref;
        const SymbolInfo s = gateBtc();
        compare(
            "GateLive::limit (USDT futures)", [&](int i) { venue.limit(s, buyOf(i), priceOf(i), 0.5, false); },
            [&](int i) { ref.place(i, cap.reply); }, ref.req, &venue.lastOrderId, &ref.lastId, cap);
        UOrder o;
        o.id = cancelId;
        compare(
            "GateLive::cancel (USDT futures)", [&](int) { venue.cancel(s, o); }, [&](int i) { ref.cancel(i); },
            ref.req, nullptr, nullptr, cap);
    }
    if (runs("gate")) {
        cap.reply = R"({"id":"1852454420","text":"t-abc123","amend_text":"-","create_time":"1704164645",)"
                    R"("update_time":"1704164645","create_time_ms":1704164645678,"update_time_ms":1704164645678,)"
                    R"("status":"open","currency_pair":"BTC_USDT","type":"limit","account":"spot","side":"buy",)"
                    R"("amount":"0.5","price":"100000.1","time_in_force":"gtc","iceberg":"0","left":"0.5",)"
                    R"("filled_amount":"0","fill_price":"0","filled_total":"0","fee":"0","fee_currency":"BTC",)"
                    R"("point_fee":"0","gt_fee":"0","gt_maker_fee":"0","gt_taker_fee":"0","gt_discount":false,)"
                    R"("rebated_fee":"0","rebated_fee_currency":"USDT","finish_as":"open"})";
        cap.answers = {{"/spot/currency_pairs/", R"({"id":"BTC_USDT","base":"BTC","quote":"USDT","fee":"0.2",)"
                                                 R"("min_quote_amount":"3","amount_precision":4,"precision":1,)"
                                                 R"("trade_status":"tradable"})"}};
        GateLive venue(apiKey, apiSecret);
        GateRef ref;
        const SymbolInfo s = gateSpotBtc();
        compare(
            "GateLive::limit (spot)", [&](int i) { venue.limit(s, buyOf(i), priceOf(i), 0.5, false); },
            [&](int i) { ref.placeSpot(i, cap.reply); }, ref.req, &venue.lastOrderId, &ref.lastId, cap);
        cap.answers.clear();
    }
    if (runs("mexc")) {
        cap.reply = R"({"success":true,"code":0,"data":"739113577038255616"})";
        MexcLive venue(apiKey, apiSecret);
        MexcRef ref;
        const SymbolInfo s = mexcBtc();
        // Reduce-only: the side follows from the order alone, with no
        // position read before it.
        compare(
            "MexcLive::limit (contracts, reduce-only)",
            [&](int i) { venue.limit(s, buyOf(i), priceOf(i), 0.5, true); }, [&](int i) { ref.place(i, cap.reply); },
            ref.req, &venue.lastOrderId, &ref.lastId, cap);
        cap.answers = {{"/position/open_positions", R"({"success":true,"code":0,"data":[]})"}};
        compare(
            "MexcLive::limit (contracts, opening)",
            [&](int i) { venue.limit(s, buyOf(i), priceOf(i), 0.5, false); },
            [&](int i) { ref.placeOpen(i, cap.answers[0].second, cap.reply); }, ref.req, &venue.lastOrderId,
            &ref.lastId, cap);
        cap.answers.clear();
        cap.reply = R"({"success":true,"code":0,"data":[{"orderId":4611875134427365377,"errorCode":0,)"
                    R"("errorMsg":"success"}]})";
        UOrder o;
        o.id = cancelId;
        compare(
            "MexcLive::cancel (contracts)", [&](int) { venue.cancel(s, o); }, [&](int i) { ref.cancel(i, cap.reply); },
            ref.req, nullptr, nullptr, cap);
    }
    if (runs("kucoin")) {
        cap.reply = R"({"code":"200000","data":{"orderId":"670fd33bf9406e0007ab3945","clientOid":"5c52e11203aa677f33e493fb"}})";
        KucoinLive venue(apiKey, apiSecret, passphrase);
        KucoinRef ref;
        const SymbolInfo s = kucoinBtc();
        compare(
            "KucoinLive::limit (spot)",
            [&](int i) {
                ++kucoinOids;
                venue.limit(s, buyOf(i), priceOf(i), 0.5, false);
            },
            [&](int i) { ref.place(i, cap.reply); }, ref.req, &venue.lastOrderId, &ref.lastId, cap);
        UOrder o;
        o.id = cancelId;
        compare(
            "KucoinLive::cancel (spot)", [&](int) { venue.cancel(s, o); }, [&](int i) { ref.cancel(i, cap.reply); },
            ref.req, nullptr, nullptr, cap);
        // The client order ids count on from the spot orders'.
        ref.oids = kucoinOids;
        cap.answers = {{"/position/getMarginMode",
                        R"({"code":"200000","data":{"symbol":"XBTUSDTM","marginMode":"CROSS"}})"}};
        const SymbolInfo f = kucoinFutures();
        compare(
            "KucoinLive::limit (futures)",
            [&](int i) {
                ++kucoinOids;
                venue.limit(f, buyOf(i), priceOf(i), 0.5, false);
            },
            [&](int i) { ref.placeFutures(i, cap.reply); }, ref.req, &venue.lastOrderId, &ref.lastId, cap);
        cap.answers.clear();
    }
    if (runs("htx")) {
        cap.reply = R"({"status":"ok","data":{"order_id":784017187857760256,"order_id_str":"784017187857760256"},)"
                    R"("ts":1704164645690})";
        HtxLive venue(apiKey, apiSecret);
        HtxRef ref;
        const SymbolInfo s = htxBtc();
        compare(
            "HtxLive::limit (linear swap, cross)", [&](int i) { venue.limit(s, buyOf(i), priceOf(i), 0.5, false); },
            [&](int i) { ref.place(i, cap.reply); }, ref.req, &venue.lastOrderId, &ref.lastId, cap);
        cap.reply = R"({"status":"ok","data":{"errors":[],"successes":"4611875134427365377"},"ts":1704164645690})";
        UOrder o;
        o.id = cancelId;
        compare(
            "HtxLive::cancel (linear swap, cross)", [&](int) { venue.cancel(s, o); },
            [&](int i) { ref.cancel(i, cap.reply); }, ref.req, nullptr, nullptr, cap);
        cap.reply = R"({"status":"ok","data":"356501383558845"})";
        cap.answers = {{"/account/accounts", R"({"status":"ok","data":[{"id":100009,"type":"spot","subtype":"",)"
                                             R"("state":"working"}]})"}};
        const SymbolInfo spot = htxSpotBtc();
        compare(
            "HtxLive::limit (spot)", [&](int i) { venue.limit(spot, buyOf(i), priceOf(i), 0.5, false); },
            [&](int i) { ref.placeSpot(i, cap.reply); }, ref.req, &venue.lastOrderId, &ref.lastId, cap);
        cap.answers.clear();
    }
    if (runs("poloniex")) {
        cap.reply = R"({"id":"29772698821328896","clientOrderId":""})";
        PoloniexLive venue(apiKey, apiSecret);
        PoloniexRef ref;
        const SymbolInfo s = poloniexBtc();
        compare(
            "PoloniexLive::limit (spot)", [&](int i) { venue.limit(s, buyOf(i), priceOf(i), 0.5, false); },
            [&](int i) { ref.place(i, cap.reply); }, ref.req, &venue.lastOrderId, &ref.lastId, cap);
        UOrder o;
        o.id = cancelId;
        cap.reply = "[]";
        compare(
            "PoloniexLive::cancel (spot)", [&](int) { venue.cancel(s, o); }, [&](int i) { ref.cancel(i); }, ref.req,
            nullptr, nullptr, cap);
    }
    if (runs("kraken")) {
        cap.reply = R"({"error":[],"result":{"descr":{"order":"buy 0.50000000 XBTUSD @ limit 100000.1"},)"
                    R"("txid":["OUF4EM-FRGI2-MQMWZD"]}})";
        KrakenLive venue(apiKey, apiSecret);
        KrakenRef ref;
        const SymbolInfo s = krakenBtc();
        compare(
            "KrakenLive::limit (spot)", [&](int i) { venue.limit(s, buyOf(i), priceOf(i), 0.5, false); },
            [&](int i) { ref.place(i, cap.reply); }, ref.req, &venue.lastOrderId, &ref.lastId, cap);
        // A connector of its own: its nonces start again from the clock, as
        // the reference's do.
        KrakenLive canceller(apiKey, apiSecret);
        UOrder o;
        o.id = "OUF4EM-FRGI2-MQMWZD";
        cap.reply = R"({"error":[],"result":{"count":1}})";
        compare(
            "KrakenLive::cancel (spot)", [&](int) { canceller.cancel(s, o); },
            [&](int i) { ref.cancel(i, cap.reply, o.id); }, ref.req, nullptr, nullptr, cap);
    }
    restHook = nullptr;
    systemMsHook = nullptr;
    return 0;
}
