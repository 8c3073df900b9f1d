// The connector of Kraken spot (KRS). Every private REST call is one signed
// call: a nonce that rises strictly per object, the form signed with
// HMAC-SHA-512 over the path and SHA-256(nonce + form), and a local estimate
// of Kraken's call counter (the budget) that slows reads down before Kraken
// refuses them; order calls cost nothing and never wait. All open orders and
// all balances are read at most once per 1500 ms and shared by every symbol.
// Orders, amends and cancels go over the authenticated trading WebSocket
// while it is connected, else over REST; a request the socket took and did
// not answer is never sent again over REST. Any thread may call it: the call
// mutex is held across one signed request (nonces reach Kraken in order), each
// read mutex across one cached read, no other lock across a request; the
// budget wait sleeps outside every lock. The key and the secret are never
// written to a log.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "net/hash.h"
#include "venues/venue.h"

namespace lv {
class WsRpc;
}

class KrakenLive : public Venue {
public:
    using Fields = std::vector<std::pair<std::string, std::string>>;
    using Trades = std::vector<std::pair<std::string, J>>;

    // The PC clock (ms since 1970) and the sleep of the budget wait; empty
    // members mean systemNowMs and a real sleep. Tests step a clock of their own.
    struct Clock {
        std::function<std::int64_t()> nowMs;
        std::function<void(std::int64_t ms)> sleepMs;
    };

    KrakenLive(std::string key, std::string secret, Clock clock = {});
    ~KrakenLive() override;

    // One signed private call (path "/0/private/<Call>"); the value under
    // "result", or LiveError "Kraken: <errors>" ("Invalid nonce" is sent once
    // more with a new nonce; "Rate limit" fills the budget).
    J signedCall(const std::string& path, const Fields& fields);
    // What a caller reads of an accepted reply's "result" (the text it lies
    // in lives for the call only).
    using ResultRead = std::function<void(const JView& result)>;
    // signedCall with the result handed to `read` where it lies.
    void signedRead(const std::string& path, const Fields& fields, const ResultRead& read);
    // Budget units of a call by the last segment of its path: 2, 0 or 1.
    static int callCost(std::string_view path);
    // One try of the budget: true (and the cost counted) when cost + level
    // stays within the limit after the decay.
    bool tryCharge(int cost);
    double budgetLevel();

    // The HMAC key of a Base64 secret, both alphabets, padding and any other
    // character skipped.
    static Bytes secretKey(std::string_view secret);
    // "API-Sign": Base64 of HMAC-SHA-512(key, path + SHA-256(nonce + body)).
    static std::string apiSign(const Bytes& key, std::string_view path, std::string_view nonce,
                               std::string_view body);
    // The same under a key whose padded blocks were hashed once.
    static std::string apiSign(const HmacSha512& signer, std::string_view path, std::string_view nonce,
                               std::string_view body);
    // The same written into 88 characters from out on.
    static void apiSignInto(const HmacSha512& signer, std::string_view path, std::string_view nonce,
                            std::string_view body, char* out);

    // "result" of OpenOrders, fresh or shared.
    J openOrdersCached();
    // Coin name (asset-name rule) -> summed "balance" of BalanceEx, fresh or shared.
    std::map<std::string, double> balanceEx();
    // Own trades since the start time, newest pages first (at most 200),
    // shared for 20 s while the start is not earlier.
    Trades tradesHistory(std::int64_t startMs);

    // Kraken asset name -> the program's coin name: "XXBT" -> "BTC", "ZUSD" -> "USD", "XBT.M" -> "BTC".
    static std::string coinOf(std::string_view asset);

    std::string balanceNote(const SymbolInfo& s) override;
    std::int64_t ordersReadAt(const SymbolInfo& s) override;
    std::int64_t balanceReadAt(const SymbolInfo& s) override;
    AccEquity balance(Exch market) override;
    VenuePos position(const SymbolInfo& s) override;
    std::vector<UOrder> openOrders(const SymbolInfo& s) override;
    void limit(const SymbolInfo& s, bool buy, double price, double qty, bool reduceOnly) override;
    bool hasClientIds() override { return true; }
    std::string newClientId() override;
    bool canAmend() override { return true; }
    void amend(const SymbolInfo& s, const std::string& orderId, const std::string& clientId, bool buy, double price,
               double qty, bool reduceOnly) override;
    void cancelByClientId(const SymbolInfo& s, const std::string& clientId) override;
    void market(const SymbolInfo& s, bool buy, double qty, bool reduceOnly, double refPrice) override;
    bool stop(const SymbolInfo& s, bool buy, double trigger, double qty, bool reduceOnly, double refPrice) override;
    void cancel(const SymbolInfo& s, const UOrder& o) override;
    void cancelList(const SymbolInfo& s, const std::vector<UOrder>& list) override;
    std::vector<OpenOrderRow> allOpenOrders(Exch market, const std::vector<SymbolInfo>& instruments) override;
    std::vector<CoinBal> coinBalances(Exch market) override;
    bool equityIncludesCoins() override { return true; }

    // An order over the trading socket for limit and market orders while it
    // is connected, else over REST; its id (AddOrder's first "txid", the
    // socket's "order_id").
    std::string addOrderBody(const SymbolInfo& s, bool buy, double qty, const std::string& type,
                             const std::string& price, bool postOnly);
    // One request of the trading socket: false when it must go over REST;
    // raises the socket's refusal ("Kraken: ...") or its no-reply error.
    bool tradeSocket(const std::string& method, J params, J& result);
    std::string wsToken();
    // The trading channel, made on first use; null before start-up installs
    // the channel factory.
    std::shared_ptr<lv::WsRpc> wsFor();

    // Feeds newClientId's counter part; process-wide.
    static std::atomic<std::uint64_t> clientIdCounter;

    static constexpr double budgetLimit = 14.5;
    static constexpr double budgetFullLevel = 15.0;
    static constexpr double budgetDecayPerMs = 0.00033;
    static constexpr int budgetTries = 600;
    static constexpr std::int64_t budgetStepMs = 100;
    static constexpr std::int64_t readCacheMs = 1500;
    static constexpr std::int64_t tradesCacheMs = 19999;
    static constexpr std::int64_t tokenLifeMs = 599999;
    static constexpr std::int32_t socketTimeoutMs = 5000;
    static constexpr int tradesPageSize = 50;
    static constexpr int tradesLastOffset = 150;

private:
    struct Cache {
        J value;
        std::int64_t at = 0;      // when the read that filled it started; 0: stale
        std::int64_t readAt = 0;  // the same, never zeroed
        bool filled = false;
    };

    std::int64_t now() const;
    void sleepMs(std::int64_t ms) const;
    void decayLocked(std::int64_t nowMs);
    std::int64_t nextNonce();
    void markStale();
    J cachedRead(Cache& cache, std::mutex& readMu, const char* path);
    std::string restUrl(const std::string& path) const;
    void cancelBatch(const std::vector<UOrder>& list);
    // The socket's cancel names the id under socketField (as a list), REST's
    // under restField.
    void cancelOne(const char* socketField, const char* restField, const std::string& id);

    const std::string key_;
    const Bytes hmacKey_;
    const HmacSha512 signer_;   // keyed with hmacKey_
    const Clock clock_;

    std::mutex stateMu_;   // lastNonce_, both caches
    std::int64_t lastNonce_ = 0;
    Cache orders_;
    Cache balances_;
    std::mutex callMu_;    // one signed request at a time
    std::mutex budgetMu_;  // level_, budgetAt_
    double level_ = 0;
    std::int64_t budgetAt_ = 0;
    std::mutex ordersReadMu_;
    std::mutex balancesReadMu_;

    std::mutex tradesMu_;
    Trades trades_;
    std::int64_t tradesAt_ = 0;
    std::int64_t tradesStart_ = 0;

    std::mutex channelMu_;  // channel_, token_, tokenAt_
    std::shared_ptr<lv::WsRpc> channel_;
    std::string token_;
    std::int64_t tokenAt_ = 0;
};
