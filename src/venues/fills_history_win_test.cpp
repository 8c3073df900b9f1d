// fillsHistory over WinHTTP against the scripted private exchange: an order
// placed through each connector fills on a scripted trade, and the own-trade
// read of the exchange's dialect gives it back as one fill.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/markets.h"
#include "net/clock.h"
#include "private_wire.h"
#include "test_servers.h"
#include "venues/binance_live.h"
#include "venues/bingx_live.h"
#include "venues/bitget_live.h"
#include "venues/bybit_live.h"
#include "venues/gate_live.h"
#include "venues/kucoin_live.h"
#include "venues/mexc_live.h"
#include "venues/okx_live.h"
#include "venues/venue.h"

namespace {

constexpr const char* secret = "fills-test-secret-0123456789";
constexpr const char* pass = "fills-pass";

SymbolInfo instrument(const char* market, const char* symbol, const char* base, double multiplier) {
    SymbolInfo s;
    parseMarket(market, s.market);
    s.symbol = symbol;
    s.base = base;
    s.quote = "USDT";
    s.tick = 0.1;
    s.step = 0.001;
    s.multiplier = multiplier;
    return s;
}

class FillsHistoryWire : public PrivateWire {
protected:
    FillsHistoryWire()
        : PrivateWire({"fapi.binance.com", "api.binance.com", "api.bybit.com", "www.okx.com", "api.gateio.ws",
                       "api.bitget.com", "api.kucoin.com", "api-futures.kucoin.com", "contract.mexc.com",
                       "api.mexc.com", "open-api.bingx.com"}) {}
};

struct Case {
    const char* name;
    std::function<std::unique_ptr<Venue>(const std::string& account)> make;
    SymbolInfo s;
    const char* modelSymbol;   // the account model's name of the instrument
};

TEST_F(FillsHistoryWire, AnOrderFilledOnEachExchangeIsReadBackAsItsFill) {
    const Case cases[] = {
        {"Binance futures", [](const std::string& a) { return std::make_unique<BinanceLive>(a, secret, false); },
         instrument("BNF", "BTCUSDT", "BTC", 1), "BTCUSDT"},
        {"Binance spot", [](const std::string& a) { return std::make_unique<BinanceLive>(a, secret, false); },
         instrument("BNS", "ETHUSDT", "ETH", 1), "ETHUSDT"},
        {"Bybit", [](const std::string& a) { return std::make_unique<BybitLive>(a, secret); },
         instrument("BYF", "BTCUSDT", "BTC", 1), "BTCUSDT"},
        {"OKX swap", [](const std::string& a) { return std::make_unique<OkxLive>(a, secret, pass); },
         instrument("OKF", "BTC-USDT-SWAP", "BTC", 0.01), "BTC-USDT-SWAP"},
        {"Gate futures", [](const std::string& a) { return std::make_unique<GateLive>(a, secret); },
         instrument("GTF", "BTC_USDT", "BTC", 0.01), "BTC_USDT"},
        {"Gate spot", [](const std::string& a) { return std::make_unique<GateLive>(a, secret); },
         instrument("GTS", "BTC_USDT", "BTC", 1), "spot:BTC_USDT"},
        {"Bitget futures", [](const std::string& a) { return std::make_unique<BitgetLive>(a, secret, pass); },
         instrument("BGF", "USDT-FUTURES:BTCUSDT", "BTC", 1), "BTCUSDT"},
        {"KuCoin futures", [](const std::string& a) { return std::make_unique<KucoinLive>(a, secret, pass); },
         instrument("KCF", "XBTUSDTM", "XBT", 0.001), "XBTUSDTM"},
        {"MEXC futures", [](const std::string& a) { return std::make_unique<MexcLive>(a, secret); },
         instrument("MXF", "BTC_USDT", "BTC", 0.0001), "BTC_USDT"},
        {"BingX swap", [](const std::string& a) { return std::make_unique<BingxLive>(a, secret); },
         instrument("BXF", "BTC-USDT", "BTC", 1), "BTC-USDT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = freshAccountName();
        ASSERT_TRUE(testsrv::privateAccount(name, 1000,
                                            std::string("\"secret\":\"") + secret + "\",\"passphrase\":\"" + pass +
                                                "\",\"fee_rate\":0.001"));
        std::unique_ptr<Venue> v = c.make(name);
        testsrv::privateTrade(c.modelSymbol, 100, name);   // the symbol's last price
        const std::int64_t start = systemNowMs() - 2000;
        v->limit(c.s, true, 90, 0.5, false);
        ASSERT_EQ(testsrv::privateTrade(c.modelSymbol, 89.5, name).size(), 1u);
        const std::vector<OwnFill> fills = fillsHistory(v.get(), c.s, start);
        ASSERT_EQ(fills.size(), 1u);
        EXPECT_TRUE(fills[0].buy);
        EXPECT_DOUBLE_EQ(fills[0].price, 90);
        EXPECT_NEAR(fills[0].qty, 0.5, 1e-9);
        EXPECT_NEAR(fills[0].fee, 0.045, 1e-9);
        EXPECT_GE(fills[0].timeMs, start);
        EXPECT_FALSE(fills[0].id.empty());
        EXPECT_TRUE(fillsHistory(v.get(), c.s, systemNowMs() + 5000).empty()) << "nothing after the start";
    }
}

}  // namespace
