// The connector of Bitget: one object trades its perpetual contracts (BGF,
// the USDT- and USDC-margined product types, symbols kept as
// "USDT-FUTURES:BTCUSDT") and its spot market (BGS). Every private request
// is one signed REST call of the version-2 interface: "ACCESS-SIGN" is the
// Base64 HMAC-SHA256 of timestamp + method + path (with "?query") + body,
// sent with the key, the timestamp and the passphrase; a stale timestamp is
// re-measured and sent once more. Futures orders go out as for a one-way
// account until the exchange refuses that form, then in hedge form (open or
// close of a side) for the life of the object; a reduce-only order in hedge
// form is always the close of the side it reduces. Fallbacks (hedge form,
// the other form of a position stop, a plan order in place of a position
// stop, single cancels in place of a batch) follow a refusal only. Any
// thread may call it; the hedge flag is the only state that changes and is
// atomic. The key, the secret and the passphrase are never logged.
#pragma once
#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "net/hash.h"
#include "venues/json_body.h"
#include "venues/venue.h"

class BitgetLive : public Venue {
public:
    // Adds the fields of one order kind to a futures order body (keys the
    // body does not have yet, appended without a search).
    using Fill = std::function<void(BodyText& body)>;

    BitgetLive(std::string key, std::string secret, std::string passphrase);
    ~BitgetLive() override;

    // One signed request: method ("GET" or "POST"), path, query without "?"
    // (sent and signed as it stands), compact JSON body or empty. Returns
    // the reply's "data" (null when absent) when "code" is "00000"; raises
    // "Bitget <code>: <msg>" for another code and liveErrorOf's "HTTP ..."
    // for a reply outside 2xx. Callers wrap it in withClockRetry with BGF.
    J signedCall(const std::string& method, const std::string& path, const std::string& query,
                 const std::string& body);
    // What a caller reads of an accepted reply's "data" (the text it lies in
    // lives for the call only).
    using DataRead = std::function<void(const JView& data)>;
    // signedCall with the data handed to `read` where it lies.
    void signedRead(const std::string& method, const std::string& path, const std::string& query,
                    const std::string& body, const DataRead& read);
    // The text that is signed and its signature.
    static std::string prehash(const std::string& timestamp, const std::string& method, const std::string& path,
                               const std::string& query, const std::string& body);
    static std::string sign(const std::string& secret, const std::string& text);
    // The "ACCESS-SIGN" of a request under this object's secret: the Base64
    // of its 32-byte MAC, written into a fixed array.
    using Sign = std::array<char, 44>;
    Sign signature(std::string_view timestamp, std::string_view method, std::string_view path,
                   std::string_view query, std::string_view body) const;
    // A body as it is sent and signed: compact, keys in insertion order.
    static std::string bodyText(const J& body);

    // Texts of a symbol: the product type before the first colon (the whole
    // symbol without one), the plain symbol after it, the query naming
    // both, the margin coin of the product type (else the base coin).
    static std::string productType(const SymbolInfo& s);
    static std::string plainSymbol(const SymbolInfo& s);
    static std::string symbolQuery(const SymbolInfo& s);
    static std::string marginCoin(const SymbolInfo& s);
    // A futures order buys when its side is "buy" unless it closes.
    static bool isBuy(const J& order);
    // A pending stop-loss plan order as an open stop ("tpsl:" + id).
    static UOrder tpslOrder(const J& plan);
    // The pending stop-loss plan orders matching the query; never raises.
    std::vector<J> tpslOrders(const std::string& query);
    // The futures order sender of limit, market and plan orders: one-way
    // form first, hedge form once the exchange refused that. The reply's data
    // goes to `read` (may be empty).
    void placeOrder(const std::string& path, const SymbolInfo& s, bool buy, double qty, bool reduceOnly,
                    const Fill& fill, const DataRead& read = {});

    AccEquity balance(Exch market) override;
    VenuePos position(const SymbolInfo& s) override;
    std::vector<UOrder> openOrders(const SymbolInfo& s) override;
    void limit(const SymbolInfo& s, bool buy, double price, double qty, bool reduceOnly) override;
    void market(const SymbolInfo& s, bool buy, double qty, bool reduceOnly, double refPrice) override;
    bool stop(const SymbolInfo& s, bool buy, double trigger, double qty, bool reduceOnly, double refPrice) override;
    PositionStop placePositionStop(const SymbolInfo& s, bool buy, double trigger, double qty,
                                   double refPrice) override;
    void cancel(const SymbolInfo& s, const UOrder& o) override;
    void cancelAll(const SymbolInfo& s) override;
    void setLeverage(const SymbolInfo& s, int leverage) override;
    int leverage(const SymbolInfo& s) override;
    int maxLeverage(const SymbolInfo& s) override;
    double priceLimit(const SymbolInfo& s, bool buy, double refPrice) override;
    std::vector<PosRow> positions(Exch market) override;
    std::vector<OpenOrderRow> allOpenOrders(Exch market, const std::vector<SymbolInfo>& instruments) override;
    std::vector<CoinBal> coinBalances(Exch market) override;

    // What the private stream signs its login with.
    const std::string& apiKey() const { return key_; }
    const std::string& apiSecret() const { return secret_; }
    const std::string& apiPassphrase() const { return passphrase_; }
    // True once the futures account is known to hold two-sided positions.
    bool hedgeMode() const { return hedge_.load(std::memory_order_relaxed); }
    void setHedgeMode(bool on) { hedge_.store(on, std::memory_order_relaxed); }

    static constexpr std::size_t cancelChunk = 50;

private:
    J call(const std::string& method, const std::string& path, const std::string& query = {},
           const std::string& body = {});
    J post(const std::string& path, const J& body);
    J post(const std::string& path, const BodyText& body);
    // The same with the data handed to `read` (may be empty).
    void postRead(const std::string& path, const BodyText& body, const DataRead& read);
    // The futures or spot instrument of the public lists; null when absent.
    J instrument(const SymbolInfo& s);

    const std::string key_;
    const std::string secret_;
    const std::string passphrase_;
    const HmacSha256 signer_;   // the secret's key state, hashed once
    std::atomic<bool> hedge_{false};
};

// The common part of a futures order body: "symbol", "productType",
// "marginMode" "crossed", "marginCoin", "size", "side".
BodyText bitgetOrderBody(const SymbolInfo& s, bool buy, double qty);
// [{"orderId": id}]
J orderIdArray(const std::string& id);
// The fields of each futures order kind, after the common part (and
// "reduceOnly" or "tradeSide"). The fillers keep a reference to the symbol:
// use them while it lives.
BitgetLive::Fill bitgetLimitFill(const SymbolInfo& s, double price);
BitgetLive::Fill bitgetStopFill(const SymbolInfo& s, double trigger);
BitgetLive::Fill bitgetMarketFill();
// The stop-loss of a whole futures position in the hedge or the one-way form,
// sent once; raises the request's error.
void bitgetPosStopSend(BitgetLive& venue, const SymbolInfo& s, double trigger, bool buy, bool hedge);
// The fee of one own fill in quote money: its "feeDetail" (or that array's
// first element), the amount "totalFee" (else "totalDeductionFee"), the coin
// "feeCoin" (empty on futures: USDT); a stablecoin fee as it is, one in the
// base coin at the fill's price, any other coin 0; never negative.
double bitgetFillFee(const SymbolInfo& s, const J& fill, double price);
