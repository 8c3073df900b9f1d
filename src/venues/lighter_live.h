// The connector of Lighter (LTF and LTS): every state-changing request is a
// transaction that the signer child (venues/signer_proc.h) builds and signs
// from a small JSON request, posted to the exchange's send-transaction
// endpoints. Nonces are counted locally after one /nextNonce read; orders
// carry client order indices made here, which the private stream and the
// open-order reads tie to the exchange's order indices (Coi). The account
// record is read once per 2000 ms for all reads. The transaction lock
// (recursive) holds the signing identity, nonce, signature and send as one
// unit; the caches have mutexes of their own, never held across a request.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "net/hash.h"
#include "net/http.h"
#include "venues/venue.h"

class LighterLive : public Venue {
public:
    // Client order index -> the exchange's order index, the 500 highest kept.
    // Shared with the Lighter private stream.
    struct Coi {
        std::mutex mu;
        std::map<std::int64_t, std::string> map;
    };
    static constexpr std::size_t coiKept = 500;

    LighterLive(std::string apiKey, std::int64_t account, int apiIndex);
    ~LighterLive() override;

    AccEquity balance(Exch market) override;
    VenuePos position(const SymbolInfo& s) override;
    std::vector<UOrder> openOrders(const SymbolInfo& s) override;
    // The order id becomes "coi:" + the client order index sent.
    void limit(const SymbolInfo& s, bool buy, double price, double qty, bool reduceOnly) override;
    bool canAmend() override;
    void amend(const SymbolInfo& s, const std::string& orderId, const std::string& clientId, bool buy, double price,
               double qty, bool reduceOnly) override;
    // One signed batch in one request. Only a batch that could not be signed
    // goes item by item; a posted one is never sent again.
    void placeBatch(const SymbolInfo& s, const std::vector<BatchOrder>& items, std::vector<std::string>& ids,
                    std::vector<std::string>& errors) override;
    void market(const SymbolInfo& s, bool buy, double qty, bool reduceOnly, double refPrice) override;
    bool stop(const SymbolInfo& s, bool buy, double trigger, double qty, bool reduceOnly, double refPrice) override;
    void cancel(const SymbolInfo& s, const UOrder& o) override;
    void setLeverage(const SymbolInfo& s, int leverage) override;
    int leverage(const SymbolInfo& s) override;
    int maxLeverage(const SymbolInfo& s) override;
    bool marketIsCapped() override;
    std::vector<PosRow> positions(Exch market) override;
    std::vector<OpenOrderRow> allOpenOrders(Exch market, const std::vector<SymbolInfo>& instruments) override;
    std::vector<CoinBal> coinBalances(Exch market) override;
    bool equityIncludesCoins() override;

    // "init" of the signing identity; sent every time.
    void signerInit();
    // Signs the request (without "nonce") with the next nonce and sends it.
    J signAndSend(J request);
    // Posts one signed transaction; a "code" other than 200 raises keyReplaced.
    static J sendTx(std::int64_t type, const std::string& text);
    // The common order path; the client order index the order went with.
    std::int64_t placeOrder(const SymbolInfo& s, bool buy, double qty, double price, int type, int tif,
                            bool reduceOnly, double trigger, std::int64_t expiry);
    void orderTx(const SymbolInfo& s, bool buy, double qty, double price, int type, int tif, bool reduceOnly,
                 double trigger, std::int64_t expiry, std::int64_t coi);
    // A "coi:" id waits (30 x 50 ms) for its order index; other ids as they are.
    std::string orderIndexOf(const std::string& orderId);
    // Records client -> order index pairs found anywhere in the value.
    static void noteOrderIndex(const J& value, Coi& map);
    // The error text of a refused transaction or read.
    static std::string keyReplaced(const J& reply);
    // GET with two more tries after "HTTP 405" (300 and 600 ms apart).
    static std::string get(const std::string& url, const HttpHeaders& headers);
    // The account record, from the cache when read less than 2000 ms ago.
    J accountInfo();
    // The smallest sub-account index of a wallet.
    static std::int64_t accountByWallet(const std::string& address);
    // Registers a new API key in the slot, signed by the wallet: its private key.
    static std::string registerKey(const Bytes& walletKey, std::int64_t account, int slot);
    // The authentication token, renewed when less than minLeftS seconds of
    // its hour remain (the private stream asks for one that outlives its cycle).
    std::string authToken(std::int64_t minLeftS = 60);

    std::shared_ptr<Coi> coiMap() const { return coi_; }
    std::int64_t account() const { return account_; }
    // The base address of the REST requests ("https://host/api/v1").
    static std::string base();
    // The wallet's EIP-191 signature of a message: "0x" + r + s + v in hex.
    static std::string personalSign(const std::string& message, const Bytes& walletKey);
    // The signer's integer of a value at a step: round(v x 10^decimals(step)).
    static std::int64_t scaled(double value, double step);

private:
    std::int64_t nextCoi();
    // The signer's "order" request without its nonce.
    J orderRequest(const SymbolInfo& s, bool buy, double qty, double price, int type, int tif, bool reduceOnly,
                   double trigger, std::int64_t expiry, std::int64_t coi) const;
    std::int64_t readNonce();
    // After a refused batch whose item 0 went with nonce `first`: one
    // /nextNonce read tells how many items the exchange carried out before
    // it refused; those are placed ("coi:" ids), the rest carry the refusal.
    // Without that read every item says its outcome is not known. Nothing is
    // sent again. Under the transaction lock.
    void batchRefused(std::size_t count, std::int64_t first, const std::vector<std::int64_t>& cois,
                      const std::string& refusal, std::vector<std::string>& ids, std::vector<std::string>& errors);
    std::int64_t scaledQty(const SymbolInfo& s, double qty) const;

    const std::int64_t account_;
    const int apiIndex_;
    const std::string apiKey_;
    std::int64_t nonce_ = -1;
    std::string token_;
    std::int64_t tokenDeadline_ = 0;
    std::recursive_mutex txLock_;
    std::shared_ptr<Coi> coi_ = std::make_shared<Coi>();
    std::mutex accountMu_;
    J accountRecord_;
    std::int64_t accountReadAt_ = 0;
    std::map<std::string, int> marginMode_;
    std::map<std::string, int> leverage_;
    std::int64_t lastCoi_ = 0;
};

// Start-up: the signer hook to the program's signer child, and the Lighter
// steps of makeVenue (the account lookup, the key registration, the connector).
void installLighter();
