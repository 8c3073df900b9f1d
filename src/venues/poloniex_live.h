// The connector of Poloniex spot (PLS): limit and market orders, single,
// per-symbol and batch cancels, open orders and balances over the signed REST
// interface. Each request carries the key and an HMAC-SHA256 signature (Base64)
// of three lines: method, path, and the sorted query with the timestamp (GET)
// or the body with the timestamp (others). No stops, client ids or amends:
// those keep the Venue's base answers. It keeps no state but the key and the
// secret, so any thread may call it at once; neither is ever logged.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "net/hash.h"
#include "venues/venue.h"

class PoloniexLive : public Venue {
public:
    using Fields = std::vector<std::pair<std::string, std::string>>;

    // A currency's sums over the accounts of the balance read.
    struct Balance {
        double total = 0;       // available plus hold
        double available = 0;
    };

    PoloniexLive(std::string key, std::string secret);
    ~PoloniexLive() override;

    // One signed request: query fields go with a GET only, the body (compact
    // JSON or empty) with the others. Returns the parsed reply; a reply with
    // a "code" other than 200 raises "Poloniex <code>: <message>", one that
    // is no JSON raises too. Callers run it through withClockRetry (PLS).
    J signedCall(const std::string& method, const std::string& path, const Fields& query, const std::string& body);
    // What a caller reads of a reply that passed, before its text returns
    // (the reply is read once).
    using Read = std::function<void(const JView&)>;
    // The same, the reply's text.
    std::string signedText(const std::string& method, const std::string& path, const Fields& query,
                           const std::string& body, const Read& read = {});
    // The text the signature is made over.
    static std::string signText(const std::string& method, const std::string& path, const Fields& query,
                                const std::string& body, const std::string& timestamp);
    const std::string& apiKey() const { return key_; }
    const std::string& apiSecret() const { return secret_; }
    // Currency name -> sums of the spot accounts.
    std::map<std::string, Balance> balances();

    AccEquity balance(Exch market) override;
    VenuePos position(const SymbolInfo& s) override;
    std::vector<UOrder> openOrders(const SymbolInfo& s) override;
    void limit(const SymbolInfo& s, bool buy, double price, double qty, bool reduceOnly) override;
    void market(const SymbolInfo& s, bool buy, double qty, bool reduceOnly, double refPrice) override;
    void cancel(const SymbolInfo& s, const UOrder& o) override;
    void cancelAll(const SymbolInfo& s) override;
    // Two or more orders go in one batch; an order the batch did not cancel
    // raises its code and message once the whole reply was read.
    void cancelList(const SymbolInfo& s, const std::vector<UOrder>& list) override;
    std::vector<OpenOrderRow> allOpenOrders(Exch market, const std::vector<SymbolInfo>& instruments) override;
    std::vector<CoinBal> coinBalances(Exch market) override;

private:
    J call(const std::string& method, const std::string& path, const Fields& query, const std::string& body);
    std::string callText(const std::string& method, const std::string& path, const Fields& query,
                         const std::string& body, const Read& read = {});

    const std::string key_;
    const std::string secret_;
    const HmacSha256 signer_;   // keyed with the secret
};
