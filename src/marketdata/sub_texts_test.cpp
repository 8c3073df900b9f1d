// The subscription texts of the BingX, Kraken and HTX book streams, built
// from an instrument record alone.
#include <gtest/gtest.h>

#include "marketdata/bingx_proto.h"
#include "marketdata/htx_proto.h"
#include "marketdata/kraken_proto.h"

namespace {

SymbolInfo pairOf(const char* symbol, const char* base, const char* quote) {
    SymbolInfo s;
    s.symbol = symbol;
    s.base = base;
    s.quote = quote;
    return s;
}

TEST(SubTexts, AreCompactJsonInTheirKeyOrder) {
    const std::string bingx = bingxSubText(pairOf("BTC-USDT", "BTC", "USDT"), "sub");
    EXPECT_EQ(bingx, R"({"id":"d","reqType":"sub","dataType":"BTC-USDT@incrDepth"})");
    EXPECT_EQ(bingx.size(), 58u);
    EXPECT_EQ(krakenSubText(pairOf("XBTEUR", "BTC", "EUR"), "subscribe"),
              R"({"method":"subscribe","params":{"channel":"book","symbol":["BTC/EUR"],"depth":1000}})");
    EXPECT_EQ(htxSubText("market.btcusdt.depth.step0", "d"), R"({"sub":"market.btcusdt.depth.step0","id":"d"})");
}

}  // namespace
