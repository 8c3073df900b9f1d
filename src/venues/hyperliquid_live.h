// The connector of Hyperliquid: one object serves the perpetual market (HLF,
// builder-dex perpetuals included) and the spot market (HLS). Every change is
// an action signed with the agent key by the EIP-712 rules and sent to
// /exchange; every read goes to /info with the main wallet address. Both go
// over the post channel of the exchange's WebSocket while it is connected,
// else over REST (an action the channel took and did not answer is never sent
// again). Reads of positions and open orders are shared for 1500 ms per dex
// and dropped by every action. Any worker thread may call it; the mutexes
// guard only the small tables and caches and are never held across a
// request, except venueMutex while the asset table loads.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "net/hash.h"
#include "venues/venue.h"

namespace lv {
class WsRpc;
}

class HyperliquidLive : public Venue {
public:
    // keyText: a seed phrase or a "0x" key (the agent key after approval);
    // addrText: the main wallet address, else the key's own address is used.
    // A text that gives no usable key raises hlKeyUnusable.
    HyperliquidLive(const std::string& keyText, const std::string& addrText);
    ~HyperliquidLive() override;

    // Approves the agent for the wallet over REST: {"0x" + agent key hex,
    // the wallet's address}. A refusal raises "Hyperliquid: API-кошелёк не
    // создан — <reason>"; an unusable wallet key raises before anything is signed.
    static std::pair<std::string, std::string> approveAgent(const Bytes& walletKey, const Bytes& agentKey);

    // Signs and sends one action; the reply with "status" and "response".
    // A refusal (and, with checkStatuses, the first erroring status) raises.
    J exchange(const J& action, bool checkStatuses);
    // The body of an action signed with the key at the nonce: "action",
    // "nonce", "signature", "vaultAddress" (null).
    static J signedBody(const J& action, std::int64_t nonce, const Bytes& key);
    // One /info read; never raises on the channel, falls back to REST.
    J info(const J& payload);
    using Cache = std::map<std::string, std::pair<J, std::int64_t>>;   // dex -> (reply, read time ms)
    // A user read of `type` for the dex, shared for 1500 ms.
    J infoCached(Cache& cache, const char* type, const std::string& dex);
    J spotState();
    // The post channel, made on first use; null while no channel factory is installed.
    std::shared_ptr<lv::WsRpc> wsFor();
    // The asset number of the symbol; "Hyperliquid: нет актива <symbol>" when it has none.
    int assetOf(const SymbolInfo& s);

    // One order wire: "a", "b", "p", "s", "r", "t" and "c" when a client id is given.
    J orderWire(const SymbolInfo& s, bool buy, const std::string& price, double qty, bool reduceOnly, const J& type,
                const std::string& clientId);
    // An order action of one wire, sent with its statuses checked.
    J orderAction(const SymbolInfo& s, bool buy, const std::string& price, double qty, bool reduceOnly, const J& type,
                  const std::string& clientId);
    static J defaultTif();
    // The size text of a quantity: cut down to the quantity step's decimals.
    static std::string sizeText(const SymbolInfo& s, double qty);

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
    void amendBatch(const SymbolInfo& s, const std::vector<BatchAmend>& items, std::vector<std::string>& ids,
                    std::vector<std::string>& errors) override;
    void cancelByClientId(const SymbolInfo& s, const std::string& clientId) override;
    void placeBatch(const SymbolInfo& s, const std::vector<BatchOrder>& items, std::vector<std::string>& ids,
                    std::vector<std::string>& errors) override;
    void market(const SymbolInfo& s, bool buy, double qty, bool reduceOnly, double refPrice) override;
    bool stop(const SymbolInfo& s, bool buy, double trigger, double qty, bool reduceOnly, double refPrice) override;
    void cancel(const SymbolInfo& s, const UOrder& o) override;
    void cancelAll(const SymbolInfo& s) override;
    void cancelList(const SymbolInfo& s, const std::vector<UOrder>& list) override;
    void setLeverage(const SymbolInfo& s, int leverage) override;
    int leverage(const SymbolInfo& s) override;
    int maxLeverage(const SymbolInfo& s) override;
    bool marketIsCapped() override { return true; }
    std::vector<PosRow> positions(Exch market) override;
    std::vector<OpenOrderRow> allOpenOrders(Exch market, const std::vector<SymbolInfo>& instruments) override;
    std::vector<CoinBal> coinBalances(Exch market) override;

    static constexpr std::int32_t actionTimeoutMs = 5000;
    static constexpr std::int32_t infoTimeoutMs = 4000;
    static constexpr std::int64_t cacheMs = 1500;
    static constexpr std::int64_t assetReloadGapMs = 20000;

    const std::string& address() const { return userAddress; }

private:
    std::int64_t nextNonce();
    void assets();   // venueMutex held
    // The dex of a symbol: the text before ":" of a builder-dex perpetual, else empty.
    static std::string dexOf(const SymbolInfo& s);
    J userPayload(const char* type) const;
    // A request id of the post channel: clientOrderId read as an integer.
    static long long postId();

    std::mutex spotMutex;      // guards spotCache, spotReadAt
    J spotCache;
    std::int64_t spotReadAt = 0;
    std::mutex cacheMutex;     // guards stateCache, ordersCache
    Cache stateCache;
    Cache ordersCache;
    Bytes signKey;
    std::string userAddress;
    std::mutex venueMutex;     // guards lastNonce and the asset table
    std::map<std::string, std::int32_t> assetIds;
    std::map<std::string, std::string> spotCoins;
    bool assetsLoaded = false;
    std::int64_t lastNonce = 0;
    std::int64_t assetsReloadAt = 0;
    std::mutex socketMutex;    // guards postSocket
    std::shared_ptr<lv::WsRpc> postSocket;
};

// Fills the Hyperliquid steps of the venue factory (OnChainSteps): agent
// keys, the approval and the connector. Start-up calls it once.
void installHyperliquidSteps();
