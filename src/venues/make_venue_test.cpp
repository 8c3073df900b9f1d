#include <gtest/gtest.h>

#include <map>

#include "core/globals.h"
#include "marketdata/exchange_helpers.h"
#include "net/clock.h"
#include "net/hash.h"
#include "venues/bingx_live.h"
#include "venues/bitget_live.h"
#include "venues/exchange_keys.h"
#include "venues/gate_live.h"
#include "venues/htx_live.h"
#include "venues/kraken_live.h"
#include "venues/mexc_live.h"
#include "venues/onchain_steps.h"
#include "venues/venue.h"

namespace {

const KeySpec& keyRow(const std::string& prefix) {
    for (const KeySpec& s : keySpecs())
        if (s.prefix == prefix) return s;
    throw std::runtime_error("no row " + prefix);
}

// A store in memory that counts writes, and on-chain steps that record what
// they were asked; each test starts and ends with the steps empty.
struct Rig {
    std::map<std::string, std::string> entries;
    int writes = 0;
    std::vector<std::string> calls;
    KeyStore store;

    Rig() {
        store.get = [this](const std::string& n) {
            auto it = entries.find(n);
            return it == entries.end() ? std::string() : it->second;
        };
        store.set = [this](const std::string& n, const std::string& v) {
            ++writes;
            if (v.empty())
                entries.erase(n);
            else
                entries[n] = v;
        };
        OnChainSteps& s = onChainSteps();
        s.makeAgentKey = [this] {
            calls.push_back("agent");
            return Bytes(32, 7);
        };
        s.approveAgent = [this](const Bytes&, const Bytes&) {
            calls.push_back("approve");
            return std::pair<std::string, std::string>{"0xagent", "0xmain"};
        };
        s.hyperliquid = [this](const std::string& key, const std::string& addr) -> std::unique_ptr<Venue> {
            calls.push_back("hl " + key + " " + addr);
            return nullptr;
        };
        s.accountByWallet = [this](const std::string& address) -> std::int64_t {
            calls.push_back("account " + address.substr(0, 2));
            return 42;
        };
        s.registerKey = [this](const Bytes&, std::int64_t account, int index) {
            calls.push_back("register " + std::to_string(account) + " " + std::to_string(index));
            return std::string("newapi");
        };
        s.lighter = [this](const std::string& api, std::int64_t account, int index) -> std::unique_ptr<Venue> {
            calls.push_back("lighter " + api + " " + std::to_string(account) + " " + std::to_string(index));
            return nullptr;
        };
        s.sleepMs = [this](int ms) { calls.push_back("sleep " + std::to_string(ms)); };
    }
    ~Rig() { onChainSteps() = OnChainSteps{}; }

    std::string make(const std::string& prefix) {
        try {
            makeVenue(keyRow(prefix), store, lighterDefaultApiIndex);
            return "";
        } catch (const LiveError& e) {
            return e.what();
        }
    }
};

const char* const seedPhrase = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                               "abandon about";

TEST(MakeVenue, ExchangesWithoutConnectorCannotBeTraded) {
    Rig r;
    onChainSteps() = OnChainSteps{};
    r.entries = {{"HL.seed", "0xkey"}, {"HL.addr", "0xaddr"}};
    EXPECT_EQ(r.make("HL"), "Hyperliquid: торговля недоступна");
    r.entries = {{"LIGHTER.account", "5"}, {"LIGHTER.api", "key"}};
    EXPECT_EQ(r.make("LIGHTER"), "Lighter: торговля недоступна");
    // A key row that no branch knows.
    KeySpec unknown = keyRow("KRAKEN");
    unknown.prefix = "NOSUCH";
    unknown.name = "Nosuch";
    r.entries = {{"NOSUCH.key", "k"}, {"NOSUCH.secret", "s"}};
    try {
        makeVenue(unknown, r.store, lighterDefaultApiIndex);
        ADD_FAILURE() << "a row without a connector was built";
    } catch (const LiveError& e) {
        EXPECT_STREQ(e.what(), "Nosuch: торговля недоступна");
    }
    EXPECT_EQ(r.writes, 0);
}

// HTX carries the key in the query of every request, not in a header.
TEST(MakeVenue, HtxIsBuiltFromItsTrimmedKeys) {
    Rig r;
    r.entries = {{"HTX.key", " hk\n"}, {"HTX.secret", "\ths "}};
    std::vector<std::string> urls;
    restHook = [&](const std::string&, const std::string& url, const HttpHeaders&, const std::string&,
                   const std::string&) {
        urls.push_back(url);
        return HttpReply{200, R"({"status":"ok","data":[]})"};
    };
    std::unique_ptr<Venue> v = makeVenue(keyRow("HTX"), r.store, lighterDefaultApiIndex);
    ASSERT_NE(dynamic_cast<HtxLive*>(v.get()), nullptr);
    EXPECT_TRUE(urls.empty());
    Exch hxf = -1;
    parseMarket("HXF", hxf);
    EXPECT_TRUE(v->positions(hxf).empty());
    restHook = nullptr;
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_NE(urls[0].find("?AccessKeyId=hk&"), std::string::npos) << urls[0];
    EXPECT_EQ(r.writes, 0);
}

// The connector of a key row is built from its trimmed entries; nothing is
// sent until it is used, and then its requests name the key.
TEST(MakeVenue, RowsWithAConnectorBuildItFromTheirKeys) {
    struct Case {
        const char* prefix;
        std::map<std::string, std::string> entries;
        const char* keyHeader;
        const char* key;
    } cases[] = {
        {"POLONIEX", {{"POLONIEX.key", " pk "}, {"POLONIEX.secret", "ps\n"}}, "key", "pk"},
        {"KUCOIN", {{"KUCOIN.key", "kk\t"}, {"KUCOIN.secret", " ks"}, {"KUCOIN.pass", "kp "}}, "KC-API-KEY", "kk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        Rig r;
        r.entries = c.entries;
        std::vector<HttpHeaders> sent;
        restHook = [&](const std::string&, const std::string&, const HttpHeaders& h, const std::string&,
                       const std::string&) {
            sent.push_back(h);
            return HttpReply{200, "[]"};
        };
        std::unique_ptr<Venue> v = makeVenue(keyRow(c.prefix), r.store, lighterDefaultApiIndex);
        ASSERT_TRUE(v);
        EXPECT_TRUE(sent.empty());
        v->coinBalances(-1);
        v->cancelList(SymbolInfo{}, {});
        try {
            v->openOrders(SymbolInfo{});
        } catch (const LiveError&) {
            // The reply is not the exchange's: the request is what counts.
        }
        restHook = nullptr;
        ASSERT_FALSE(sent.empty());
        bool named = false;
        for (const auto& [name, value] : sent.back()) named = named || (name == c.keyHeader && value == c.key);
        EXPECT_TRUE(named);
        EXPECT_EQ(r.writes, 0);
    }
}

TEST(MakeVenue, GateBuildsItsConnectorFromTheTrimmedKeys) {
    Rig r;
    r.entries = {{"GATE.key", " gk\n"}, {"GATE.secret", "\tgs "}};
    std::unique_ptr<Venue> v = makeVenue(keyRow("GATE"), r.store, lighterDefaultApiIndex);
    auto* gate = dynamic_cast<GateLive*>(v.get());
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(gate->apiKey(), "gk");
    EXPECT_EQ(gate->apiSecret(), "gs");
    EXPECT_EQ(r.writes, 0);
}

// MEXC signs its contract requests with the key in "ApiKey" and hands spot to
// the Binance-style signer with the key in "X-MEXC-APIKEY".
TEST(MakeVenue, MexcIsBuiltFromItsTrimmedKeysWithoutARequest) {
    Rig r;
    r.entries = {{"MEXC.key", " mk\n"}, {"MEXC.secret", "\tms "}};
    std::vector<std::pair<std::string, HttpHeaders>> sent;
    restHook = [&](const std::string&, const std::string& url, const HttpHeaders& h, const std::string&,
                   const std::string&) {
        sent.emplace_back(url, h);
        return HttpReply{200, R"({"success":true,"code":0,"data":[]})"};
    };
    std::unique_ptr<Venue> v = makeVenue(keyRow("MEXC"), r.store, lighterDefaultApiIndex);
    ASSERT_NE(dynamic_cast<MexcLive*>(v.get()), nullptr);
    EXPECT_TRUE(sent.empty());
    Exch f = -1, s = -1;
    parseMarket("MXF", f);
    parseMarket("MXS", s);
    v->balance(f);
    v->balance(s);
    restHook = nullptr;
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first.rfind("https://contract.mexc.com/api/v1/private/account/assets", 0), 0u) << sent[0].first;
    EXPECT_EQ(sent[0].second.at(0), (std::pair<std::string, std::string>{"ApiKey", "mk"}));
    EXPECT_EQ(sent[0].second.at(2).second, hmacSha256Hex("ms", "mk" + sent[0].second.at(1).second));
    EXPECT_EQ(sent[1].first.rfind("https://api.mexc.com/api/v3/account?", 0), 0u) << sent[1].first;
    EXPECT_EQ(sent[1].second.at(0), (std::pair<std::string, std::string>{"X-MEXC-APIKEY", "mk"}));
    EXPECT_EQ(r.writes, 0);
}

TEST(MakeVenue, KrakenIsBuiltFromItsTrimmedKeysWithoutARequest) {
    Rig r;
    r.entries = {{"KRAKEN.key", " the-key \n"}, {"KRAKEN.secret", "c2VjcmV0"}};
    int sent = 0;
    restHook = [&](const std::string&, const std::string&, const HttpHeaders&, const std::string&,
                   const std::string&) {
        ++sent;
        return HttpReply{200, "{}"};
    };
    std::unique_ptr<Venue> v = makeVenue(keyRow("KRAKEN"), r.store, lighterDefaultApiIndex);
    restHook = nullptr;
    ASSERT_NE(dynamic_cast<KrakenLive*>(v.get()), nullptr);
    EXPECT_TRUE(v->hasClientIds());
    EXPECT_TRUE(v->canAmend());
    EXPECT_TRUE(v->equityIncludesCoins());
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(r.writes, 0);
}

TEST(MakeVenue, HyperliquidFirstUseReplacesTheSeedWithAnAgentKey) {
    Rig r;
    r.entries = {{"HL.seed", std::string("  ") + seedPhrase + "\n"}};
    EXPECT_EQ(r.make("HL"), "");
    EXPECT_EQ(r.calls, (std::vector<std::string>{"agent", "approve", "hl 0xagent 0xmain"}));
    EXPECT_EQ(r.entries, (std::map<std::string, std::string>{{"HL.seed", "0xagent"}, {"HL.addr", "0xmain"}}));

    // Seed and address both given: nothing is sent and nothing stored.
    Rig again;
    again.entries = {{"HL.seed", "0xkey"}, {"HL.addr", " 0xaddr "}};
    EXPECT_EQ(again.make("HL"), "");
    EXPECT_EQ(again.calls, std::vector<std::string>{"hl 0xkey 0xaddr"});
    EXPECT_EQ(again.writes, 0);
}

TEST(MakeVenue, HyperliquidFailuresStoreNothing) {
    Rig r;
    r.entries = {{"HL.seed", "not a key"}};
    EXPECT_EQ(r.make("HL").rfind("Hyperliquid: ", 0), 0u);
    EXPECT_TRUE(r.calls.empty());
    onChainSteps().approveAgent = [](const Bytes&, const Bytes&) -> std::pair<std::string, std::string> {
        throw LiveError("Hyperliquid: API-кошелёк не создан — refused");
    };
    r.entries = {{"HL.seed", seedPhrase}};
    EXPECT_EQ(r.make("HL"), "Hyperliquid: API-кошелёк не создан — refused");
    EXPECT_EQ(r.writes, 0);
}

TEST(MakeVenue, LighterKeysAndSlots) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> entries;
        std::vector<std::string> calls;
        std::map<std::string, std::string> after;   // empty: the entries unchanged
        std::string error;
    };
    const std::string seed = seedPhrase;
    const Case cases[] = {
        {"account and key, no seed: nothing sent or stored",
         {{"LIGHTER.account", "5"}, {"LIGHTER.api", "key"}},
         {"lighter key 5 9"}, {}, ""},
        {"the key's slot is taken when no index is set",
         {{"LIGHTER.account", "5"}, {"LIGHTER.api", "key"}, {"LIGHTER.apiSlot", "3"}},
         {"lighter key 5 3"}, {}, ""},
        {"with a seed a key in another slot is registered anew in 9",
         {{"LIGHTER.account", "5"}, {"LIGHTER.api", "key"}, {"LIGHTER.apiSlot", "3"}, {"LIGHTER.seed", seed}},
         {"register 5 9", "sleep 3000", "lighter newapi 5 9"},
         {{"LIGHTER.account", "5"}, {"LIGHTER.api", "newapi"}, {"LIGHTER.apiSlot", "9"}}, ""},
        {"seed alone: account found, key registered, seed emptied",
         {{"LIGHTER.seed", seed}},
         {"account 0x", "register 42 9", "sleep 3000", "lighter newapi 42 9"},
         {{"LIGHTER.account", "42"}, {"LIGHTER.api", "newapi"}, {"LIGHTER.apiSlot", "9"}}, ""},
        {"an index entry wins", {{"LIGHTER.account", "5"}, {"LIGHTER.api", "key"}, {"LIGHTER.apiIndex", "4"},
                                 {"LIGHTER.apiSlot", "3"}},
         {"lighter key 5 4"}, {}, ""},
        {"nothing at all", {}, {}, {}, "Lighter: укажите индекс аккаунта или сид-фразу"},
        {"negative account without seed", {{"LIGHTER.account", "-1"}, {"LIGHTER.api", "key"}}, {}, {},
         "Lighter: укажите индекс аккаунта или сид-фразу"},
        {"account without key or seed", {{"LIGHTER.account", "5"}}, {}, {},
         "Lighter: нужен ключ API или сид-фраза для его регистрации"},
        {"account that is no number", {{"LIGHTER.account", "5a"}, {"LIGHTER.api", "key"}}, {}, {},
         "Lighter: account — не число"},
        {"index that is no number", {{"LIGHTER.account", "5"}, {"LIGHTER.api", "key"}, {"LIGHTER.apiIndex", "x"}},
         {}, {}, "Lighter: apiIndex — не число"},
        {"slot that is no number", {{"LIGHTER.account", "5"}, {"LIGHTER.api", "key"}, {"LIGHTER.apiSlot", "9999999999"}},
         {}, {}, "Lighter: apiSlot — не число"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.entries = c.entries;
        EXPECT_EQ(r.make("LIGHTER"), c.error);
        EXPECT_EQ(r.calls, c.calls);
        EXPECT_EQ(r.entries, c.after.empty() ? c.entries : c.after);
    }
}

TEST(MarketFilters, NotHtxMarket) {
    EXPECT_TRUE(notHtxMarket(0));
    EXPECT_TRUE(notHtxMarket(22));
    EXPECT_TRUE(notHtxMarket(25));
    EXPECT_FALSE(notHtxMarket(23));
    EXPECT_FALSE(notHtxMarket(24));
    EXPECT_FALSE(notHtxMarket(-1));
    EXPECT_FALSE(notHtxMarket(26));
}

TEST(MakeVenue, BitgetTradesWithItsKeySecretAndPassphrase) {
    Rig r;
    r.entries = {{"BITGET.key", " bg-key "}, {"BITGET.secret", "bg-secret\n"}, {"BITGET.pass", "\tbg-pass"}};
    std::unique_ptr<Venue> v = makeVenue(keyRow("BITGET"), r.store, lighterDefaultApiIndex);
    auto* bitget = dynamic_cast<BitgetLive*>(v.get());
    ASSERT_NE(bitget, nullptr);
    EXPECT_EQ(bitget->apiKey(), "bg-key");
    EXPECT_EQ(bitget->apiSecret(), "bg-secret");
    EXPECT_EQ(bitget->apiPassphrase(), "bg-pass");
    EXPECT_FALSE(bitget->hedgeMode());
    EXPECT_EQ(r.writes, 0);
}

TEST(MakeVenue, BingxTradesWithItsTrimmedKeyAndSecret) {
    Rig r;
    r.entries = {{"BINGX.key", " bx-key\n"}, {"BINGX.secret", "\tbx-secret "}};
    std::vector<std::pair<std::string, HttpHeaders>> sent;   // url, headers
    restHook = [&](const std::string&, const std::string& u, const HttpHeaders& h, const std::string&,
                   const std::string&) {
        sent.push_back({u, h});
        return HttpReply{200, R"({"code":0,"data":{"balance":{"equity":"1","availableMargin":"1"}}})"};
    };
    std::unique_ptr<Venue> v = makeVenue(keyRow("BINGX"), r.store, lighterDefaultApiIndex);
    auto* bingx = dynamic_cast<BingxLive*>(v.get());
    ASSERT_NE(bingx, nullptr);
    EXPECT_TRUE(sent.empty());
    Exch swap = -1;
    parseMarket("BXF", swap);
    EXPECT_DOUBLE_EQ(v->balance(swap).equity, 1);
    restHook = nullptr;
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].second, (HttpHeaders{{"X-BX-APIKEY", "bx-key"}}));
    const std::string& url = sent[0].first;
    const std::size_t q = url.find('?'), sig = url.find("&signature=");
    ASSERT_NE(sig, std::string::npos);
    EXPECT_EQ(url.substr(sig + 11), HmacSha256("bx-secret").hex({url.substr(q + 1, sig - q - 1)}))
        << "signed with the trimmed secret";
    EXPECT_FALSE(bingx->hedgeMode());
    EXPECT_EQ(r.writes, 0);
}

}  // namespace
