// The connector factory: one branch per key prefix, taken as the exchanges'
// connectors exist; every other prefix answers that it cannot be traded.
#include <charconv>
#include <chrono>
#include <thread>

#include "marketdata/exchange_helpers.h"
#include "net/clock.h"
#include "net/wallet.h"
#include "venues/binance_live.h"
#include "venues/bingx_live.h"
#include "venues/bitget_live.h"
#include "venues/bybit_live.h"
#include "venues/exchange_keys.h"
#include "venues/kucoin_live.h"
#include "venues/okx_live.h"
#include "venues/gate_live.h"
#include "venues/htx_live.h"
#include "venues/kraken_live.h"
#include "venues/mexc_live.h"
#include "venues/onchain_steps.h"
#include "venues/poloniex_live.h"
#include "venues/venue.h"

OnChainSteps& onChainSteps() {
    static OnChainSteps steps;
    return steps;
}

namespace {

std::string trimmed(std::string s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    std::size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// A key entry as the connectors read it: the stored value without the white
// space around it; empty when absent.
std::string keyValue(const KeySpec& row, KeyStore& keys, const char* field) {
    return keys.get ? trimmed(keys.get(row.entry(field))) : std::string();
}

void storeKey(const KeySpec& row, KeyStore& keys, const char* field, const std::string& value) {
    if (!keys.set) throw LiveError(row.name + ": хранилище ключей недоступно");
    keys.set(row.entry(field), value);
}

[[noreturn]] void notTradable(const KeySpec& row) { throw LiveError(row.name + ": торговля недоступна"); }

// A whole decimal number of a Lighter entry; anything else names the field.
template <class Int>
Int lighterNumber(const std::string& text, const char* field) {
    Int v = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || p != end) throw LiveError(std::string("Lighter: ") + field + " — не число");
    return v;
}

Bytes walletOf(const std::string& seed, const char* exchange) {
    Bytes key = walletKey(seed, 0);
    if (key.empty())
        throw LiveError(std::string(exchange) + ": сид-фраза или ключ не распознаны (нужны 12 или больше слов либо 64 "
                                                "шестнадцатеричные цифры)");
    return key;
}

std::unique_ptr<Venue> makeHyperliquid(const KeySpec& row, KeyStore& keys) {
    std::string seed = keyValue(row, keys, "seed");
    std::string addr = keyValue(row, keys, "addr");
    const OnChainSteps& steps = onChainSteps();
    if (!seed.empty() && addr.empty()) {
        // First use: an agent key takes the seed's place in the store.
        const Bytes wallet = walletOf(seed, "Hyperliquid");
        if (!steps.makeAgentKey || !steps.approveAgent) notTradable(row);
        const Bytes agent = steps.makeAgentKey();
        const auto [agentText, mainAddress] = steps.approveAgent(wallet, agent);
        storeKey(row, keys, "seed", agentText);
        storeKey(row, keys, "addr", mainAddress);
        seed = agentText;
        addr = mainAddress;
    }
    if (!steps.hyperliquid) notTradable(row);
    return steps.hyperliquid(seed, addr);
}

std::unique_ptr<Venue> makeLighter(const KeySpec& row, KeyStore& keys, int defaultApiIndex) {
    const std::string apiIndex = keyValue(row, keys, "apiIndex");
    const std::string accountText = keyValue(row, keys, "account");
    const std::string seed = keyValue(row, keys, "seed");
    std::string api = keyValue(row, keys, "api");
    const std::string apiSlot = keyValue(row, keys, "apiSlot");
    const OnChainSteps& steps = onChainSteps();
    const char* needAccount = "Lighter: укажите индекс аккаунта или сид-фразу";

    int index = apiIndex.empty() ? defaultApiIndex : lighterNumber<int>(apiIndex, "apiIndex");
    // 1. The account and the wallet key.
    std::int64_t account = -1;
    if (!accountText.empty()) {
        account = lighterNumber<std::int64_t>(accountText, "account");
        if (seed.empty() && account < 0) throw LiveError(needAccount);
    } else if (seed.empty()) {
        throw LiveError(needAccount);
    }
    Bytes wallet;
    if (!seed.empty()) wallet = walletOf(seed, "Lighter");
    if (account < 0) {
        if (wallet.empty()) throw LiveError(needAccount);
        if (!steps.accountByWallet) notTradable(row);
        account = steps.accountByWallet(ethAddress(wallet));
        storeKey(row, keys, "account", std::to_string(account));
    }
    // 2. Which slot an API key entered earlier is in.
    // No slot noted: the key is taken as it is, in the index.
    if (apiIndex.empty() && !api.empty() && !apiSlot.empty()) {
        const int slot = lighterNumber<int>(apiSlot, "apiSlot");
        if (slot != index) {
            if (!wallet.empty())
                api.clear();   // a fresh key in the wanted slot
            else
                index = slot;
        }
    }
    // 3. Registration.
    if (api.empty()) {
        if (wallet.empty()) throw LiveError("Lighter: нужен ключ API или сид-фраза для его регистрации");
        if (!steps.registerKey) notTradable(row);
        api = steps.registerKey(wallet, account, index);
        storeKey(row, keys, "api", api);
        storeKey(row, keys, "apiSlot", std::to_string(index));
        if (steps.sleepMs)
            steps.sleepMs(3000);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    }
    // 4. No seed is left in the store after a first use.
    if (!seed.empty()) storeKey(row, keys, "seed", "");
    // 5.
    if (!steps.lighter) notTradable(row);
    return steps.lighter(api, account, index);
}

}  // namespace

std::unique_ptr<Venue> makeVenue(const KeySpec& row, KeyStore& keys, int defaultApiIndex) {
    // Each connector adds its branch here as it lands.
    if (row.prefix == "BINANCE" || row.prefix == "ASTER")
        return std::make_unique<BinanceLive>(keyValue(row, keys, "key"), keyValue(row, keys, "secret"),
                                             row.prefix == "ASTER");
    if (row.prefix == "MEXC")
        return std::make_unique<MexcLive>(keyValue(row, keys, "key"), keyValue(row, keys, "secret"));
    if (row.prefix == "KUCOIN")
        return std::make_unique<KucoinLive>(keyValue(row, keys, "key"), keyValue(row, keys, "secret"),
                                            keyValue(row, keys, "pass"));
    if (row.prefix == "POLONIEX")
        return std::make_unique<PoloniexLive>(keyValue(row, keys, "key"), keyValue(row, keys, "secret"));
    if (row.prefix == "OKX") {
        std::string pass = keyValue(row, keys, "pass");
        std::string secret = keyValue(row, keys, "secret");
        return std::make_unique<OkxLive>(keyValue(row, keys, "key"), std::move(secret), std::move(pass));
    }
    if (row.prefix == "GATE")
        return std::make_unique<GateLive>(keyValue(row, keys, "key"), keyValue(row, keys, "secret"));
    if (row.prefix == "BITGET")
        return std::make_unique<BitgetLive>(keyValue(row, keys, "key"), keyValue(row, keys, "secret"),
                                            keyValue(row, keys, "pass"));
    if (row.prefix == "BYBIT")
        return std::make_unique<BybitLive>(keyValue(row, keys, "key"), keyValue(row, keys, "secret"));
    if (row.prefix == "KRAKEN")
        return std::make_unique<KrakenLive>(keyValue(row, keys, "key"), keyValue(row, keys, "secret"));
    if (row.prefix == "BINGX")
        return std::make_unique<BingxLive>(keyValue(row, keys, "key"), keyValue(row, keys, "secret"));
    if (row.prefix == "HTX")
        return std::make_unique<HtxLive>(keyValue(row, keys, "key"), keyValue(row, keys, "secret"));
    if (row.prefix == "HL") return makeHyperliquid(row, keys);
    if (row.prefix == "LIGHTER") return makeLighter(row, keys, defaultApiIndex);
    notTradable(row);
}
