// The connector of HTX spot (HXS, the spot account's order interface) and
// USDT linear perpetual swaps (HXF, cross margin, whole contracts, one-way
// offset "both"). Every private request is signed by signature version 2:
// the caller's query plus AccessKeyId, SignatureMethod, SignatureVersion and
// a UTC Timestamp, sorted and percent-encoded, signed as method, host (lower
// case, as in the URL), path and that query, one per line, with HMAC-SHA256
// under the secret (Base64). Bodies are not signed. A reply whose "status" is
// "error", or whose "code" is a number other than 200 and 0, raises "HTX: "
// with the exchange's message. REST only: HTX takes no stops from the program
// (the account watches them) and has no order socket. Any thread may call it:
// one mutex guards the spot account id and the leverage map and is never held
// across a request. Neither key nor secret is ever logged.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "net/hash.h"
#include "venues/venue.h"

class HtxLive : public Venue {
public:
    using Params = std::vector<std::pair<std::string, std::string>>;

    // One coin of the spot account: every row's balance in the total, the
    // "trade" rows' also in the free amount.
    struct SpotBal {
        double total = 0;
        double free = 0;
    };

    HtxLive(std::string key, std::string secret);
    ~HtxLive() override;

    // "%Y-%m-%dT%H:%M:%S" in UTC of the ms (truncated to the second).
    static std::string timeText(std::int64_t ms);
    // The query sent and signed: the parameters with the four authentication
    // pairs, sorted by key then value, empty values left out, values encoded.
    static std::string signedQuery(const Params& params, std::string_view key, std::string_view time);
    // method "\n" host "\n" path "\n" query.
    static std::string signText(std::string_view method, std::string_view host, std::string_view path,
                                std::string_view query);
    // Base64 of the HMAC-SHA256 of the text under the secret.
    std::string signature(std::string_view text) const;

    // One signed request on a host (bare, any case: it is lower-cased), path
    // whole as signed. A POST sends the body, "{}" when empty. Returns the
    // parsed reply (null for a 2xx reply that is no JSON).
    J signedCall(const std::string& host, const std::string& method, const std::string& path, const Params& params,
                 const std::string& body);
    // The same request, its reply's text.
    std::string signedText(const std::string& host, const std::string& method, const std::string& path,
                           const Params& params, const std::string& body);
    // The spot REST host; path under the spot base ("/v1"), clock-retried.
    J spotCall(const std::string& method, const std::string& path, const Params& params, const std::string& body);
    // A POST on the linear-swap host; path under its base ("/linear-swap-api"),
    // clock-retried against the spot market's clock.
    J swapPost(const std::string& path, const std::string& body);
    std::string swapPostText(const std::string& path, const std::string& body);

    // The spot account's id, read once per object; "HTX: нет спот-счёта"
    // when the account list holds none.
    std::int64_t spotAccountId();
    // Coin (upper case) -> amounts of the spot account.
    std::map<std::string, SpotBal> spotBalances();
    // A cross-margin swap order of qty coins in whole contracts (fewer than
    // one raises "объём меньше 1 контракта" before anything is sent) at the
    // symbol's leverage (5 until read or set); price only when above 0.
    // Returns the order id.
    std::string swapOrder(const SymbolInfo& s, bool buy, double qty, bool reduceOnly, const std::string& priceType,
                          double price);

    AccEquity balance(Exch market) override;
    VenuePos position(const SymbolInfo& s) override;
    std::vector<UOrder> openOrders(const SymbolInfo& s) override;
    void limit(const SymbolInfo& s, bool buy, double price, double qty, bool reduceOnly) override;
    void market(const SymbolInfo& s, bool buy, double qty, bool reduceOnly, double refPrice) override;
    // A swap cancel the exchange refuses inside an "ok" reply raises "HTX: "
    // with the refusal's message.
    void cancel(const SymbolInfo& s, const UOrder& o) override;
    // A swap symbol without orders ("No orders") counts as done. An order the
    // exchange refused to cancel raises: on swap "HTX: " with the first
    // refusal's message (an order gone already is no refusal), on spot when
    // the reply's "failed-count" is above 0.
    void cancelAll(const SymbolInfo& s) override;
    void setLeverage(const SymbolInfo& s, int leverage) override;
    int leverage(const SymbolInfo& s) override;
    std::vector<PosRow> positions(Exch market) override;
    std::vector<CoinBal> coinBalances(Exch market) override;

    static constexpr int defaultLeverage = 5;

private:
    J spotGet(const std::string& path, const Params& params);
    // What a caller reads of a reply that passed, before the call returns
    // its text (the reply is read once).
    using Read = std::function<void(const JView&)>;
    // signedText of a host (any case) and a path under a base, the reply's text.
    std::string send(std::string_view host, const std::string& method, std::string_view base, std::string_view path,
                     const Params& params, const std::string& body, const Read& read = {});
    // spotCall's and swapPostText's reply text.
    std::string spotCallText(const std::string& method, std::string_view path, const Params& params,
                             const std::string& body, const Read& read);
    std::string swapSend(std::string_view path, const std::string& body, const Read& read);
    int leverageOf(const std::string& contract);

    const std::string key_;
    const std::string encodedKey_;   // the key as the query holds it
    const std::string secret_;
    const HmacSha256 signer_;
    std::mutex mu_;                          // guards the two caches only
    std::int64_t spotAccount_ = 0;           // 0: not read yet
    std::map<std::string, int> leverage_;    // by contract code
};
