// The connector of KuCoin futures (KCF, perpetual contracts in whole lots) and
// spot (KCS, the "hf" order endpoints). Every private request is one signed
// REST call: the timestamp, method, endpoint with its query and body signed
// with HMAC-SHA256 (Base64), the passphrase sent only as its own HMAC, key
// version 2; a reply whose code is not 200000 is raised as "KuCoin <code>:
// <msg>". Futures orders carry the symbol's leverage (10 until set or read)
// and its margin mode, read once per symbol and again only after the
// exchange refuses the mode ("330005"). Any thread may call it: one mutex
// guards the two per-symbol maps and is never held across a request. The key,
// secret and passphrase are never logged.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "net/hash.h"
#include "venues/json_body.h"
#include "venues/venue.h"

// A client order id of 24 lower-case hex digits from the PC clock in ms and a
// counter n: "%016llx%08llx" of ms * 0x5851F42D4C957F2D + n * 0x14057B7EF767814F
// (64-bit, wrapping) and n * 0x9E3779B1 (32-bit, wrapping).
std::string kucoinOid(std::int64_t ms, std::uint64_t n);
// The same with the PC clock and the process-wide counter, incremented
// atomically before each use.
std::string kucoinOid();
// A spot order body: "clientOid", "symbol", "side", "type" and "size" (at the
// symbol's quantity step, as a string), in this order.
J kucoinOrderBody(const SymbolInfo& s, bool buy, const std::string& type, double qty);

class KucoinLive : public Venue {
public:
    KucoinLive(std::string key, std::string secret, std::string passphrase);
    ~KucoinLive() override;

    // One signed request on the futures or the spot host; endpoint: the path
    // with its query; body: compact JSON or empty. Returns the reply's
    // "data". Callers run it through withClockRetry (KCF or KCS by host).
    J signedCall(const std::string& method, bool futures, const std::string& endpoint, const std::string& body);

    // A futures order body: "clientOid", "side", "symbol", "size" (whole
    // lots), "leverage" and, when reduce-only, "reduceOnly"; fewer than one
    // lot raises "объём меньше 1 лота".
    BodyText futuresOrderBody(const SymbolInfo& s, bool buy, double qty, bool reduceOnly);
    // Sends a futures order with the symbol's margin mode; after a "330005"
    // refusal the mode is read again and the order sent once more under a
    // new client id. Returns the reply's text.
    std::string futuresPlace(const SymbolInfo& s, BodyText body, const std::function<void(const JView&)>& read = {});
    // "CROSS" or "ISOLATED": the cached mode unless forced, else read (a
    // failed read gives "ISOLATED", cached all the same). Never raises.
    std::string marginMode(const SymbolInfo& s, bool force);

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
    // Futures only; stored before the request, whose errors are swallowed.
    void setLeverage(const SymbolInfo& s, int leverage) override;
    int leverage(const SymbolInfo& s) override;
    int maxLeverage(const SymbolInfo& s) override;
    std::vector<PosRow> positions(Exch market) override;
    std::vector<OpenOrderRow> allOpenOrders(Exch market, const std::vector<SymbolInfo>& instruments) override;
    std::vector<CoinBal> coinBalances(Exch market) override;

    static constexpr int defaultLeverage = 10;

private:
    J call(const std::string& method, bool futures, const std::string& endpoint, const std::string& body);
    // What a caller reads of a reply that passed, before its text returns
    // (the reply is read once).
    using Read = std::function<void(const JView&)>;
    // The signed request's whole reply text once its code is "200000"; and
    // the same through withClockRetry.
    std::string signedText(const std::string& method, bool futures, const std::string& endpoint,
                           const std::string& body, const Read& read = {});
    std::string callText(const std::string& method, bool futures, const std::string& endpoint,
                         const std::string& body, const Read& read = {});
    std::string restBase(bool futures) const;

    const std::string key_;
    const std::string secret_;
    const std::string passphrase_;
    const HmacSha256 signer_;            // keyed with the secret
    const std::string passphraseSign_;   // Base64 of the passphrase's HMAC
    std::mutex mu_;                                   // guards the two maps only
    std::map<std::string, int> leverage_;            // by exchange symbol
    std::map<std::string, std::string> marginModes_; // by exchange symbol
};
